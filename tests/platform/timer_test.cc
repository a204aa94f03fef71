#include <gtest/gtest.h>
#include <nimbic/platform/msgloop.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/clock.h"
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

}  // namespace
}  // namespace nimbic::platform::test
