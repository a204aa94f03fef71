// The message loop next to the plainest loop on the same kernel facilities
// (one epoll fd, an eventfd for posts, a locked queue, a timerfd over a heap
// of timers, one-shot fd registrations): posting and dispatching on one
// thread and across threads, due timers, an fd notice round trip, and adding
// and removing a watch among many.
// Prints one ratio line per pair at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include <nimbic/platform/msgloop.h>

#include "platform/clock.h"
#include "platform/fd_watch.h"
#include "platform/window.h"

#include "bench_ratio.h"

namespace {

namespace loop = Util::MsgLoop;
namespace pf = nimbic::platform;

constexpr int kBatch = 256;   // messages per iteration
constexpr int kTimers = 256;  // timers due per iteration
constexpr std::uint32_t kTimerMs = 10;

std::uint64_t g_handled = 0;  // bumped by every handler, on the loop thread

// --- the peer ---

// Does per message what the library's loop must: a queued record of four
// words, one wake-up per batch, and a call through a function pointer (the
// library calls the window's procedure). Its queues keep their capacity
// from pass to pass, as the library's do.
class PlainLoop {
 public:
  using Handler = void (*)(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
  struct Msg {
    Handler handler;
    std::uint32_t msg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
  };

  // The handler that the benchmarks' messages and timers name.
  static Handler CountingHandler() {
    Handler h = &Count;
    benchmark::DoNotOptimize(h);  // called through the pointer, as a window procedure is
    return h;
  }

  PlainLoop() {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    ev_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    tm_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_event wake{EPOLLIN, {.u64 = 0}}, timer{EPOLLIN, {.u64 = 1}};
    epoll_ctl(ep_, EPOLL_CTL_ADD, ev_, &wake);
    epoll_ctl(ep_, EPOLL_CTL_ADD, tm_, &timer);
  }
  ~PlainLoop() {
    for (int fd : {ep_, ev_, tm_}) close(fd);
  }

  void Post(Msg m) {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(m);
    if (!wake_pending_) {
      wake_pending_ = true;
      std::uint64_t one = 1;
      benchmark::DoNotOptimize(write(ev_, &one, sizeof one));
    }
  }

  void AddTimer(std::uint64_t id, std::int64_t periodNs) {
    timers_.push({pf::MonotonicNs() + periodNs, periodNs, id, timer_handler_});
    ArmTimerFd();
  }

  // One-shot readiness for fd, delivered as cb(events) until re-armed.
  void Watch(int fd, std::uint32_t events, std::function<void(std::uint32_t)> cb) {
    watch_cb_ = std::move(cb);
    epoll_event ev{events | EPOLLONESHOT, {.u64 = 2}};
    epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  }
  void Rearm(int fd, std::uint32_t events) {
    epoll_event ev{events | EPOLLONESHOT, {.u64 = 2}};
    epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev);
  }

  // One pass; waits up to timeoutMs (-1 = no limit) for something to do.
  void Dispatch(int timeoutMs = 0) {
    epoll_event events[64];
    int n = epoll_wait(ep_, events, 64, timeoutMs);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == 0) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          taken_.swap(queue_);
          wake_pending_ = false;
          std::uint64_t value;
          benchmark::DoNotOptimize(read(ev_, &value, sizeof value));
        }
        for (const Msg& m : taken_) m.handler(m.msg, m.wParam, m.lParam);
        taken_.clear();
      } else if (events[i].data.u64 == 1) {
        FireTimers();  // re-arming the timerfd there clears its expiration: no read needed
      } else {
        watch_cb_(events[i].events);
      }
    }
  }

 private:
  struct Timer {
    std::int64_t due;
    std::int64_t period;
    std::uint64_t id;
    Handler handler;
    bool operator>(const Timer& o) const { return due > o.due; }
  };

  static void Count(std::uint32_t msg, std::uintptr_t, std::intptr_t) {
    if (msg != 0) ++g_handled;
  }

  void FireTimers() {
    std::int64_t now = pf::MonotonicNs();
    while (!timers_.empty() && timers_.top().due <= now) {
      due_.push_back(timers_.top());
      timers_.pop();
    }
    for (Timer& t : due_) {
      t.handler(1, t.id, 0);
      t.due += ((now - t.due) / t.period + 1) * t.period;
      timers_.push(t);
    }
    due_.clear();
    ArmTimerFd();
  }

  void ArmTimerFd() {
    itimerspec timerSetting{};
    if (!timers_.empty()) {
      std::int64_t due = timers_.top().due;
      timerSetting.it_value = {static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
    }
    timerfd_settime(tm_, TFD_TIMER_ABSTIME, &timerSetting, nullptr);
  }

  int ep_, ev_, tm_;
  std::mutex mu_;
  std::vector<Msg> queue_;
  std::vector<Msg> taken_;  // the loop thread's, swapped with queue_ under the lock
  bool wake_pending_ = false;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
  std::vector<Timer> due_;
  const Handler timer_handler_ = CountingHandler();
  std::function<void(std::uint32_t)> watch_cb_;
};

