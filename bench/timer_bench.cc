// The timer manager next to asio's steady_timer on one io_context, with the
// same work: arming 100,000 timers, erasing them, firing 100,000 due timers,
// and one tick among 100,000 armed timers of which none or 1% are due. Ours
// runs on the test clock with ticks delivered directly, so only the
// manager's own work is timed. Prints one ratio line per pair at the end.
#include <benchmark/benchmark.h>

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include <nimbic/timer/zt_timer.h>

#include "timer/timer_detail.h"

#include "bench_ratio.h"

namespace {

using nimbic::timer::CTimerDetail;
using nimbic::timer::kFastTickId;

constexpr DWORD kTimers = 100000;

std::uint32_t g_now = 1000;
std::uint32_t BenchTick() { return g_now; }

struct Counter final : IZTTimerCallback {
  std::uint64_t calls = 0;
  ULONG refs = 0;
  HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT OnTimer(DWORD) override { return ++calls, S_OK; }
};

// A started manager on the test clock, fresh for each benchmark.
CTimerDetail& FreshManager() {
  nimbic::timer::ResetTimerManagerForTesting();
  nimbic::timer::SetTickSourceForTesting(&BenchTick);
  CTimerDetail& mgr = *nimbic::timer::TimerManager();
  mgr.StartTicks();
  return mgr;
}

void Ours_Arm(benchmark::State& state) {
  CTimerDetail& mgr = FreshManager();
  Counter cb;
  for (auto _ : state) {
    for (DWORD c = 1; c <= kTimers; ++c) mgr.AddTimer(1000, &cb, c, false);
    state.PauseTiming();
    mgr.EraseTimer(&cb, 0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}

void Asio_Arm(benchmark::State& state) {
  asio::io_context io;
  for (auto _ : state) {
    std::vector<asio::steady_timer> timers;
    timers.reserve(kTimers);
    for (DWORD c = 0; c < kTimers; ++c) {
      timers.emplace_back(io, std::chrono::seconds(1));
      timers.back().async_wait([](const asio::error_code&) {});
    }
    state.PauseTiming();
    for (auto& t : timers) t.cancel();
    io.poll();
    io.restart();
    timers.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}

void Ours_Erase(benchmark::State& state) {
  CTimerDetail& mgr = FreshManager();
  Counter cb;
  for (auto _ : state) {
    state.PauseTiming();
    for (DWORD c = 1; c <= kTimers; ++c) mgr.AddTimer(1000, &cb, c, false);
    state.ResumeTiming();
    for (DWORD c = 1; c <= kTimers; ++c) mgr.EraseTimer(&cb, c);
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}

void Asio_Erase(benchmark::State& state) {
  asio::io_context io;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<asio::steady_timer> timers;
    timers.reserve(kTimers);
    for (DWORD c = 0; c < kTimers; ++c) {
      timers.emplace_back(io, std::chrono::seconds(1));
      timers.back().async_wait([](const asio::error_code&) {});
    }
    state.ResumeTiming();
    for (auto& t : timers) t.cancel();
    io.poll();  // completes the cancelled waits
    state.PauseTiming();
    io.restart();
    timers.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}

void Ours_Fire(benchmark::State& state) {
  CTimerDetail& mgr = FreshManager();
  Counter cb;
  for (auto _ : state) {
    state.PauseTiming();
    for (DWORD c = 1; c <= kTimers; ++c) mgr.AddTimer(1000, &cb, c, true);
    g_now += 1000;
    state.ResumeTiming();
    mgr.OnTimer(kFastTickId);
  }
  if (cb.calls != static_cast<std::uint64_t>(state.iterations()) * kTimers) state.SkipWithError("missed calls");
  state.SetItemsProcessed(state.iterations() * kTimers);
}

void Asio_Fire(benchmark::State& state) {
  asio::io_context io;
  std::uint64_t calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<asio::steady_timer> timers;
    timers.reserve(kTimers);
    const auto now = asio::steady_timer::clock_type::now();
    for (DWORD c = 0; c < kTimers; ++c) {
      timers.emplace_back(io, now);
      timers.back().async_wait([&calls](const asio::error_code&) { ++calls; });
    }
    state.ResumeTiming();
    io.run();
    state.PauseTiming();
    io.restart();
    timers.clear();
    state.ResumeTiming();
  }
  if (calls != static_cast<std::uint64_t>(state.iterations()) * kTimers) state.SkipWithError("missed calls");
  state.SetItemsProcessed(state.iterations() * kTimers);
}

// One tick of the fast group with 100,000 repeating timers. Arg 0: none is
// due (the clock stands still). Arg 1: 99 cohorts of 9900 ms timers armed a
// tick apart, so that each tick finds one cohort (1%) due.
constexpr DWORD kCohorts = 99;

void Ours_Tick(benchmark::State& state) {
  const bool someDue = state.range(0) != 0;
  CTimerDetail& mgr = FreshManager();
  Counter cb;
  const std::uint32_t base = g_now;
  for (DWORD c = 1; c <= kTimers; ++c) {
    if (someDue) g_now = base + (c % kCohorts) * 100;
    mgr.AddTimer(someDue ? kCohorts * 100 : 44900, &cb, c, false);
  }
  for (auto _ : state) {
    if (someDue) g_now += 100;
    mgr.OnTimer(kFastTickId);
  }
  state.counters["calls/tick"] = static_cast<double>(cb.calls) / static_cast<double>(state.iterations());
  mgr.EraseTimer(&cb, 0);
}

void Asio_Tick(benchmark::State& state) {
  const DWORD dueCount = state.range(0) ? kTimers / kCohorts : 0;
  asio::io_context io;
  std::uint64_t calls = 0;
  std::vector<asio::steady_timer> far;
  far.reserve(kTimers);
  for (DWORD c = 0; c < kTimers - dueCount; ++c) {
    far.emplace_back(io, std::chrono::hours(1));
    far.back().async_wait([](const asio::error_code&) {});
  }
  std::vector<asio::steady_timer> due;
  for (DWORD c = 0; c < dueCount; ++c) due.emplace_back(io);
  for (auto _ : state) {
    // The due ones are re-armed, as a repeating timer is.
    const auto now = asio::steady_timer::clock_type::now();
    for (auto& t : due) {
      t.expires_at(now);
      t.async_wait([&calls](const asio::error_code&) { ++calls; });
    }
    io.poll();
  }
  state.counters["calls/tick"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
  for (auto& t : far) t.cancel();
  io.poll();
}

BENCHMARK(Ours_Arm)->Unit(benchmark::kMillisecond);
BENCHMARK(Asio_Arm)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Erase)->Unit(benchmark::kMillisecond);
BENCHMARK(Asio_Erase)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Fire)->Unit(benchmark::kMillisecond);
BENCHMARK(Asio_Fire)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Tick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Asio_Tick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const int rc = nimbic::bench::RunWithRatios(argc, argv,
                                              {
                                                  {"arm", "Ours_Arm", "Asio_Arm"},
                                                  {"erase", "Ours_Erase", "Asio_Erase"},
                                                  {"fire", "Ours_Fire", "Asio_Fire"},
                                                  {"tick_none_due", "Ours_Tick/0", "Asio_Tick/0"},
                                                  {"tick_1pct_due", "Ours_Tick/1", "Asio_Tick/1"},
                                              });
  nimbic::timer::ResetTimerManagerForTesting();
  return rc;
}
