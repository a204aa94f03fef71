// The timer manager next to asio's steady_timer on one io_context, with the
// same work: arming 100,000 timers, erasing them, firing 100,000 due timers,
// and one tick among 100,000 armed timers of which none or 1% are due. Ours
// runs on the test clock. Arming, erasing, firing and the 1% tick deliver
// ticks straight to the manager, so only its own work is timed; the
// none-due tick goes through each side's real loop (see there). Prints one
// ratio line per pair at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <nimbic/platform/msgloop.h>
#include <nimbic/timer/zt_timer.h>

#include "platform/window.h"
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

// One tick among 100,000 repeating timers.
//
// None due, both through their real loop: ours posts the fast tick's
// WM_TIMER to the timer window and runs one pass of the thread's loop, which
// delivers it through the window procedure to the manager (the test clock
// stands still, so nothing is due); asio runs poll(). Each side pays its
// loop's wake-up and system calls.
//
// 1% due: ours delivers the tick straight to the manager on the test clock;
// asio re-arms its due timers and polls, as its timer queue runs handlers
// only from the loop (poll's one system call is well under 1% of the tick). 99 cohorts of 9900 ms timers are
// armed 100 ms apart and the clock then stands at the last cohort's start,
// so that tick j finds exactly cohort (j - 1) mod 99 due, about 1,010 calls;
// every tick's calls are checked against its cohort.
constexpr DWORD kCohorts = 99;
constexpr DWORD kCohortStepMs = 100;

void Ours_TickNoneDue(benchmark::State& state) {
  CTimerDetail& mgr = FreshManager();
  Counter cb;
  for (DWORD c = 1; c <= kTimers; ++c) mgr.AddTimer(44900, &cb, c, false);
  Util::MsgLoop::Dispatch();  // the start message and whatever else is queued
  const nimbic::platform::HWND window = mgr.window();
  for (auto _ : state) {
    nimbic::platform::PostMessage(window, nimbic::platform::WM_TIMER, kFastTickId, 0);
    Util::MsgLoop::Dispatch();
  }
  if (cb.calls != 0) state.SkipWithError("a timer was due");
  mgr.EraseTimer(&cb, 0);
}

void Asio_TickNoneDue(benchmark::State& state) {
  asio::io_context io;
  std::vector<asio::steady_timer> far;
  far.reserve(kTimers);
  for (DWORD c = 0; c < kTimers; ++c) {
    far.emplace_back(io, std::chrono::hours(1));
    far.back().async_wait([](const asio::error_code&) {});
  }
  for (auto _ : state) io.poll();
  for (auto& t : far) t.cancel();
  io.poll();
}

void Ours_TickSomeDue(benchmark::State& state) {
  CTimerDetail& mgr = FreshManager();
  Counter cb;
  std::vector<std::uint64_t> cohortSize(kCohorts, 0);
  const std::uint32_t base = g_now;
  for (DWORD c = 1; c <= kTimers; ++c) {
    g_now = base + (c % kCohorts) * kCohortStepMs;
    mgr.AddTimer(kCohorts * kCohortStepMs, &cb, c, false);
    ++cohortSize[c % kCohorts];
  }
  // Cohort k is due at base + k * 100 + 9900; the first tick finds cohort 0.
  g_now = base + (kCohorts - 1) * kCohortStepMs;
  std::uint64_t minCalls = ~std::uint64_t{0}, maxCalls = 0, wrongTicks = 0;
  DWORD cohort = 0;
  for (auto _ : state) {
    g_now += kCohortStepMs;
    const std::uint64_t before = cb.calls;
    mgr.OnTimer(kFastTickId);
    const std::uint64_t calls = cb.calls - before;
    minCalls = std::min(minCalls, calls);
    maxCalls = std::max(maxCalls, calls);
    if (calls != cohortSize[cohort]) ++wrongTicks;
    cohort = cohort + 1 == kCohorts ? 0 : cohort + 1;
  }
  state.counters["calls/tick min"] = static_cast<double>(minCalls);
  state.counters["calls/tick max"] = static_cast<double>(maxCalls);
  if (wrongTicks != 0) state.SkipWithError("a tick did not find exactly its cohort due");
  mgr.EraseTimer(&cb, 0);
}

void Asio_TickSomeDue(benchmark::State& state) {
  constexpr DWORD kDue = kTimers / kCohorts;
  asio::io_context io;
  std::uint64_t calls = 0;
  std::vector<asio::steady_timer> far;
  far.reserve(kTimers - kDue);
  for (DWORD c = 0; c < kTimers - kDue; ++c) {
    far.emplace_back(io, std::chrono::hours(1));
    far.back().async_wait([](const asio::error_code&) {});
  }
  std::vector<asio::steady_timer> due;
  for (DWORD c = 0; c < kDue; ++c) due.emplace_back(io);
  std::uint64_t minCalls = ~std::uint64_t{0}, maxCalls = 0;
  for (auto _ : state) {
    // The due ones are re-armed, as a repeating timer is.
    const auto now = asio::steady_timer::clock_type::now();
    for (auto& t : due) {
      t.expires_at(now);
      t.async_wait([&calls](const asio::error_code&) { ++calls; });
    }
    const std::uint64_t before = calls;
    io.poll();
    minCalls = std::min(minCalls, calls - before);
    maxCalls = std::max(maxCalls, calls - before);
  }
  state.counters["calls/tick min"] = static_cast<double>(minCalls);
  state.counters["calls/tick max"] = static_cast<double>(maxCalls);
  if (minCalls != kDue || maxCalls != kDue) state.SkipWithError("a poll did not run every due timer");
  for (auto& t : far) t.cancel();
  io.poll();
}

BENCHMARK(Ours_Arm)->Unit(benchmark::kMillisecond);
BENCHMARK(Asio_Arm)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Erase)->Unit(benchmark::kMillisecond);
BENCHMARK(Asio_Erase)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Fire)->Unit(benchmark::kMillisecond);
BENCHMARK(Asio_Fire)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_TickNoneDue)->Unit(benchmark::kMicrosecond);
BENCHMARK(Asio_TickNoneDue)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_TickSomeDue)->Unit(benchmark::kMicrosecond);
BENCHMARK(Asio_TickSomeDue)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const int rc = nimbic::bench::RunWithRatios(argc, argv,
                                              {
                                                  {"arm", "Ours_Arm", "Asio_Arm"},
                                                  {"erase", "Ours_Erase", "Asio_Erase"},
                                                  {"fire", "Ours_Fire", "Asio_Fire"},
                                                  {"tick_none_due_via_loop", "Ours_TickNoneDue", "Asio_TickNoneDue"},
                                                  {"tick_1pct_due", "Ours_TickSomeDue", "Asio_TickSomeDue"},
                                              });
  nimbic::timer::ResetTimerManagerForTesting();
  return rc;
}
