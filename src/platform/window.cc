#include "platform/window.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/message_loop.h"

namespace nimbic::platform {
namespace {

struct Window {
  WNDPROC proc;
  std::u16string className;
  std::u16string title;
  std::shared_ptr<Inbox> inbox;
  MessageLoop* loop;  // dereferenced only on the owner thread
  std::uint32_t threadId;
  void* userData;
  bool destroying = false;
};

struct WindowTable {
  std::mutex mu;
  std::unordered_map<std::u16string, WNDPROC> classes;
  std::unordered_map<HWND, Window> windows;
  HWND lastHandle = 0;

  Window* Find(HWND hwnd) {
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : &it->second;
  }
};

WindowTable& Table() {
  static WindowTable* table = new WindowTable;  // outlives every thread's teardown
  return *table;
}

// Calls that touch the owner's loop state: debug builds stop, release
// builds refuse.
bool OnOwnerThread(const Window& w) {
  bool owner = w.threadId == GetCurrentThreadId();
  assert(owner && "window call off the window's owner thread");
  return owner;
}

// The loop of a window owned by the calling thread, or null.
MessageLoop* OwnLoopOf(HWND hwnd) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  Window* w = t.Find(hwnd);
  return w && OnOwnerThread(*w) ? w->loop : nullptr;
}

}  // namespace

bool RegisterWindowClass(const char16_t* className, WNDPROC proc) {
  if (!className || !proc) return false;
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.classes.emplace(className, proc).second;
}

bool IsWindowClassRegistered(const char16_t* className) {
  if (!className) return false;
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.classes.count(className) != 0;
}

HWND CreateMessageWindow(const char16_t* className, const char16_t* title, void* userData) {
  if (!className) return 0;
  MessageLoop* loop = MessageLoop::Current();
  if (!loop) return 0;
  WindowTable& t = Table();
  HWND hwnd;
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto cls = t.classes.find(className);
    if (cls == t.classes.end()) return 0;
    proc = cls->second;
    hwnd = ++t.lastHandle;
    t.windows.emplace(hwnd, Window{proc, className, title ? title : u"", loop->inbox(), loop,
                                   GetCurrentThreadId(), userData});
  }
  if (proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(userData)) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }
  return IsWindow(hwnd) ? hwnd : 0;
}

bool DestroyWindow(HWND hwnd) {
  WindowTable& t = Table();
  WNDPROC proc;
  MessageLoop* loop;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    Window* w = t.Find(hwnd);
    if (!w || w->destroying || !OnOwnerThread(*w)) return false;
    w->destroying = true;
    proc = w->proc;
    loop = w->loop;
  }
  proc(hwnd, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> lock(t.mu);
    t.windows.erase(hwnd);
  }
  // After the erase, so that timers set during WM_DESTROY go too. Messages
  // still queued for the window are dropped when their turn comes.
  loop->KillTimers(hwnd);
  return true;
}

void DestroyThreadWindows(const Inbox* inbox) {
  WindowTable& t = Table();
  std::vector<HWND> mine;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    for (const auto& [hwnd, w] : t.windows)
      if (w.inbox.get() == inbox) mine.push_back(hwnd);
  }
  std::sort(mine.begin(), mine.end());
  for (HWND hwnd : mine) DestroyWindow(hwnd);
}

bool IsWindow(HWND hwnd) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.Find(hwnd) != nullptr;
}

void* GetWindowUserData(HWND hwnd) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  Window* w = t.Find(hwnd);
  return w ? w->userData : nullptr;
}

void SetWindowUserData(HWND hwnd, void* data) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (Window* w = t.Find(hwnd)) w->userData = data;
}

std::uint32_t GetWindowThreadId(HWND hwnd) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  Window* w = t.Find(hwnd);
  return w ? w->threadId : 0;
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowTable& t = Table();
  std::shared_ptr<Inbox> inbox;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    Window* w = t.Find(hwnd);
    if (!w) return false;
    inbox = w->inbox;
  }
  return inbox->Post(hwnd, msg, wParam, lParam);
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowTable& t = Table();
  WNDPROC proc = nullptr;
  std::shared_ptr<Inbox> inbox;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    Window* w = t.Find(hwnd);
    if (!w) return 0;
    if (w->threadId == GetCurrentThreadId())
      proc = w->proc;
    else
      inbox = w->inbox;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : SendToThread(*inbox, hwnd, msg, wParam, lParam);
}

LRESULT DeliverToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowTable& t = Table();
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    Window* w = t.Find(hwnd);
    if (!w || w->threadId != GetCurrentThreadId()) return 0;
    proc = w->proc;
  }
  return proc(hwnd, msg, wParam, lParam);
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
  MessageLoop* loop = OwnLoopOf(hwnd);
  if (!loop) return 0;
  loop->SetTimer(hwnd, id, elapseMs);
  return 1;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
  MessageLoop* loop = OwnLoopOf(hwnd);
  return loop && loop->KillTimer(hwnd, id);
}

bool PostTask(std::uint32_t threadId, std::function<void()> fn) {
  if (!fn) return false;
  std::shared_ptr<Inbox> inbox = MessageLoop::FindInbox(threadId);
  return inbox && inbox->Post(0, WM_NULL, 0, 0, std::move(fn));
}

}  // namespace nimbic::platform
