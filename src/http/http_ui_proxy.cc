/*
 * Carries download notifications to the thread that owns a message window and turns them into
 * calls on the sink registered for the download. PostTo queues a message, WindowProc receives it,
 * and Dispatch looks up the sink and drops messages whose instance id is stale. Progress and
 * redirect messages own a heap object, listed under its window from the post until WindowProc
 * takes it off, so that it can be freed if the window goes first. One mutex guards that list; it
 * does not cover g_proxy or sinks_.
 */
#include "http/http_ui_proxy.h"

#include <mutex>
#include <unordered_map>

#include <nimbic/log/zt_log.h>

#include "http/download_state.h"

namespace nimbic::http {

namespace {
constexpr char16_t kWindowClass[] = u"ZTSSOHttpWindow";
CHttpUIProxy* g_proxy = nullptr;

// Must name the same messages as FreeMessageParam: one missing here would not be tracked, and one
// missing there would leak.
bool HasHeapParam(UINT msg) { return msg == kMsgProgress || msg == kMsgRedirect; }

// The heap parameters posted to each proxy window and not yet dispatched. A
// window destroyed with some still queued (its thread exiting) frees them:
// the loop drops queued messages without a word.
struct PendingParams {
  std::mutex mu;
  // The inner map goes from the parameter to its message, which tells FreeMessageParam the type to
  // delete. A window's key being present, even with an empty map, means the window accepts heap
  // messages.
  std::unordered_map<platform::HWND, std::unordered_map<platform::LPARAM, UINT>> by_window;
};
PendingParams& Pending() {
  static PendingParams* pending = new PendingParams;  // posts may come late in the exit
  return *pending;
}

void OpenPending(platform::HWND window) {
  PendingParams& p = Pending();
  std::lock_guard<std::mutex> lock(p.mu);
  // The lookup alone creates the empty entry; without it PostTo refuses each heap message for this
  // window.
  p.by_window[window];
}

// The window is going: its undispatched parameters are freed, later posts refused.
void ClosePending(platform::HWND window) {
  // Swapped out under the lock and freed after it is released, so the deletes do not hold up
  // posting threads.
  std::unordered_map<platform::LPARAM, UINT> left;
  {
    PendingParams& p = Pending();
    std::lock_guard<std::mutex> lock(p.mu);
    auto it = p.by_window.find(window);
    if (it == p.by_window.end()) return;
    left.swap(it->second);
    p.by_window.erase(it);
  }
  for (const auto& [lParam, msg] : left) FreeMessageParam(msg, lParam);
}

void TakePending(platform::HWND window, platform::LPARAM lParam) {
  PendingParams& p = Pending();
  std::lock_guard<std::mutex> lock(p.mu);
  auto it = p.by_window.find(window);
  if (it != p.by_window.end()) it->second.erase(lParam);
}

}  // namespace

// For other messages lParam is a plain number and is left alone. The message must match the one
// posted, as it alone selects the type that is deleted.
void FreeMessageParam(UINT msg, platform::LPARAM lParam) {
  if (msg == kMsgProgress) delete reinterpret_cast<ProgressPair*>(lParam);
  if (msg == kMsgRedirect) delete reinterpret_cast<RedirectNote*>(lParam);
}

std::size_t PendingMessageParamsForTesting() {
  PendingParams& p = Pending();
  std::lock_guard<std::mutex> lock(p.mu);
  std::size_t n = 0;
  for (const auto& [window, params] : p.by_window) n += params.size();
  return n;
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
  // The entry is opened before g_proxy is set, so a proxy obtained from Get or Existing already
  // accepts heap messages.
  OpenPending(proxy->window_);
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
  const auto wParam = reinterpret_cast<platform::WPARAM>(download);
  if (!HasHeapParam(msg)) return platform::PostMessage(window, msg, wParam, lParam);
  bool posted = false;
  {
    // Held across the post, so the window's closing frees either before the
    // post (refused here) or after it (the parameter is on the list).
    PendingParams& p = Pending();
    std::lock_guard<std::mutex> lock(p.mu);
    auto it = p.by_window.find(window);
    if (it != p.by_window.end()) {
      // The window's thread needs the same mutex in TakePending, so it cannot take the entry off
      // before this block ends. The mutex is not recursive, so the post must only queue the
      // message and not run WindowProc itself.
      it->second.emplace(lParam, msg);
      posted = platform::PostMessage(window, msg, wParam, lParam);
      if (!posted) it->second.erase(lParam);
    }
  }
  // The caller gives up a heap parameter whatever the result: it is freed here on refusal, and
  // otherwise by WindowProc or ClosePending.
  if (!posted) FreeMessageParam(msg, lParam);
  return posted;
}

platform::LRESULT CHttpUIProxy::WindowProc(platform::HWND hwnd, UINT msg, platform::WPARAM wParam,
                                           platform::LPARAM lParam) {
  auto* proxy = static_cast<CHttpUIProxy*>(platform::GetWindowUserData(hwnd));
  if (msg == platform::WM_DESTROY) {
    // The owning thread is going: the proxy goes with its window.
    ClosePending(hwnd);
    // With g_proxy cleared, a later Get builds a new proxy. Clearing the window's user data sends
    // further messages for this window to DefWindowProc instead of the deleted object.
    if (proxy == g_proxy) g_proxy = nullptr;
    delete proxy;
    platform::SetWindowUserData(hwnd, nullptr);
    return 0;
  }
  // The range also lets through the unused numbers between kMsgRedirect and kMsgReconnect; 5040,
  // for example, reaches Dispatch and matches no case there.
  if (!proxy || msg < kMsgDownloadStart || msg > kMsgReconnect) return platform::DefWindowProc(hwnd, msg, wParam, lParam);
  // Once off the list the parameter belongs to this call, so ClosePending cannot free it while
  // Dispatch reads it. Freeing it here after Dispatch also covers the early returns there.
  if (HasHeapParam(msg)) TakePending(hwnd, lParam);
  proxy->Dispatch(msg, reinterpret_cast<CZTHttpDownload*>(wParam), lParam);
  FreeMessageParam(msg, lParam);
  return 0;
}

void CHttpUIProxy::Dispatch(UINT msg, CZTHttpDownload* download, platform::LPARAM lParam) {
  // The download may have been destroyed while the message was queued, so its address is only
  // looked up here and is not dereferenced until a sink is found.
  CZTHttpDownloadSink* sink = SinkOf(download);
  if (!sink) {
    if (msg == kMsgReconnect) {
      ZTLOG(1, internal::kLogTag, u"Id[%u] HttpUIProxy ReConnect Fail wParam[%u]", static_cast<DWORD>(lParam),
            static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(download)));
    }
    return;
  }
  // Kept for the whole call, since the redirect case compares it again after the sink has run.
  const DWORD current = internal::HttpUIProxyAccess::State(download).instance_id;
  switch (msg) {
    case kMsgProgress:
      if (!lParam || reinterpret_cast<const ProgressPair*>(lParam)->instance_id != current) return;
      break;
    case kMsgComplete:
      // The id sits in the high half: id 7 with code 200 arrives as 0x00000007000000C8, and the
      // shift gives 7. Casting to unsigned first keeps a sign bit from being shifted in.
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
      // The low half is cut out as 32 bits and then made signed, so a code of -1, packed as
      // 0xFFFFFFFF, comes back as -1.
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
      // The url pointer is valid only during this call, because WindowProc frees the note once
      // Dispatch returns.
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
