#include "platform/message_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"
#include "platform/log_hook.h"

namespace nimbic::platform {

struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  // Where the sender waits: its own inbox's lock and signal, or a local pair.
  std::mutex* waitMutex = nullptr;
  std::condition_variable* waitCv = nullptr;
};

namespace {

constexpr std::uint64_t kWakeData = 0;
constexpr std::uint64_t kTimerData = 1;
constexpr int kMaxEvents = 64;
constexpr UINT kMinTimerMs = 10;  // shorter periods would only spin the loop
constexpr UINT kMaxTimerMs = 0x7FFFFFFF;

// Trivially destructible, so still readable while the thread tears down.
thread_local MessageLoop* t_loop = nullptr;
thread_local bool t_gone = false;  // teardown began: no new loop, no running it
thread_local bool t_creating = false;  // the failure log may itself want a window

std::atomic<std::uint64_t> g_next_idle_id{1};  // process-wide, so another thread's id never matches

struct LoopTable {
  std::mutex mu;
  std::unordered_map<std::uint32_t, std::shared_ptr<Inbox>> byThread;
};

LoopTable& Loops() {
  static LoopTable* table = new LoopTable;  // outlives every thread's teardown
  return *table;
}

void CompleteSentMessage(SentMessage& m, LRESULT result) {
  std::lock_guard<std::mutex> lock(*m.waitMutex);
  m.result = result;
  m.done = true;
  m.waitCv->notify_all();
}

void Serve(const MessageLoop& loop, SentMessage& m) {
  CompleteSentMessage(m, loop.Deliver(m.hwnd, m.msg, m.wParam, m.lParam));
}

}  // namespace

// Shuts the thread's loop down when the thread exits.
// While it runs, CurrentIfExists() still finds the loop (window procedures
// may remove fd watches and kill timers in WM_DESTROY) but Current() does
// not, so nothing creates windows on it or runs it again.
struct LoopReaper {
  ~LoopReaper() {
    t_gone = true;
    if (MessageLoop* loop = t_loop) {
      loop->Shutdown();
      t_loop = nullptr;
      delete loop;
    }
  }
};

// --- Inbox ---

Inbox::~Inbox() {
  if (event_fd_ >= 0) close(event_fd_);
}

void Inbox::WakeLocked() {
  if (wake_pending_ || event_fd_ < 0) return;
  wake_pending_ = true;
  std::uint64_t one = 1;
  ssize_t n = write(event_fd_, &one, sizeof one);
  (void)n;  // cannot overflow: the counter is read back before the next write
}

void Inbox::ClearWakeLocked() {
  if (!wake_pending_) return;
  wake_pending_ = false;
  std::uint64_t value;
  ssize_t n = read(event_fd_, &value, sizeof value);
  (void)n;
}

bool Inbox::Enqueue(Posted&& item) {
  if (MessageLoop* own = t_loop; own && own->inbox_.get() == this) return own->PostLocal(std::move(item));
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  if (item.hwnd != 0 && windows_.count(item.hwnd) == 0) return false;
  posted_.push_back(std::move(item));
  has_posted_.store(true, std::memory_order_release);
  WakeLocked();
  return true;
}

void Inbox::AddWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_.insert(hwnd);
}

void Inbox::RemoveWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_.erase(hwnd);
}

bool Inbox::Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return Enqueue(Posted{0, hwnd, msg, wParam, lParam, nullptr});
}

void Inbox::DeleteTasks(std::vector<Posted>& posts) {
  for (Posted& p : posts) delete std::exchange(p.task, nullptr);
}

bool Inbox::PostTask(std::function<void()> task) {
  auto fn = std::make_unique<std::function<void()>>(std::move(task));
  if (!Enqueue(Posted{0, 0, WM_NULL, 0, 0, fn.get()})) return false;
  fn.release();  // the queue owns it now
  return true;
}

bool Inbox::Send(SentMessage* m) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  sent_.push_back(m);
  has_sent_.store(true, std::memory_order_release);
  cv_.notify_all();  // the owner may be waiting for a reply of its own
  WakeLocked();      // or sleeping in its loop
  return true;
}

// --- creation and teardown ---