// --- the library's loop ---

pf::LRESULT CountingProc(pf::HWND, UINT msg, pf::WPARAM, pf::LPARAM) {
  if (msg == pf::WM_USER || msg == pf::WM_TIMER) ++g_handled;
  return 0;
}

pf::HWND CountingWindow() {
  static const bool registered = pf::RegisterWindowClass(u"MsgLoopBench", CountingProc);
  (void)registered;
  return pf::CreateMessageWindow(u"MsgLoopBench", u"", nullptr);
}

template <typename DispatchFn>
void DispatchUntil(std::uint64_t target, DispatchFn dispatch) {
  while (g_handled < target) dispatch();
}

void BM_PostDispatch_Nimbic(benchmark::State& state) {
  pf::HWND hwnd = CountingWindow();
  for (auto _ : state) {
    std::uint64_t target = g_handled + kBatch;
    for (int i = 0; i < kBatch; ++i) pf::PostMessage(hwnd, pf::WM_USER, i, 0);
    DispatchUntil(target, [] { loop::Dispatch(); });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  pf::DestroyWindow(hwnd);
}

void BM_PostDispatch_Epoll(benchmark::State& state) {
  PlainLoop peer;
  const PlainLoop::Handler handler = PlainLoop::CountingHandler();
  for (auto _ : state) {
    std::uint64_t target = g_handled + kBatch;
    for (int i = 0; i < kBatch; ++i) peer.Post({handler, pf::WM_USER, static_cast<std::uintptr_t>(i), 0});
    DispatchUntil(target, [&] { peer.Dispatch(); });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// A thread that posts one batch each time it is asked to.
class Producer {
 public:
  explicit Producer(std::function<void()> postBatch)
      : thread_([this, postBatch = std::move(postBatch)] {
          for (std::uint32_t seen = 0;;) {
            asked_.wait(seen);
            seen = asked_.load();
            if (stop_) return;
            postBatch();
          }
        }) {}
  ~Producer() {
    stop_ = true;
    asked_.fetch_add(1);
    asked_.notify_one();
    thread_.join();
  }
  void Ask() {
    asked_.fetch_add(1);
    asked_.notify_one();
  }

 private:
  std::atomic<std::uint32_t> asked_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_CrossThreadPost_Nimbic(benchmark::State& state) {
  pf::HWND hwnd = CountingWindow();
  Producer producer([hwnd] {
    for (int i = 0; i < kBatch; ++i) pf::PostMessage(hwnd, pf::WM_USER, i, 0);
  });
  for (auto _ : state) {
    std::uint64_t target = g_handled + kBatch;
    producer.Ask();
    loop::RunUntil([target] { return g_handled >= target; }, 0xFFFFFFFF);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  pf::DestroyWindow(hwnd);
}

void BM_CrossThreadPost_Epoll(benchmark::State& state) {
  PlainLoop peer;
  Producer producer([&peer, handler = PlainLoop::CountingHandler()] {
    for (int i = 0; i < kBatch; ++i) peer.Post({handler, pf::WM_USER, static_cast<std::uintptr_t>(i), 0});
  });
  for (auto _ : state) {
    std::uint64_t target = g_handled + kBatch;
    producer.Ask();
    DispatchUntil(target, [&] { peer.Dispatch(-1); });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Each iteration sleeps (untimed) until all timers are due, then times the
// pass that delivers them.
void BM_TimerDispatch_Nimbic(benchmark::State& state) {
  pf::HWND hwnd = CountingWindow();
  for (int id = 0; id < kTimers; ++id) pf::SetTimer(hwnd, id, kTimerMs);
  for (auto _ : state) {
    state.PauseTiming();
    std::uint64_t target = g_handled + kTimers;
    pf::Sleep(kTimerMs + 2);
    state.ResumeTiming();
    DispatchUntil(target, [] { loop::Dispatch(); });
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
  pf::DestroyWindow(hwnd);
}

void BM_TimerDispatch_Epoll(benchmark::State& state) {
  PlainLoop peer;
  for (int id = 0; id < kTimers; ++id) peer.AddTimer(id, std::int64_t{kTimerMs} * 1000000);
  for (auto _ : state) {
    state.PauseTiming();
    std::uint64_t target = g_handled + kTimers;
    pf::Sleep(kTimerMs + 2);
    state.ResumeTiming();
    DispatchUntil(target, [&] { peer.Dispatch(); });
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}

// One byte written to a socket pair, noticed, read, and the watch re-armed.
struct SocketPair {
  int a, b;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) fds[0] = fds[1] = -1;
    a = fds[0];
    b = fds[1];
  }
  ~SocketPair() {
    close(a);
    close(b);
  }
  void Ping() const { benchmark::DoNotOptimize(write(b, "x", 1)); }
  void Take() const {
    char c;
    benchmark::DoNotOptimize(read(a, &c, 1));
    ++g_handled;
  }
};

void BM_FdRoundTrip_Nimbic(benchmark::State& state) {
  SocketPair pair;
  pf::WatchId id = 0;
  id = pf::AddFdWatch(pair.a, EPOLLIN, [&](std::uint32_t) {
    pair.Take();
    pf::ModifyFdWatch(id, EPOLLIN);
  });
  for (auto _ : state) {
    std::uint64_t target = g_handled + 1;
    pair.Ping();
    DispatchUntil(target, [] { loop::Dispatch(); });
  }
  pf::RemoveFdWatch(id);
}

void BM_FdRoundTrip_Epoll(benchmark::State& state) {
  SocketPair pair;
  PlainLoop peer;
  peer.Watch(pair.a, EPOLLIN, [&](std::uint32_t) {
    pair.Take();
    peer.Rearm(pair.a, EPOLLIN);
  });
  for (auto _ : state) {
    std::uint64_t target = g_handled + 1;
    pair.Ping();
    DispatchUntil(target, [&] { peer.Dispatch(); });
  }
}

// Adding and removing one watch while kWatched other fds are watched, as a
// socket layer with many connections does; the peer pays only the epoll_ctl calls.
constexpr int kWatched = 512;

struct Pipes {
  std::vector<int> fds;  // read ends
  std::vector<int> all;
  explicit Pipes(int n) {
    for (int i = 0; i < n; ++i) {
      int p[2];
      if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) break;
      fds.push_back(p[0]);
      all.insert(all.end(), {p[0], p[1]});
    }
  }
  ~Pipes() {
    for (int fd : all) close(fd);
  }
};

void BM_FdWatchChurn_Nimbic(benchmark::State& state) {
  Pipes pipes(kWatched + 1);
  std::vector<pf::WatchId> ids;
  for (int i = 0; i < kWatched; ++i) ids.push_back(pf::AddFdWatch(pipes.fds[i], EPOLLIN, [](std::uint32_t) {}));
  for (auto _ : state) {
    pf::WatchId id = pf::AddFdWatch(pipes.fds[kWatched], EPOLLIN, [](std::uint32_t) {});
    pf::RemoveFdWatch(id);
  }
  for (pf::WatchId id : ids) pf::RemoveFdWatch(id);
}

void BM_FdWatchChurn_Epoll(benchmark::State& state) {
  Pipes pipes(kWatched + 1);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < kWatched; ++i) {
    epoll_event ev{EPOLLIN | EPOLLONESHOT, {.u64 = static_cast<std::uint64_t>(i)}};
    epoll_ctl(ep, EPOLL_CTL_ADD, pipes.fds[i], &ev);
  }
  for (auto _ : state) {
    epoll_event ev{EPOLLIN | EPOLLONESHOT, {.u64 = kWatched}};
    epoll_ctl(ep, EPOLL_CTL_ADD, pipes.fds[kWatched], &ev);
    epoll_ctl(ep, EPOLL_CTL_DEL, pipes.fds[kWatched], nullptr);
  }
  close(ep);
}

BENCHMARK(BM_PostDispatch_Nimbic);
BENCHMARK(BM_PostDispatch_Epoll);
BENCHMARK(BM_CrossThreadPost_Nimbic)->UseRealTime();
BENCHMARK(BM_CrossThreadPost_Epoll)->UseRealTime();
BENCHMARK(BM_TimerDispatch_Nimbic)->Iterations(100);
BENCHMARK(BM_TimerDispatch_Epoll)->Iterations(100);
BENCHMARK(BM_FdRoundTrip_Nimbic);
BENCHMARK(BM_FdRoundTrip_Epoll);
BENCHMARK(BM_FdWatchChurn_Nimbic);
BENCHMARK(BM_FdWatchChurn_Epoll);

}  // namespace

int main(int argc, char** argv) {
  return nimbic::bench::RunWithRatios(argc, argv, {
      {"post+dispatch same thread loop/epoll", "BM_PostDispatch_Nimbic", "BM_PostDispatch_Epoll"},
      {"post+dispatch cross thread loop/epoll", "BM_CrossThreadPost_Nimbic/real_time",
       "BM_CrossThreadPost_Epoll/real_time"},
      {"timer dispatch loop/epoll", "BM_TimerDispatch_Nimbic/iterations:100", "BM_TimerDispatch_Epoll/iterations:100"},
      {"fd notice round trip loop/epoll", "BM_FdRoundTrip_Nimbic", "BM_FdRoundTrip_Epoll"},
      {"fd watch add+remove among 512 loop/epoll", "BM_FdWatchChurn_Nimbic", "BM_FdWatchChurn_Epoll"},
  });
}
