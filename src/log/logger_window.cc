// The logger's command window and the hand-off of records to a viewer.
// The window lives on the thread that first used the logger; viewer
// commands are handled there.
#include "log/logger.h"

namespace nimbic::log {
namespace {

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;

// A viewer that logs from its own WM_COPYDATA handler must not be sent its
// own records again.
thread_local bool t_sendingToViewer = false;

LRESULT CommandWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == platform::WM_CREATE) {
    platform::SetWindowUserData(hwnd, reinterpret_cast<void*>(lParam));
    return 0;
  }
  if (msg == kViewerControlMessage) {
    if (auto* logger = static_cast<Logger*>(platform::GetWindowUserData(hwnd)))
      return logger->HandleCommand(wParam, lParam);
  }
  return platform::DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

void Logger::CreateCommandWindow() {
  window_created_ = false;
  if (!platform::RegisterWindowClass(kWindowClass, &CommandWindowProc)) return;
  window_ = platform::CreateMessageWindow(kWindowClass, kWindowTitle, this);
  if (window_) platform::SetWindowUserData(window_, this);
  window_created_ = window_ != 0;
}

void Logger::SendToViewer(std::vector<std::uint8_t>& record) {
  HWND viewer = viewer_.load();
  if (!viewer || t_sendingToViewer) return;
  if (!platform::IsWindow(viewer)) {
    viewer_.compare_exchange_strong(viewer, 0);
    return;
  }
  platform::COPYDATASTRUCT data{1, static_cast<DWORD>(record.size()), record.data()};
  t_sendingToViewer = true;
  platform::SendMessage(viewer, platform::WM_COPYDATA, window_, reinterpret_cast<LPARAM>(&data));
  t_sendingToViewer = false;
}

LRESULT Logger::HandleCommand(WPARAM command, LPARAM value) {
  switch (command) {
    case kSetViewer:
      viewer_ = static_cast<HWND>(value);
      return 1;
    case kGetViewer:
      return static_cast<LRESULT>(viewer_.load());
    case kSetThreshold:
      threshold_ = static_cast<int>(value);
      return 1;
    case kGetThreshold:
      return threshold_;
    case kSetBuffering:
      buffering_ = value != 0;
      return 1;
    case kGetBuffering:
      return buffering_ ? 1 : 0;
    default:
      return 1;
  }
}

}  // namespace nimbic::log
