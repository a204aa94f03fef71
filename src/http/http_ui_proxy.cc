#include "http/http_ui_proxy.h"

#include <nimbic/log/zt_log.h>

#include "http/download_state.h"

namespace nimbic::http {

namespace {
constexpr char16_t kWindowClass[] = u"ZTSSOHttpWindow";
CHttpUIProxy* g_proxy = nullptr;
}  // namespace

void FreeMessageParam(UINT msg, platform::LPARAM lParam) {
  if (msg == kMsgProgress) delete reinterpret_cast<ProgressPair*>(lParam);
  if (msg == kMsgRedirect) delete reinterpret_cast<RedirectNote*>(lParam);
}

CHttpUIProxy* CHttpUIProxy::Existing() { return g_proxy; }

CHttpUIProxy* CHttpUIProxy::Get() {
  if (g_proxy) return g_proxy;
  if (!platform::IsWindowClassRegistered(kWindowClass)) platform::RegisterWindowClass(kWindowClass, &WindowProc);
  auto* proxy = new CHttpUIProxy;
  proxy->window_ = platform::CreateMessageWindow(kWindowClass, u"", proxy);
  if (!proxy->window_) {
    ZTLOG(1, internal::kLogTag, u"HttpUIProxy Create Window Fail");
    delete proxy;
    return nullptr;
  }
  g_proxy = proxy;
  return proxy;
}

void CHttpUIProxy::Register(CZTHttpDownload* download, CZTHttpDownloadSink* sink) { sinks_[download] = sink; }

void CHttpUIProxy::Unregister(CZTHttpDownload* download) { sinks_.erase(download); }

CZTHttpDownloadSink* CHttpUIProxy::SinkOf(CZTHttpDownload* download) const {
  auto it = sinks_.find(download);
  return it == sinks_.end() ? nullptr : it->second;
}

bool CHttpUIProxy::PostTo(platform::HWND window, UINT msg, CZTHttpDownload* download, platform::LPARAM lParam) {
  if (platform::PostMessage(window, msg, reinterpret_cast<platform::WPARAM>(download), lParam)) return true;
  FreeMessageParam(msg, lParam);
  return false;
}

platform::LRESULT CHttpUIProxy::WindowProc(platform::HWND hwnd, UINT msg, platform::WPARAM wParam,
                                           platform::LPARAM lParam) {
  auto* proxy = static_cast<CHttpUIProxy*>(platform::GetWindowUserData(hwnd));
  if (msg == platform::WM_DESTROY) {
    // The owning thread is going: the proxy goes with its window.
    if (proxy == g_proxy) g_proxy = nullptr;
    delete proxy;
    platform::SetWindowUserData(hwnd, nullptr);
    return 0;
  }
  if (!proxy || msg < kMsgDownloadStart || msg > kMsgReconnect) return platform::DefWindowProc(hwnd, msg, wParam, lParam);
  proxy->Dispatch(msg, reinterpret_cast<CZTHttpDownload*>(wParam), lParam);
  FreeMessageParam(msg, lParam);
  return 0;
}

void CHttpUIProxy::Dispatch(UINT msg, CZTHttpDownload* download, platform::LPARAM lParam) {
  CZTHttpDownloadSink* sink = SinkOf(download);
  if (!sink) {
    if (msg == kMsgReconnect) {
      ZTLOG(1, internal::kLogTag, u"Id[%u] HttpUIProxy ReConnect Fail wParam[%u]", static_cast<DWORD>(lParam),
            static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(download)));
    }
    return;
  }
  const DWORD current = internal::HttpUIProxyAccess::State(download).instance_id;
  switch (msg) {
    case kMsgProgress:
      if (!lParam || reinterpret_cast<const ProgressPair*>(lParam)->instance_id != current) return;
      break;
    case kMsgComplete:
      if (static_cast<DWORD>(static_cast<std::uint64_t>(lParam) >> 32) != current) return;
      break;
    case kMsgRedirect:
      if (!lParam || reinterpret_cast<const RedirectNote*>(lParam)->instance_id != current) return;
      break;
    case kMsgReconnect:
      if (static_cast<DWORD>(lParam) != current) {
        ZTLOG(1, internal::kLogTag, u"Id[%u] HttpUIProxy ReConnect Fail wParam[%u]", static_cast<DWORD>(lParam),
              static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(download)));
        return;
      }
      break;
    default:
      break;
  }
  switch (msg) {
    case kMsgDownloadStart:
      sink->OnDownloadStart(download, 0, 0);
      break;
    case kMsgProgress: {
      const auto* pair = reinterpret_cast<const ProgressPair*>(lParam);
      sink->OnProgress(download, pair->done, pair->total);
      break;
    }
    case kMsgComplete:
      sink->OnComplete(download, static_cast<int>(static_cast<std::uint32_t>(lParam)));
      break;
    case kMsgConnecting:
      sink->OnConnecting(download, u"");
      break;
    case kMsgConnected:
      sink->OnConnected(download);
      break;
    case kMsgForget:
      Unregister(download);
      break;
    case kMsgError:
      sink->OnError(download, static_cast<DWORD>(lParam));
      break;
    case kMsgRedirect:
      sink->OnRedirected(download, reinterpret_cast<const RedirectNote*>(lParam)->url.c_str());
      // The sink may have dropped the object, or started another transfer.
      if (SinkOf(download) && internal::HttpUIProxyAccess::State(download).instance_id == current) {
        download->ReConnect();
      }
      break;
    case kMsgReconnect:
      download->ReConnect();
      break;
    default:
      break;
  }
}

}  // namespace nimbic::http
