// The per-thread message loop behind windows, timers and fd watches: one
// epoll instance watching an eventfd (posted and sent work), a timerfd (the
// earliest window timer) and the registered fds. Created on first use by its
// thread, destroyed when the thread exits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fd_watch.h"
#include "platform/timer_queue.h"
#include "platform/window.h"

namespace nimbic::platform {

struct SentMessage;  // a cross-thread SendMessage in flight
struct Window;       // a window's record, window.cc

// The part of a loop that any thread may reach: the queue of posts from
// other threads, sent messages and the wake-up. Shared, so that a poster can
// finish its write while the loop goes away; the wake-up descriptor closes
// with the loop, so an inbox outliving it holds no descriptor.
class Inbox {
 public:
  Inbox(int eventFd, std::uint32_t threadId) : event_fd_(eventFd), thread_id_(threadId) {}
  ~Inbox();
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // False once the loop has shut down. From the owner thread they go to its
  // loop's own queue without the lock. A post from another thread is
  // refused when hwnd is no longer a window of this inbox.
  bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  bool PostTask(std::function<void()> task);
  bool Send(SentMessage* m);
  std::uint32_t thread_id() const { return thread_id_; }

  // Owner thread only: the windows that posts from other threads may reach.
  void AddWindow(HWND hwnd);
  void RemoveWindow(HWND hwnd);

 private:
  friend class MessageLoop;

  struct Posted {
    std::uint64_t seq;  // given by the loop when the message enters its queue
    HWND hwnd;          // 0 for a task
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    // Owned, null once taken for delivery. A plain pointer keeps the record
    // small and trivially destructible, so queues drop delivered records at
    // no cost.
    std::function<void()>* task;
  };
  static void DeleteTasks(std::vector<Posted>& posts);

  bool Enqueue(Posted&& item);
  void WakeLocked();  // mu_ held
  void ClearWakeLocked();

  std::mutex mu_;
  std::condition_variable cv_;  // signalled on Send, and by replies to this thread's sends
  std::vector<Posted> posted_;  // from other threads; keeps its capacity from pass to pass
  std::unordered_set<HWND> windows_;
  std::deque<SentMessage*> sent_;
  std::atomic<bool> has_sent_{false};    // sent_ is not empty; read without mu_ as a hint
  std::atomic<bool> has_posted_{false};  // posted_ is not empty; read without mu_ as a hint
  bool wake_pending_ = false;
  bool closed_ = false;
  int event_fd_;  // -1 once closed
  const std::uint32_t thread_id_;
};

class MessageLoop {
 public:
  // The calling thread's loop, created on first use; null when the kernel
  // refuses the descriptors or the thread is already tearing down.
  static MessageLoop* Current();
  static MessageLoop* CurrentIfExists();
  // The inbox of the loop of thread `threadId`, or null.
  static std::shared_ptr<Inbox> FindInbox(std::uint32_t threadId);

  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  int fd() const { return epoll_fd_; }
  const std::shared_ptr<Inbox>& inbox() const { return inbox_; }
  FdWatchSet& watches() { return watches_; }

  // The windows of this thread, for their owner's lookups without the
  // process-wide table; window.cc keeps them in step with that table.
  Window* OwnWindow(HWND hwnd) const { return Own(hwnd).window; }
  // Calls the procedure of hwnd if it is a window of this loop; 0 otherwise.
  LRESULT Deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) const {
    WNDPROC proc = Own(hwnd).proc;
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
  }
  void AddWindow(HWND hwnd, Window* w, WNDPROC proc);
  void RemoveWindow(HWND hwnd);
  std::vector<HWND> WindowHandles() const;

  // Runs until Quit or, with deadline >= 0 (CLOCK_MONOTONIC ns), until the
  // deadline; with pred, until pred() is true. Returns pred's last value.
  bool Run(const std::function<bool()>* pred, std::int64_t deadline);
  // Owner thread only: queues a message for a window of this loop (or a
  // task, hwnd 0) without the inbox lock. False once the loop shuts down.
  bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Dispatch();
  void Quit();

