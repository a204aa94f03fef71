// How often repeating timers of 100, 150, 1000 and 5000 ms fire in 20 s on
// the real loop, first with the loop idle, then with the loop busy (a posted
// task burns 30 ms of CPU and posts itself again), and how late the fires
// are against the ideal schedule (arming + n * period).
#include <cstdint>
#include <cstdio>
#include <vector>

#include <nimbic/platform/msgloop.h>
#include <nimbic/timer/zt_timer.h>

#include "platform/clock.h"
#include "platform/window.h"
#include "timer/timer_detail.h"

namespace {

namespace pf = nimbic::platform;

constexpr std::uint32_t kRunMs = 20000;
constexpr DWORD kPeriods[] = {100, 150, 1000, 5000};

struct Fires final : IZTTimerCallback {
  std::vector<std::int64_t> at;
  ULONG refs = 0;
  HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT OnTimer(DWORD) override {
    at.push_back(pf::MonotonicNs());
    return S_OK;
  }
};

bool g_busy = false;

void Burn() {
  if (!g_busy) return;
  const std::int64_t until = pf::MonotonicNs() + 30'000'000;
  while (pf::MonotonicNs() < until) {
  }
  pf::PostTask(pf::GetCurrentThreadId(), &Burn);
}

void RunPhase(const char* name, bool busy) {
  nimbic::timer::ResetTimerManagerForTesting();
  // Get past the start message first, so every timer counts from its arming.
  Fires starter;
  ZTTimer::SetTimeout(1000, &starter, 1);
  Util::MsgLoop::RunUntil([] { return nimbic::timer::TimerManager()->flags() & nimbic::timer::kFlagStarted; }, 5000);
  ZTTimer::EraseTimerCallback(&starter, 0);

  Fires fires[std::size(kPeriods)];
  const std::int64_t t0 = pf::MonotonicNs();
  for (std::size_t i = 0; i < std::size(kPeriods); ++i) ZTTimer::SetInterval(kPeriods[i], &fires[i], 1);
  g_busy = busy;
  if (busy) pf::PostTask(pf::GetCurrentThreadId(), &Burn);
  Util::MsgLoop::RunFor(kRunMs);
  g_busy = false;
  for (Fires& f : fires) ZTTimer::EraseTimerCallback(&f, 0);
  Util::MsgLoop::RunFor(50);  // lets the last burn finish

  std::printf("%s loop, %u ms:\n", name, kRunMs);
  for (std::size_t i = 0; i < std::size(kPeriods); ++i) {
    const double ideal = static_cast<double>(kRunMs) / kPeriods[i];
    double maxLate = 0, meanInterval = 0;
    const std::vector<std::int64_t>& at = fires[i].at;
    for (std::size_t n = 0; n < at.size(); ++n) {
      const double late = static_cast<double>(at[n] - t0) / 1e6 - static_cast<double>(n + 1) * kPeriods[i];
      if (late > maxLate) maxLate = late;
    }
    if (at.size() > 1) meanInterval = static_cast<double>(at.back() - at.front()) / 1e6 / static_cast<double>(at.size() - 1);
    std::printf("  %5u ms: %4zu fires (ideal %6.1f, %5.1f%%), mean interval %7.1f ms, max lateness %7.1f ms\n",
                kPeriods[i], at.size(), ideal, 100.0 * static_cast<double>(at.size()) / ideal, meanInterval, maxLate);
  }
}

}  // namespace

int main() {
  RunPhase("idle", false);
  RunPhase("busy", true);
  nimbic::timer::ResetTimerManagerForTesting();
  return 0;
}
