// The hidden timer window: its class and its window procedure.
#include "timer/timer_detail.h"

namespace nimbic::timer {
namespace {

constexpr char16_t kClassName[] = u"ZTSSO_Timer_Class";
constexpr char16_t kTitle[] = u"Timer Helper Window";

// Only the three timer messages need the manager. When they arrive without one, they fall through
// to DefWindowProc like unhandled messages.
platform::LRESULT TimerWindowProc(platform::HWND hwnd, UINT msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  switch (msg) {
    case platform::WM_CREATE:
      // lParam is stored as it comes and later cast back to CTimerDetail*, so it must carry the
      // manager pointer itself.
      platform::SetWindowUserData(hwnd, reinterpret_cast<void*>(lParam));
      break;
    case platform::WM_DESTROY:
      // Messages that still arrive after this find a null manager and never reach a destroyed one.
      platform::SetWindowUserData(hwnd, nullptr);
      break;
    case platform::WM_TIMER:
    case kAsyncMessage:
    case kStartMessage: {
      auto* mgr = static_cast<CTimerDetail*>(platform::GetWindowUserData(hwnd));
      if (!mgr) break;
      if (msg == platform::WM_TIMER) return mgr->OnTimer(static_cast<UINT>(wParam));
      if (msg == kStartMessage) {
        mgr->StartTicks();
      } else if (lParam == 0) {
        mgr->DispatchAsync();
      } else {
        // A nonzero lParam is the function to call and wParam its context; the manager is not
        // involved in the call.
        reinterpret_cast<ZTTimer::AsyncFunction>(lParam)(reinterpret_cast<void*>(wParam));
      }
      return 1;
    }
    default:
      break;
  }
  return platform::DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

platform::HWND CreateTimerWindow(CTimerDetail* mgr) {
  platform::RegisterWindowClass(kClassName, &TimerWindowProc);
  return platform::CreateMessageWindow(kClassName, kTitle, mgr);
}

}  // namespace nimbic::timer
