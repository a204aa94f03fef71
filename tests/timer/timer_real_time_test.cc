// Timers on the real clock and the real platform timers, run by the loop.
// Counts are checked within wide bounds only.
#include "platform/clock.h"
#include "timer/timer_test_helpers.h"

namespace nimbic::timer::testing {
namespace {

// Turns off the fixture's test clock, so these tests wait in real time while the loop runs.
class TimerRealTimeTest : public TimerTest {
 protected:
  bool UseTestClock() const override { return false; }
};

// Covers a dedicated, a fast, a one-shot and a slow timer together. Six calls at 150 ms take about
// 900 ms, by which time the 300 ms timeout has run and removed itself.
TEST_F(TimerRealTimeTest, KindsOfTimersFireFromTheLoop) {
  TimerRecorder dedicated, fast, once, slow;
  ASSERT_EQ(ZTTimer::SetInterval(150, &dedicated, 1), 1);
  ASSERT_EQ(ZTTimer::SetInterval(200, &fast, 2), 1);
  ASSERT_EQ(ZTTimer::SetTimeout(300, &once, 3), 1);
  ASSERT_EQ(ZTTimer::SetInterval(5000, &slow, 4), 1);
  const std::uint64_t t0 = platform::GetTickCount64();
  ASSERT_TRUE(Util::MsgLoop::RunUntil([&] { return dedicated.calls.size() >= 6 && fast.calls.size() >= 4; }, 10000));
  const std::uint64_t elapsed = platform::GetTickCount64() - t0;
  // At most one call per period elapsed, and no burst.
  EXPECT_LE(dedicated.calls.size(), elapsed / 150 + 1);
  EXPECT_LE(fast.calls.size(), elapsed / 200 + 1);
  EXPECT_EQ(once.calls, (std::vector<DWORD>{3}));
  EXPECT_FALSE(Mgr().Find(&once, 3));
  EXPECT_EQ(dedicated.calls.front(), 1u);
  EXPECT_EQ(fast.calls.front(), 2u);
  // On a busy machine the wait may last up to 10 seconds, and then the slow timer may rightly have
  // fired.
  if (elapsed < 5000) {
    EXPECT_TRUE(slow.calls.empty());
  }
  // The one-shot timer is left out because nothing of it remains to erase.
  for (TimerRecorder* t : {&dedicated, &fast, &slow}) EXPECT_EQ(ZTTimer::EraseTimerCallback(t, 0), 1);
  const std::size_t after = dedicated.calls.size() + fast.calls.size();
  Util::MsgLoop::RunFor(400);
  EXPECT_EQ(dedicated.calls.size() + fast.calls.size(), after) << "called after erase";
  EXPECT_EQ(Mgr().flags(), kFlagStarted);
}

// Cookie 1 arms cookie 2 at 120 ms, a dedicated timer, and cookie 2 arms cookie 3 at 250 ms in the
// fast group, so both kinds are set from inside a call. The third call arms nothing.
TEST_F(TimerRealTimeTest, TimerSetFromACallbackRuns) {
  TimerRecorder cb;
  int generations = 0;
  cb.onCall = [&](DWORD cookie) {
    if (++generations < 3) {
      EXPECT_EQ(ZTTimer::SetTimeout(cookie % 2 ? 120 : 250, &cb, cookie + 1), 1);
    }
  };
  ASSERT_EQ(ZTTimer::SetTimeout(0, &cb, 1), 1);
  EXPECT_TRUE(Util::MsgLoop::RunUntil([&] { return cb.calls.size() == 3; }, 10000));
  EXPECT_EQ(cb.calls, (std::vector<DWORD>{1, 2, 3}));
  EXPECT_EQ(cb.refs, 0u);
}

}  // namespace
}  // namespace nimbic::timer::testing