  // Idle handlers run once each time the loop runs out of work: after a
  // pass that delivered something, when nothing else is ready.
  std::uint64_t AddIdleHandler(std::function<void()> handler);
  bool RemoveIdleHandler(std::uint64_t id);

  void SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
  bool KillTimer(HWND hwnd, UINT_PTR id);
  void KillTimers(HWND hwnd);

 private:
  MessageLoop(int epollFd, int timerFd, std::shared_ptr<Inbox> inbox);
  static MessageLoop* Create();
  void Shutdown();

  // Queues `m` on target and blocks until it is done, serving messages
  // sent to this thread meanwhile. Leaves m.result 0 if target is closed.
  void SendAndWait(Inbox& target, SentMessage& m);

  // One pass over what epoll returned; then the idle handlers if it ran out of work.
  void DispatchEvents(const struct epoll_event* events, int count);
  bool DeliverQueued();  // each returns whether it delivered anything
  bool DeliverReady();
  bool DeliverTimers();
  void SyncTimerFd();
  bool HasWork() const;
  bool PostLocal(Inbox::Posted&& item);
  bool Queued();  // the wake-up part of a post of this thread
  // Moves the inbox's posts behind the queued ones, in order.
  void TakeRemotePosts();
  void TakeRemotePostsLocked();  // inbox lock held
  // Signals the wake-up for posts that this thread made during a pass
  // without it (the loop saw them; a host polling fd() would not).
  void WakeForLocalPosts();
  void RunIdleHandlers();

  struct OwnEntry {
    Window* window;
    WNDPROC proc;
  };
  const OwnEntry& Own(HWND hwnd) const {
    if (hwnd == last_hwnd_) return last_;  // 0 maps to null
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return kNoWindow;
    last_hwnd_ = hwnd;
    last_ = it->second;
    return last_;
  }
  static constexpr OwnEntry kNoWindow{nullptr, nullptr};

  struct IdleHandler {
    std::uint64_t id;
    std::shared_ptr<std::function<void()>> fn;
  };

  const int epoll_fd_;
  const int timer_fd_;
  std::shared_ptr<Inbox> inbox_;
  FdWatchSet watches_;
  std::unordered_map<HWND, OwnEntry> windows_;
  mutable HWND last_hwnd_ = 0;  // the last window looked up, or 0
  mutable OwnEntry last_{nullptr, nullptr};
  TimerQueue timers_;
  std::deque<struct epoll_event> ready_;  // fd notices taken from epoll, not yet delivered
  // The posted messages in delivery order: this thread's own posts go here
  // directly, other threads' ones move here from the inbox. Undelivered from
  // taken_head_.
  std::vector<Inbox::Posted> taken_;
  std::size_t taken_head_ = 0;
  std::uint64_t next_seq_ = 0;
  // Posts of this thread inside a pass skip the wake-up: the loop looks at
  // taken_ before it waits.
  bool local_pending_ = false;
  bool wake_known_ = false;  // this thread signalled (or saw) the wake-up, and has not cleared it since
  bool closed_ = false;
  int pass_depth_ = 0;  // passes of this loop running on the stack
  std::int64_t timer_fd_due_ = -1;        // what the timerfd is armed for, -1 = disarmed
  bool* quit_ = nullptr;                  // flag of the innermost Run
  std::vector<IdleHandler> idle_;
  bool busy_ = true;      // work was delivered since the idle handlers last ran
  bool in_idle_ = false;  // the idle handlers are running

  friend class Inbox;  // hands the owner thread's posts to PostLocal
  friend struct LoopReaper;
  friend LRESULT SendToThread(Inbox&, HWND, UINT, WPARAM, LPARAM);
};

// Sends a message to a window of the thread that owns `target` and waits
// for the result. A waiting thread that has a loop keeps serving messages
// sent to its own windows, so two threads sending to each other do not
// deadlock. Returns 0 when the target loop shuts down before serving it.
LRESULT SendToThread(Inbox& target, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Implemented in window.cc, used by the loop on its own thread.
// Posts to a window that is not one of the calling thread's.
bool PostToAnyThread(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Sends WM_DESTROY to, and forgets, every window of the loop's thread.
void DestroyThreadWindows(MessageLoop& loop);

}  // namespace nimbic::platform