MessageLoop::MessageLoop(int epollFd, int timerFd, std::shared_ptr<Inbox> inbox)
    : epoll_fd_(epollFd), timer_fd_(timerFd), inbox_(std::move(inbox)), watches_(epollFd) {}

MessageLoop::~MessageLoop() {
  close(timer_fd_);
  close(epoll_fd_);
}

MessageLoop* MessageLoop::CurrentIfExists() { return t_loop; }

MessageLoop* MessageLoop::Current() {
  if (t_gone) return nullptr;
  if (!t_loop && !t_creating) {
    t_creating = true;
    t_loop = Create();
    t_creating = false;
  }
  return t_loop;
}

MessageLoop* MessageLoop::Create() {
  int ep = epoll_create1(EPOLL_CLOEXEC);
  int ev = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  int tm = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  epoll_event wake{EPOLLIN, {.u64 = kWakeData}};
  epoll_event timer{EPOLLIN, {.u64 = kTimerData}};
  if (ep < 0 || ev < 0 || tm < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, ev, &wake) != 0 ||
      epoll_ctl(ep, EPOLL_CTL_ADD, tm, &timer) != 0) {
    int err = errno;
    for (int fd : {ep, ev, tm})
      if (fd >= 0) close(fd);
    NIMBIC_PLATFORM_LOG(2, u"Platform", u"message loop creation failed, errno %d", err);
    return nullptr;
  }
  std::uint32_t tid = GetCurrentThreadId();
  auto inbox = std::make_shared<Inbox>(ev, tid);
  {
    LoopTable& table = Loops();
    std::lock_guard<std::mutex> lock(table.mu);
    table.byThread[tid] = inbox;
  }
  static thread_local LoopReaper reaper;  // registers the teardown for this thread
  (void)reaper;
  return new MessageLoop(ep, tm, std::move(inbox));
}

void MessageLoop::Shutdown() {
  // The inbox closes first: from here on posts and sends to this thread fail
  // at once, so a WM_DESTROY handler that sends to another thread cannot
  // wait for that thread's send back to a window of this one.
  std::vector<Inbox::Posted> posted;
  std::deque<SentMessage*> sent;
  closed_ = true;
  {
    std::lock_guard<std::mutex> lock(inbox_->mu_);
    inbox_->closed_ = true;
    posted.swap(inbox_->posted_);
    sent.swap(inbox_->sent_);
    inbox_->has_sent_ = false;
    inbox_->has_posted_ = false;
    inbox_->windows_.clear();
    // No poster writes to it from here on; the epoll set drops it with the close.
    close(inbox_->event_fd_);
    inbox_->event_fd_ = -1;
    inbox_->wake_pending_ = false;
  }
  std::vector<Inbox::Posted> taken;
  taken.swap(taken_);
  taken_head_ = 0;
  {
    LoopTable& table = Loops();
    std::lock_guard<std::mutex> lock(table.mu);
    auto it = table.byThread.find(inbox_->thread_id());
    if (it != table.byThread.end() && it->second == inbox_) table.byThread.erase(it);
  }
  for (SentMessage* m : sent) CompleteSentMessage(*m, 0);
  Inbox::DeleteTasks(posted);  // tasks and their captures go before the windows
  Inbox::DeleteTasks(taken);
  std::vector<IdleHandler> idle = std::move(idle_);
  idle.clear();
  DestroyThreadWindows(*this);
}

std::shared_ptr<Inbox> MessageLoop::FindInbox(std::uint32_t threadId) {
  LoopTable& table = Loops();
  std::lock_guard<std::mutex> lock(table.mu);
  auto it = table.byThread.find(threadId);
  return it == table.byThread.end() ? nullptr : it->second;
}

void MessageLoop::AddWindow(HWND hwnd, Window* w, WNDPROC proc) {
  windows_.emplace(hwnd, OwnEntry{w, proc});
  inbox_->AddWindow(hwnd);
}

void MessageLoop::RemoveWindow(HWND hwnd) {
  windows_.erase(hwnd);
  inbox_->RemoveWindow(hwnd);
  if (hwnd == last_hwnd_) {
    last_hwnd_ = 0;
    last_ = kNoWindow;
  }
}

