// Message-only endpoints ("windows") on per-thread message loops.
// A window belongs to the thread that created it; its procedure runs only on
// that thread. Posting works from any thread and wakes the owner's loop;
// sending from the owner thread is a direct call, from another thread it is
// marshalled to the owner and waits for the result. Timers are per window and
// id, periodic, with at most one pending WM_TIMER per timer.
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
// Creates a message-only window of a registered class on the calling thread.
// The procedure gets WM_CREATE (lParam = userData) before this returns.
// Returns 0 if the class is unknown.
HWND CreateMessageWindow(const char16_t* className, const char16_t* title, void* userData);
// Owner thread only: sends WM_DESTROY, kills its timers, drops posted messages.
bool DestroyWindow(HWND hwnd);
// Safe for any value, from any thread.
bool IsWindow(HWND hwnd);
void* GetWindowUserData(HWND hwnd);
void SetWindowUserData(HWND hwnd, void* data);
std::uint32_t GetWindowThreadId(HWND hwnd);

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Periodic timer; re-arming an existing id resets its period. Returns id or 0.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
bool KillTimer(HWND hwnd, UINT_PTR id);

// Runs fn on the loop of the thread with the given id (from any thread).
// False when that thread has no loop.
bool PostTask(std::uint32_t threadId, std::function<void()> fn);

}  // namespace nimbic::platform
