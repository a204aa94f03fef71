// Message-only endpoints ("windows") on per-thread message loops.
// A window belongs to the thread that created it; its procedure runs only on
// that thread. Posting works from any thread and wakes the owner's loop;
// sending from the owner thread is a direct call, from another thread it is
// marshalled to the owner and waits for the result. Timers are per window and
// id, periodic, with at most one pending WM_TIMER per timer, delivered after
// posted messages. Owner-only calls assert in debug builds and fail otherwise.
#pragma once

#include <cstdint>
#include <functional>

#include <nimbic/platform/types.h>

namespace nimbic::platform {

using HWND = std::uintptr_t;  // 0 = none; handles are never reused
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

struct COPYDATASTRUCT {
  std::uintptr_t dwData;
  DWORD cbData;
  void* lpData;
};

// Registers a window class for the whole process. False if the name exists.
bool RegisterWindowClass(const char16_t* className, WNDPROC proc);
bool IsWindowClassRegistered(const char16_t* className);
// Creates a message-only window of a registered class on the calling thread,
// with userData as its initial user data. The procedure gets WM_CREATE
// (lParam = userData) before this returns; a result of -1 destroys the
// window again. Returns 0 if the class is unknown or creation was refused.
HWND CreateMessageWindow(const char16_t* className, const char16_t* title, void* userData);
// Owner thread only: sends WM_DESTROY, then forgets the window, kills its
// timers and drops its posted messages. False for an unknown window or one
// already being destroyed. A thread that exits destroys its windows this way,
// after its queue has closed: from then on posts and sends to them fail.
bool DestroyWindow(HWND hwnd);
// Safe for any value, from any thread.
bool IsWindow(HWND hwnd);
void* GetWindowUserData(HWND hwnd);
void SetWindowUserData(HWND hwnd, void* data);
std::uint32_t GetWindowThreadId(HWND hwnd);

// Any thread. False if hwnd is not a window (or its thread has exited).
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Any thread. From another thread the caller blocks until the owner's loop
// serves the message (in a pass of its loop, or while the owner itself waits
// in a SendMessage); meanwhile the caller serves messages sent to its own
// windows, so mutual sends do not deadlock. Returns 0 if hwnd is not a
// window or goes away (or its thread exits) before the message is served.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Default processing: nothing, result 0.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Owner thread only. Periodic timer delivering WM_TIMER (wParam = id,
// lParam = 0) every elapseMs (clamped to 10 .. 0x7FFFFFFF); setting an
// existing id restarts its period and cancels an undelivered WM_TIMER.
// Returns 1, or 0 if hwnd is not a window of the calling thread.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
// Owner thread only. Also cancels an undelivered WM_TIMER. False if there
// was no such timer.
bool KillTimer(HWND hwnd, UINT_PTR id);

// Runs fn on the loop of the thread with the given id (from any thread).
// False when that thread has no loop.
bool PostTask(std::uint32_t threadId, std::function<void()> fn);

}  // namespace nimbic::platform