std::vector<HWND> MessageLoop::WindowHandles() const {
  std::vector<HWND> handles;
  handles.reserve(windows_.size());
  for (const auto& entry : windows_) handles.push_back(entry.first);
  std::sort(handles.begin(), handles.end());
  return handles;
}

// --- running ---

bool MessageLoop::Run(const std::function<bool()>* pred, std::int64_t deadline) {
  bool quit = false;
  bool* outer = quit_;
  quit_ = &quit;
  bool result = false;
  bool timedOut = false;
  for (;;) {
    if (pred && (result = (*pred)())) break;
    if (quit || timedOut) break;
    int timeoutMs = -1;
    if (!ready_.empty() || local_pending_) {
      timeoutMs = 0;  // an outer frame's notices, or this thread's own posts, are still undelivered
    } else if (deadline >= 0) {
      std::int64_t left = deadline - MonotonicNs();
      timeoutMs = left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>((left + 999999) / 1000000, INT_MAX));
    }
    SyncTimerFd();
    epoll_event events[kMaxEvents];
    int n = epoll_wait(epoll_fd_, events, kMaxEvents, timeoutMs);
    if (n < 0) {
      if (errno != EINTR) {
        NIMBIC_PLATFORM_LOG(2, u"Platform", u"message loop wait failed, errno %d", errno);
        break;
      }
      n = 0;
    }
    DispatchEvents(events, n);
    timedOut = deadline >= 0 && MonotonicNs() >= deadline;
  }
  quit_ = outer;
  if (pass_depth_ == 0) WakeForLocalPosts();  // the caller may poll fd() next
  return result;
}

void MessageLoop::Dispatch() {
  epoll_event events[kMaxEvents];
  int n = epoll_wait(epoll_fd_, events, kMaxEvents, 0);
  DispatchEvents(events, n < 0 ? 0 : n);
  if (pass_depth_ == 0) WakeForLocalPosts();  // the host polls fd() next
}

// Posts of this thread need no lock: only this thread touches taken_. Posts
// of other threads that this thread can know of are taken first, so that
// they stay ahead; later ones are ordered after this one.
bool MessageLoop::PostLocal(Inbox::Posted&& item) {
  if (closed_) return false;
  if (inbox_->has_posted_.load(std::memory_order_acquire)) TakeRemotePosts();
  item.seq = next_seq_++;
  taken_.push_back(std::move(item));
  return Queued();
}

bool MessageLoop::Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (closed_) return false;
  if (inbox_->has_posted_.load(std::memory_order_acquire)) TakeRemotePosts();
  taken_.push_back(Inbox::Posted{next_seq_++, hwnd, msg, wParam, lParam, nullptr});
  return Queued();
}

bool MessageLoop::Queued() {
  Inbox& in = *inbox_;
  if (pass_depth_ != 0) {
    local_pending_ = true;
  } else if (!wake_known_) {
    std::lock_guard<std::mutex> lock(in.mu_);
    in.WakeLocked();
    wake_known_ = true;
  }
  return true;
}

void MessageLoop::TakeRemotePosts() {
  Inbox& in = *inbox_;
  std::size_t first = taken_.size();
  {
    std::lock_guard<std::mutex> lock(in.mu_);
    TakeRemotePostsLocked();
  }
  for (std::size_t i = first; i < taken_.size(); ++i) taken_[i].seq = next_seq_++;
}

void MessageLoop::TakeRemotePostsLocked() {
  Inbox& in = *inbox_;
  if (in.posted_.empty()) return;
  if (taken_.empty()) {
    taken_.swap(in.posted_);  // both keep their capacity
  } else {
    std::move(in.posted_.begin(), in.posted_.end(), std::back_inserter(taken_));
    in.posted_.clear();
  }
  in.has_posted_.store(false, std::memory_order_relaxed);
}

void MessageLoop::WakeForLocalPosts() {
  if (!local_pending_) return;
  local_pending_ = false;
  if (taken_head_ == taken_.size() || wake_known_) return;
  std::lock_guard<std::mutex> lock(inbox_->mu_);
  inbox_->WakeLocked();
  wake_known_ = true;
}

void MessageLoop::Quit() {
  if (quit_) *quit_ = true;
}

