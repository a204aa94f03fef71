#include <gtest/gtest.h>
#include <nimbic/platform/msgloop.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/timer_queue.h"
#include "platform/window.h"

namespace nimbic::platform::test {

using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
HWND CreateHandlerWindow(Handler handler);  // window_test.cc

namespace {

namespace loop = Util::MsgLoop;

// A window that counts WM_TIMER per id and checks the thread they come on.
struct TimerWindow {
  std::vector<UINT_PTR> fired;  // ids in delivery order
  std::map<UINT_PTR, std::function<void()>> onTimer;
  bool offThread = false;
  HWND hwnd;

  TimerWindow() {
    std::uint32_t owner = GetCurrentThreadId();
    hwnd = CreateHandlerWindow([this, owner](HWND, UINT msg, WPARAM id, LPARAM l) -> LRESULT {
      if (msg != WM_TIMER) return 0;
      EXPECT_EQ(l, 0);
      offThread |= GetCurrentThreadId() != owner;
      fired.push_back(id);
      if (auto it = onTimer.find(id); it != onTimer.end()) it->second();
      return 0;
    });
  }
  ~TimerWindow() { DestroyWindow(hwnd); }
  int Count(UINT_PTR id) const { return static_cast<int>(std::count(fired.begin(), fired.end(), id)); }
  bool RunUntilCount(UINT_PTR id, int n) {
    return loop::RunUntil([&] { return Count(id) >= n; }, 5000);
  }
};

TEST(Timer, FiresPeriodicallyWithItsId) {
  TimerWindow w;
  ASSERT_EQ(SetTimer(w.hwnd, 42, 15), 1u);
  EXPECT_TRUE(w.RunUntilCount(42, 3));
  EXPECT_FALSE(w.offThread);
  EXPECT_TRUE(KillTimer(w.hwnd, 42));
}

TEST(Timer, ZeroPeriodStillFires) {
  TimerWindow w;
  ASSERT_EQ(SetTimer(w.hwnd, 0, 0), 1u);  // id 0 is a valid id
  EXPECT_TRUE(w.RunUntilCount(0, 2));
  EXPECT_TRUE(KillTimer(w.hwnd, 0));
}

TEST(Timer, SameIdOnTwoWindowsIsTwoTimers) {
  TimerWindow a, b;
  SetTimer(a.hwnd, 1, 10);
  SetTimer(b.hwnd, 1, 10);
  EXPECT_TRUE(KillTimer(a.hwnd, 1));
  EXPECT_TRUE(b.RunUntilCount(1, 2));
  EXPECT_EQ(a.Count(1), 0);
  KillTimer(b.hwnd, 1);
}

TEST(Timer, SetAgainRestartsThePeriod) {
  TimerWindow w;
  SetTimer(w.hwnd, 1, 10);
  Sleep(30);  // due, but not delivered yet
  SetTimer(w.hwnd, 1, 600000);
  loop::Dispatch();
  EXPECT_EQ(w.Count(1), 0);
  SetTimer(w.hwnd, 1, 10);  // a shorter period takes effect too
  EXPECT_TRUE(w.RunUntilCount(1, 1));
  KillTimer(w.hwnd, 1);
}

TEST(Timer, BlockedLoopGetsOneTimerNotABurst) {
  TimerWindow w;
  SetTimer(w.hwnd, 1, 20);
  PostTask(GetCurrentThreadId(), [] { Sleep(150); });  // holds the loop for ~7 periods
  loop::Dispatch();  // runs the task, then the due timer: once
  EXPECT_EQ(w.Count(1), 1);
  EXPECT_TRUE(w.RunUntilCount(1, 2));  // and it keeps running
  KillTimer(w.hwnd, 1);
}

// Timer 1 and 2 are due in the same pass; 1's handler acts on 2 before 2
// is delivered.
struct PendingCase {
  const char* name;
  void (*act)(HWND);
  bool secondFires;
};

class PendingTimer : public ::testing::TestWithParam<PendingCase> {};

TEST_P(PendingTimer, ActionOnUndeliveredTimer) {
  TimerWindow w;
  SetTimer(w.hwnd, 1, 10);
  SetTimer(w.hwnd, 2, 10);
  Sleep(30);
  w.onTimer[1] = [&] { GetParam().act(w.hwnd); };
  loop::Dispatch();
  EXPECT_EQ(w.Count(1), 1);
  EXPECT_EQ(w.Count(2), GetParam().secondFires ? 1 : 0);
  KillTimer(w.hwnd, 1);
  KillTimer(w.hwnd, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Timer, PendingTimer,
    ::testing::Values(PendingCase{"Untouched", [](HWND) {}, true},
                      PendingCase{"Killed", [](HWND h) { KillTimer(h, 2); }, false},
                      PendingCase{"Reset", [](HWND h) { SetTimer(h, 2, 600000); }, false},
                      PendingCase{"WindowDestroyed", [](HWND h) { DestroyWindow(h); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Timer, KillStopsIt) {
  TimerWindow w;
  SetTimer(w.hwnd, 3, 10);
  EXPECT_TRUE(w.RunUntilCount(3, 1));
  EXPECT_TRUE(KillTimer(w.hwnd, 3));
  EXPECT_FALSE(KillTimer(w.hwnd, 3));
  EXPECT_FALSE(KillTimer(w.hwnd, 4));
  int before = w.Count(3);
  loop::RunFor(60);
  EXPECT_EQ(w.Count(3), before);
}

TEST(Timer, KillFromInsideItsOwnTimer) {
  TimerWindow w;
  SetTimer(w.hwnd, 5, 10);
  bool killed = false;
  w.onTimer[5] = [&] { killed = KillTimer(w.hwnd, 5); };
  EXPECT_TRUE(w.RunUntilCount(5, 1));
  EXPECT_TRUE(killed);
  loop::RunFor(60);
  EXPECT_EQ(w.Count(5), 1);
}

TEST(Timer, DestroyWindowStopsItsTimers) {
  std::vector<UINT_PTR> fired;
  HWND hwnd = CreateHandlerWindow([&](HWND, UINT msg, WPARAM id, LPARAM) -> LRESULT {
    if (msg == WM_TIMER) fired.push_back(id);
    if (msg == WM_DESTROY) SetTimer(hwnd, 9, 10);  // set while dying: goes too
    return 0;
  });
  SetTimer(hwnd, 1, 10);
  SetTimer(hwnd, 2, 10);
  Sleep(30);
  ASSERT_TRUE(DestroyWindow(hwnd));
  loop::RunFor(60);
  EXPECT_TRUE(fired.empty());
}

TEST(Timer, NestedLoopGetsTimersOfTheSamePass) {
  // Timer 1's handler waits in a nested loop for timer 2, which became due
  // in the same pass, and for its own next period.
  TimerWindow w;
  SetTimer(w.hwnd, 1, 10);
  SetTimer(w.hwnd, 2, 10);
  Sleep(30);
  bool signalled = false, gotBoth = false, nested = false;
  w.onTimer[1] = [&] {
    if (std::exchange(nested, true)) return;
    pollfd p{loop::GetFd(), POLLIN, 0};
    signalled = poll(&p, 1, 0) == 1;
    gotBoth = loop::RunUntil([&] { return w.Count(2) >= 1 && w.Count(1) >= 2; }, 5000);
  };
  loop::Dispatch();
  EXPECT_TRUE(signalled);
  EXPECT_TRUE(gotBoth);
  KillTimer(w.hwnd, 1);
  KillTimer(w.hwnd, 2);
}

TEST(Timer, LongPeriodsDoNotFireEarly) {
  // Periods up to 0xFFFFFFFF ms are clamped, never wrapped to a short one.
  TimerWindow w;
  for (UINT period : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) ASSERT_EQ(SetTimer(w.hwnd, period & 7, period), 1u);
  loop::RunFor(30);
  EXPECT_TRUE(w.fired.empty());
  for (UINT_PTR id : {7u, 0u}) EXPECT_TRUE(KillTimer(w.hwnd, id));
}

// The queue on a synthetic clock. Start times sit where a 32-bit millisecond
// tick count would wrap (2^32 ms) and beyond, which a 64-bit base must not notice.
constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kWrap = (std::int64_t{1} << 32) * kMs;

class TimerQueueAt : public ::testing::TestWithParam<std::int64_t> {
 protected:
  std::int64_t t0 = GetParam();
  TimerQueue q;
  // Collects at `now` and takes every pending timer.
  std::vector<UINT_PTR> Fire(std::int64_t now) {
    std::vector<UINT_PTR> ids;
    q.CollectDue(now);
    while (auto key = q.TakePending(now)) ids.push_back(key->id);
    return ids;
  }
};

TEST_P(TimerQueueAt, PeriodicAcrossTheWrap) {
  q.Set({1, 7}, 10 * kMs, t0);
  EXPECT_EQ(q.NextDue(), t0 + 10 * kMs);
  EXPECT_TRUE(Fire(t0 + 9 * kMs).empty());
  EXPECT_EQ(Fire(t0 + 10 * kMs), std::vector<UINT_PTR>{7});
  EXPECT_EQ(q.NextDue(), t0 + 20 * kMs);
  // Late by 5.5 periods: one delivery, the next one stays on the grid.
  EXPECT_EQ(Fire(t0 + 75 * kMs), std::vector<UINT_PTR>{7});
  EXPECT_EQ(q.NextDue(), t0 + 80 * kMs);
}

TEST_P(TimerQueueAt, OrderAndPendingState) {
  q.Set({1, 2}, 20 * kMs, t0);
  q.Set({1, 1}, 10 * kMs, t0);
  q.Set({2, 1}, 20 * kMs, t0);
  q.CollectDue(t0 + 30 * kMs);
  EXPECT_EQ(q.NextDue(), 0);  // due at once while deliveries are pending
  auto first = q.TakePending(t0 + 30 * kMs);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (TimerKey{1, 1}));  // earliest due first, then in order of setting
  q.Set({1, 2}, 50 * kMs, t0 + 30 * kMs);  // re-set: its pending delivery goes
  EXPECT_TRUE(q.Kill({2, 1}));             // killed: its pending delivery goes
  EXPECT_FALSE(q.TakePending(t0 + 30 * kMs));
  EXPECT_EQ(q.NextDue(), t0 + 40 * kMs);
  q.KillWindow(1);
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.NextDue(), std::nullopt);
}

TEST_P(TimerQueueAt, LongestPeriodKeepsItsDueTime) {
  const std::int64_t longest = std::int64_t{0x7FFFFFFF} * kMs;
  q.Set({1, 1}, longest, t0);
  EXPECT_EQ(q.NextDue(), t0 + longest);
  EXPECT_TRUE(Fire(t0 + longest - 1).empty());
  EXPECT_EQ(Fire(t0 + longest).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Timer, TimerQueueAt,
                         ::testing::Values(std::int64_t{0}, kWrap - 15 * kMs, kWrap, 3 * kWrap + 1,
                                           std::int64_t{1} << 61));

}  // namespace
}  // namespace nimbic::platform::test
