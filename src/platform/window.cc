#include "platform/window.h"

#include <atomic>
#include <cassert>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/message_loop.h"

namespace nimbic::platform {

// One per window, in the process-wide table. The owner thread's loop also
// points at it, and reads it without the table lock: the fields it reads
// there are fixed, atomic, or written only by the owner.
struct Window {
  Window(WNDPROC p, const char16_t* cls, const char16_t* t, std::shared_ptr<Inbox> in, std::uint32_t tid, void* data)
      : proc(p), className(cls), title(t), inbox(std::move(in)), threadId(tid), userData(data) {}

  const WNDPROC proc;
  const std::u16string className;
  const std::u16string title;
  const std::shared_ptr<Inbox> inbox;
  const std::uint32_t threadId;
  std::atomic<void*> userData;
  bool destroying = false;  // owner thread only
};

namespace {

struct WindowTable {
  std::mutex mu;
  std::unordered_map<std::u16string, WNDPROC> classes;
  std::unordered_map<HWND, Window> windows;  // nodes stay put: loops hold pointers to them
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

// hwnd if it is a window of the calling thread, from its loop's own map.
Window* LocalWindow(HWND hwnd) {
  MessageLoop* loop = MessageLoop::CurrentIfExists();
  return loop ? loop->OwnWindow(hwnd) : nullptr;
}

// For calls that touch the owner's loop state: the calling thread's window,
// or null. Another thread's window is misuse: debug builds stop.
Window* OwnerWindow(HWND hwnd) {
  if (Window* w = LocalWindow(hwnd)) return w;
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  Window* w = t.Find(hwnd);
  assert(!w && "window call off the window's owner thread");
  (void)w;
  return nullptr;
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
    auto [it, inserted] = t.windows.try_emplace(hwnd, proc, className, title ? title : u"", loop->inbox(),
                                                GetCurrentThreadId(), userData);
    loop->AddWindow(hwnd, &it->second, proc);
  }
  if (proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(userData)) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }
  return IsWindow(hwnd) ? hwnd : 0;
}

bool DestroyWindow(HWND hwnd) {
  Window* w = OwnerWindow(hwnd);
  if (!w || w->destroying) return false;
  w->destroying = true;
  w->proc(hwnd, WM_DESTROY, 0, 0);
  MessageLoop* loop = MessageLoop::CurrentIfExists();
  loop->RemoveWindow(hwnd);
  {
    WindowTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mu);
    t.windows.erase(hwnd);
  }
  // After the erase, so that timers set during WM_DESTROY go too. Messages
  // still queued for the window are dropped when their turn comes.
  loop->KillTimers(hwnd);
  return true;
}

void DestroyThreadWindows(MessageLoop& loop) {
  for (HWND hwnd : loop.WindowHandles()) DestroyWindow(hwnd);  // oldest first
}

bool IsWindow(HWND hwnd) {
  if (LocalWindow(hwnd)) return true;
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.Find(hwnd) != nullptr;
}

void* GetWindowUserData(HWND hwnd) {
  if (Window* w = LocalWindow(hwnd)) return w->userData.load(std::memory_order_acquire);
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  Window* w = t.Find(hwnd);
  return w ? w->userData.load(std::memory_order_acquire) : nullptr;
}

void SetWindowUserData(HWND hwnd, void* data) {
  if (Window* w = LocalWindow(hwnd)) {
    w->userData.store(data, std::memory_order_release);
    return;
  }
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (Window* w = t.Find(hwnd)) w->userData.store(data, std::memory_order_release);
}

std::uint32_t GetWindowThreadId(HWND hwnd) {
  if (Window* w = LocalWindow(hwnd)) return w->threadId;
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  Window* w = t.Find(hwnd);
  return w ? w->threadId : 0;
}

namespace {

std::shared_ptr<Inbox> FindWindowInbox(HWND hwnd) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  Window* w = t.Find(hwnd);
  return w ? w->inbox : nullptr;
}

// The inboxes of the windows this thread last posted to, so that a run of
// posts takes the table lock and a reference once, not per message. A
// window never moves to another inbox and handles are never reused, so an
// entry stays right for as long as its window lives; the inbox itself
// refuses posts to a window that has gone.
struct PostTargets {
  static constexpr std::size_t kSize = 4;
  struct Entry {
    HWND hwnd = 0;
    std::shared_ptr<Inbox> inbox;
  };
  Entry entries[kSize];
  ~PostTargets();
};

thread_local bool t_post_targets_gone = false;  // trivially destructible: readable after ~PostTargets

PostTargets::~PostTargets() { t_post_targets_gone = true; }

// Null while the thread tears down its thread-locals (a WM_DESTROY handler
// may still post then).
PostTargets* ThreadPostTargets() {
  if (t_post_targets_gone) return nullptr;
  static thread_local PostTargets targets;
  return &targets;
}

}  // namespace

bool PostToAnyThread(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == 0) return false;
  PostTargets* targets = ThreadPostTargets();
  if (!targets) {
    std::shared_ptr<Inbox> inbox = FindWindowInbox(hwnd);
    return inbox && inbox->Post(hwnd, msg, wParam, lParam);
  }
  PostTargets::Entry& e = targets->entries[hwnd % PostTargets::kSize];
  if (e.hwnd != hwnd) {
    std::shared_ptr<Inbox> inbox = FindWindowInbox(hwnd);
    if (!inbox) return false;
    e.inbox = std::move(inbox);  // may release the last reference of a closed inbox
    e.hwnd = hwnd;
  }
  if (e.inbox->Post(hwnd, msg, wParam, lParam)) return true;
  e.hwnd = 0;  // the window or its thread is gone: drop the reference
  e.inbox.reset();
  return false;
}

// PostMessage is in message_loop.cc, beside the queue it writes.

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (Window* w = LocalWindow(hwnd)) return w->proc(hwnd, msg, wParam, lParam);
  WindowTable& t = Table();
  std::shared_ptr<Inbox> inbox;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    Window* w = t.Find(hwnd);
    if (!w) return 0;
    inbox = w->inbox;  // not ours: the local map knows all of ours
  }
  return SendToThread(*inbox, hwnd, msg, wParam, lParam);
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
  if (!OwnerWindow(hwnd)) return 0;
  MessageLoop::CurrentIfExists()->SetTimer(hwnd, id, elapseMs);
  return 1;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
  return OwnerWindow(hwnd) && MessageLoop::CurrentIfExists()->KillTimer(hwnd, id);
}

bool PostTask(std::uint32_t threadId, std::function<void()> fn) {
  if (!fn) return false;
  std::shared_ptr<Inbox> inbox = MessageLoop::FindInbox(threadId);
  return inbox && inbox->PostTask(std::move(fn));
}

}  // namespace nimbic::platform