// Order of one pass: sent messages, the posted messages queued when the pass
// began (sent ones still go first), ready fds, then due timers; then the
// idle handlers when the pass ran out of work.
void MessageLoop::DispatchEvents(const epoll_event* events, int count) {
  for (int i = 0; i < count; ++i) {
    std::uint64_t data = events[i].data.u64;
    if (data >= FdWatchSet::kFirstData) {
      ready_.push_back(events[i]);  // in the loop, not this frame: nested loops deliver them too
    } else if (data == kTimerData) {
      // Left unread: an expired timerfd stays readable, which is what arming
      // it for "due at once" would give while deliveries are pending; the
      // next timerfd_settime clears it.
      timer_fd_due_ = 0;
    }
  }
  ++pass_depth_;
  bool delivered = DeliverQueued();
  delivered |= DeliverReady();
  delivered |= DeliverTimers();
  --pass_depth_;
  SyncTimerFd();
  if (delivered) busy_ = true;
  if (busy_ && !in_idle_ && !idle_.empty() && !HasWork()) RunIdleHandlers();
}

// Queued posts and sends keep the wake-up signalled and a pending timer arms
// the timerfd at once, so "nothing ready" is the epoll fd not being readable.
bool MessageLoop::HasWork() const {
  if (!ready_.empty() || taken_head_ != taken_.size()) return true;
  if (local_pending_) return true;
  pollfd p{epoll_fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

std::uint64_t MessageLoop::AddIdleHandler(std::function<void()> handler) {
  if (!handler) return 0;
  std::uint64_t id = g_next_idle_id.fetch_add(1, std::memory_order_relaxed);
  idle_.push_back(IdleHandler{id, std::make_shared<std::function<void()>>(std::move(handler))});
  return id;
}

bool MessageLoop::RemoveIdleHandler(std::uint64_t id) {
  auto it = std::find_if(idle_.begin(), idle_.end(), [id](const IdleHandler& h) { return h.id == id; });
  if (it == idle_.end()) return false;
  IdleHandler doomed = std::move(*it);  // destroyed after the erase: its captures may call back here
  idle_.erase(it);
  return true;
}

// Walks a snapshot: handlers added meanwhile wait for the next time, removed
// ones are skipped. A nested loop inside a handler does not start another walk.
void MessageLoop::RunIdleHandlers() {
  busy_ = false;
  in_idle_ = true;
  std::vector<IdleHandler> snapshot = idle_;
  for (const IdleHandler& h : snapshot) {
    bool registered = std::any_of(idle_.begin(), idle_.end(), [&](const IdleHandler& e) { return e.id == h.id; });
    if (registered) (*h.fn)();
  }
  in_idle_ = false;
}

// The posted messages of the pass move to taken_ under one lock; a nested
// loop inside a handler delivers the rest of them first, so the order holds.
// The wake-up stays signalled while anything is queued or taken, so such a
// loop (or the host polling fd()) does not sleep on queued work. Messages
// sent meanwhile are served between two posted ones.
bool MessageLoop::DeliverQueued() {
  Inbox& in = *inbox_;
  taken_.erase(taken_.begin(), taken_.begin() + static_cast<std::ptrdiff_t>(taken_head_));
  taken_head_ = 0;
  if (in.has_posted_.load(std::memory_order_acquire)) TakeRemotePosts();
  const std::uint64_t limit = next_seq_;
  bool delivered = false;
  for (;;) {
    if (in.has_sent_.load(std::memory_order_acquire)) {
      SentMessage* sent = nullptr;
      {
        std::lock_guard<std::mutex> lock(in.mu_);
        if (!in.sent_.empty()) {
          sent = in.sent_.front();
          in.sent_.pop_front();
        }
        in.has_sent_.store(!in.sent_.empty(), std::memory_order_relaxed);
      }
      if (sent) {
        delivered = true;
        Serve(*this, *sent);
        continue;
      }
    }
    if (taken_head_ == taken_.size() || taken_[taken_head_].seq >= limit) break;
    // Nothing of `next` is read once the handler runs: a loop nested in it may reshape taken_.
    Inbox::Posted& next = taken_[taken_head_++];
    delivered = true;
    if (next.hwnd == 0) {
      std::unique_ptr<std::function<void()>> task(std::exchange(next.task, nullptr));
      (*task)();
    } else {
      Deliver(next.hwnd, next.msg, next.wParam, next.lParam);
    }
  }
  if (taken_head_ != taken_.size()) return delivered;  // the wake-up (or local_pending_) stays
  local_pending_ = false;
  std::lock_guard<std::mutex> lock(in.mu_);
  if (in.posted_.empty() && in.sent_.empty()) {
    in.ClearWakeLocked();
    wake_known_ = false;
  }
  return delivered;
}

bool MessageLoop::DeliverReady() {
  bool delivered = !ready_.empty();
  while (!ready_.empty()) {
    epoll_event ev = ready_.front();
    ready_.pop_front();
    watches_.Deliver(ev.data.u64, ev.events);
  }
  return delivered;
}

// --- sent messages ---

void MessageLoop::SendAndWait(Inbox& target, SentMessage& m) {
  Inbox& in = *inbox_;
  m.waitMutex = &in.mu_;
  m.waitCv = &in.cv_;
  if (!target.Send(&m)) return;
  std::unique_lock<std::mutex> lock(in.mu_);
  while (!m.done) {
    if (!in.sent_.empty()) {
      SentMessage* incoming = in.sent_.front();
      in.sent_.pop_front();
      in.has_sent_.store(!in.sent_.empty(), std::memory_order_relaxed);
      lock.unlock();
      Serve(*this, *incoming);
      lock.lock();
      continue;
    }
    in.cv_.wait(lock);
  }
}

LRESULT SendToThread(Inbox& target, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  SentMessage m{hwnd, msg, wParam, lParam};
  if (MessageLoop* self = MessageLoop::CurrentIfExists()) {
    self->SendAndWait(target, m);
    return m.result;
  }
  // No loop, so no windows: nothing can be sent to this thread meanwhile.
  std::mutex mu;
  std::condition_variable cv;
  m.waitMutex = &mu;
  m.waitCv = &cv;
  if (!target.Send(&m)) return 0;
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return m.done; });
  return m.result;
}

