// What a tick of a shared group costs: once filed, records that are not due
// are not tested one by one again, whatever the periods beside them.
#include "timer/timer_test_helpers.h"

namespace nimbic::timer::testing {
namespace {

using TimerDueCostTest = TimerTest;

TEST_F(TimerDueCostTest, LongPeriodsDoNotMakeEveryTickTestTheWholeGroup) {
  // A minute's timers beside one whose period leaves less than a slow tick
  // to 2^32 ms (a time-out "for ever", say).
  for (const DWORD longPeriod : {0xFFFFFFFFu, 0u - kSlowTickMs}) {
    SCOPED_TRACE(longPeriod);
    ResetTimerManagerForTesting();
    Mgr().StartTicks();
    constexpr DWORD kTimers = 500;
    TimerRecorder cb, forever;
    for (DWORD c = 1; c <= kTimers; ++c) ASSERT_EQ(ZTTimer::SetInterval(60000, &cb, c), 1);
    ASSERT_EQ(ZTTimer::SetTimeout(longPeriod, &forever, 1), 1);
    ASSERT_EQ(Mgr().Find(&forever, 1)->group, kSlowGroup);
    g_testNow += kSlowTickMs;
    Mgr().OnTimer(kSlowTickId);  // files them all
    const std::uint64_t before = Mgr().TestedOneByOne(kSlowGroup);
    constexpr int kTicks = 36;  // three minutes
    for (int t = 0; t < kTicks; ++t) {
      g_testNow += kSlowTickMs;
      Mgr().OnTimer(kSlowTickId);
    }
    EXPECT_EQ(cb.calls.size(), std::size_t{3} * kTimers);
    EXPECT_TRUE(forever.calls.empty());
    EXPECT_LE(Mgr().TestedOneByOne(kSlowGroup) - before, std::uint64_t{2} * kTicks);
    ZTTimer::EraseTimerCallback(&cb, 0);
    ZTTimer::EraseTimerCallback(&forever, 0);
  }
}

}  // namespace
}  // namespace nimbic::timer::testing
