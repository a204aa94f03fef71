// Manual-reset events against a plain mutex + condition variable event doing
// the same work: set/reset, a test without waiting, a wait on a signalled
// event, and a ping-pong between two threads.
#include <nimbic/platform/event.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench_ratio.h"

namespace {

// The peer: the usual manual-reset event built on the standard library.
class StdEvent {
 public:
  void Set() {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mu_);
    set_ = false;
  }
  bool Test() {
    std::lock_guard lock(mu_);
    return set_;
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

struct Ours {
  Ours() : h(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Ours() { CloseHandle(h); }
  void Set() { SetEvent(h); }
  void Reset() { ResetEvent(h); }
  bool Test() { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
  void Wait() { WaitForSingleObject(h, INFINITE); }
  HANDLE h;
};

template <class E>
void BM_SetReset(benchmark::State& state) {
  E e;
  for (auto _ : state) {
    e.Set();
    e.Reset();
  }
}

template <class E>
void BM_Test(benchmark::State& state) {
  E e;
  e.Set();
  for (auto _ : state) benchmark::DoNotOptimize(e.Test());
}

template <class E>
void BM_WaitSignalled(benchmark::State& state) {
  E e;
  e.Set();
  for (auto _ : state) e.Wait();
}

// One round: wake the peer thread and wait for its answer.
template <class E>
void BM_PingPong(benchmark::State& state) {
  E ping, pong, stop;
  std::thread peer([&] {
    for (;;) {
      ping.Wait();
      ping.Reset();
      if (stop.Test()) return;
      pong.Set();
    }
  });
  for (auto _ : state) {
    ping.Set();
    pong.Wait();
    pong.Reset();
  }
  stop.Set();
  ping.Set();
  peer.join();
}

BENCHMARK(BM_SetReset<Ours>)->Name("set_reset/ours");
BENCHMARK(BM_SetReset<StdEvent>)->Name("set_reset/std");
BENCHMARK(BM_Test<Ours>)->Name("test/ours");
BENCHMARK(BM_Test<StdEvent>)->Name("test/std");
BENCHMARK(BM_WaitSignalled<Ours>)->Name("wait_signalled/ours");
BENCHMARK(BM_WaitSignalled<StdEvent>)->Name("wait_signalled/std");
BENCHMARK(BM_PingPong<Ours>)->Name("ping_pong/ours")->UseRealTime();
BENCHMARK(BM_PingPong<StdEvent>)->Name("ping_pong/std")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return nimbic::bench::RunWithRatios(argc, argv,
                                      {{"set_reset", "set_reset/ours", "set_reset/std"},
                                       {"test", "test/ours", "test/std"},
                                       {"wait_signalled", "wait_signalled/ours",
                                        "wait_signalled/std"},
                                       {"ping_pong", "ping_pong/ours/real_time", "ping_pong/std/real_time"}});
}