// --- timers ---

void MessageLoop::SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
  elapseMs = std::clamp(elapseMs, kMinTimerMs, kMaxTimerMs);
  timers_.Set(TimerKey{hwnd, id}, static_cast<std::int64_t>(elapseMs) * 1000000, MonotonicNs());
  SyncTimerFd();
}

bool MessageLoop::KillTimer(HWND hwnd, UINT_PTR id) {
  bool killed = timers_.Kill(TimerKey{hwnd, id});
  SyncTimerFd();
  return killed;
}

void MessageLoop::KillTimers(HWND hwnd) {
  timers_.KillWindow(hwnd);
  SyncTimerFd();
}

bool MessageLoop::DeliverTimers() {
  if (!timers_.NextDue()) return false;  // nothing scheduled, nothing pending: no clock read
  timers_.CollectDue(MonotonicNs());
  bool delivered = false;
  while (timers_.HasPending()) {  // the clock is read per timer, for the period it skips to
    auto key = timers_.TakePending(MonotonicNs());
    if (!key) break;
    delivered = true;
    SyncTimerFd();  // the handler may poll fd() or nest a loop
    Deliver(key->hwnd, WM_TIMER, key->id, 0);
  }
  return delivered;
}

void MessageLoop::SyncTimerFd() {
  std::optional<std::int64_t> next = timers_.NextDue();
  std::int64_t want = next ? *next : -1;
  if (want == timer_fd_due_) return;
  itimerspec timerSetting{};
  if (want >= 0) {
    timerSetting.it_value.tv_sec = want / 1000000000;
    timerSetting.it_value.tv_nsec = want % 1000000000;
    if (want == 0) timerSetting.it_value.tv_nsec = 1;  // zero would disarm
  }
  if (timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &timerSetting, nullptr) == 0) timer_fd_due_ = want;
}

// --- posting ---

// Here rather than in window.cc, so that the owner's own posts inline the
// lookup and the queueing.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  MessageLoop* loop = t_loop;
  if (loop && loop->OwnWindow(hwnd)) return loop->Post(hwnd, msg, wParam, lParam);
  return PostToAnyThread(hwnd, msg, wParam, lParam);
}

}  // namespace nimbic::platform
