// CHttpUIProxy: the process-wide relay between download workers and the
// thread that registered the first sink. Workers post notifications to its
// message-only window; the window procedure runs on that thread and calls
// the registered sink of the download object there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <nimbic/http/http_download.h>

#include "platform/window.h"

namespace nimbic::http {

// Window messages; wParam is the download object. The notifications of a
// transfer carry its instance id, and one whose id is not the object's
// current one (a cancelled transfer's, or a destroyed object's whose address
// came back) is dropped.
inline constexpr UINT kMsgDownloadStart = 5024;
inline constexpr UINT kMsgProgress = 5025;    // lParam: new ProgressPair
inline constexpr UINT kMsgComplete = 5026;    // lParam: CompleteParam(id, code)
inline constexpr UINT kMsgConnecting = 5027;
inline constexpr UINT kMsgConnected = 5028;
inline constexpr UINT kMsgForget = 5029;
inline constexpr UINT kMsgError = 5030;
inline constexpr UINT kMsgRedirect = 5031;    // lParam: new RedirectNote
inline constexpr UINT kMsgReconnect = 5124;   // lParam: instance id

struct ProgressPair {
  DWORD done;
  DWORD total;
  DWORD instance_id;
};

struct RedirectNote {
  DWORD instance_id;
  std::u16string url;
};

// The instance id in the high half, the completion code in the low half.
static_assert(sizeof(platform::LPARAM) >= 8);
inline platform::LPARAM CompleteParam(DWORD instanceId, int code) {
  return static_cast<platform::LPARAM>((static_cast<std::uint64_t>(instanceId) << 32) | static_cast<std::uint32_t>(code));
}

class CHttpUIProxy {
 public:
  // The proxy, made with its window on the calling thread on first use;
  // null when the window cannot be made (tried again next time).
  static CHttpUIProxy* Get();
  // The proxy if it exists.
  static CHttpUIProxy* Existing();

  platform::HWND window() const { return window_; }
  void Register(CZTHttpDownload* download, CZTHttpDownloadSink* sink);
  void Unregister(CZTHttpDownload* download);
  CZTHttpDownloadSink* SinkOf(CZTHttpDownload* download) const;

  // Any thread, to the proxy's window as recorded at the start of a
  // transfer: a window that has gone with its thread is refused safely.
  // False when the window is gone (a heap lParam is then freed here).
  static bool PostTo(platform::HWND window, UINT msg, CZTHttpDownload* download, platform::LPARAM lParam);

 private:
  CHttpUIProxy() = default;
  static platform::LRESULT WindowProc(platform::HWND hwnd, UINT msg, platform::WPARAM wParam,
                                      platform::LPARAM lParam);
  void Dispatch(UINT msg, CZTHttpDownload* download, platform::LPARAM lParam);

  platform::HWND window_ = 0;
  std::map<CZTHttpDownload*, CZTHttpDownloadSink*> sinks_;
};

// Frees the heap lParam of msg, if it has one.
void FreeMessageParam(UINT msg, platform::LPARAM lParam);
// Heap parameters posted to proxy windows and not yet dispatched or freed.
std::size_t PendingMessageParamsForTesting();

}  // namespace nimbic::http
