#include <gtest/gtest.h>
#include <nimbic/platform/msgloop.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <tuple>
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

TEST(Timer, KillingTimersOfThePassLeavesTheFdQuiet) {
  // Timer 1's handler kills every timer, among them timer 2, already due in
  // the same pass: nothing is left to do, so a host polling the fd must not
  // see work (nor spin on it), and timer 2 does not fire.
  TimerWindow w;
  int fd = loop::GetFd();
  SetTimer(w.hwnd, 1, 10);
  SetTimer(w.hwnd, 2, 10);
  Sleep(30);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 0), 1);  // due
  w.onTimer[1] = [&] {
    KillTimer(w.hwnd, 1);
    KillTimer(w.hwnd, 2);
  };
  loop::Dispatch();
  for (int i = 0; i < 5; ++i) loop::Dispatch();
  EXPECT_EQ(poll(&p, 1, 0), 0);
  EXPECT_EQ(w.fired, std::vector<UINT_PTR>{1});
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

// The queue against a model that keeps the same rules by brute force:
// earliest due first, ties in order of scheduling, one pending delivery per
// timer, kill and reset cancel it. Many timers share due times.
class TimerModel {
 public:
  void Set(TimerKey key, std::int64_t period, std::int64_t now) { timers_[key] = {period, now + period, ++seq_, 0}; }
  bool Kill(TimerKey key) { return timers_.erase(key) != 0; }
  void KillWindow(HWND hwnd) {
    std::erase_if(timers_, [hwnd](const auto& entry) { return entry.first.hwnd == hwnd; });
  }
  std::optional<std::int64_t> NextDue() const {
    if (!pending_.empty()) return 0;
    std::optional<std::int64_t> next;
    for (const auto& [key, t] : timers_)
      if (!t.token && (!next || t.due < *next)) next = t.due;
    return next;
  }
  void CollectDue(std::int64_t now) {
    for (;;) {
      Entry* first = nullptr;
      TimerKey firstKey{};
      for (auto& [key, t] : timers_)
        if (!t.token && t.due <= now && (!first || std::tie(t.due, t.seq) < std::tie(first->due, first->seq))) {
          first = &t;
          firstKey = key;
        }
      if (!first) return;
      first->token = ++seq_;
      pending_.emplace_back(firstKey, first->token);
    }
  }
  std::optional<TimerKey> TakePending(std::int64_t now) {
    while (!pending_.empty()) {
      auto [key, token] = pending_.front();
      pending_.erase(pending_.begin());
      auto it = timers_.find(key);
      if (it == timers_.end() || it->second.token != token) continue;
      Entry& t = it->second;
      while (t.due <= now) t.due += t.period;
      t.seq = ++seq_;
      t.token = 0;
      return key;
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    std::int64_t period, due;
    std::uint64_t seq;    // order of scheduling
    std::uint64_t token;  // of the pending delivery, 0 = scheduled
  };
  std::map<TimerKey, Entry> timers_;
  std::vector<std::pair<TimerKey, std::uint64_t>> pending_;
  std::uint64_t seq_ = 0;
};

TEST(TimerQueue, MatchesModelUnderRandomUse) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
    TimerQueue q;
    TimerModel m;
    std::int64_t now = 0;
    for (int step = 0; step < 4000; ++step) {
      TimerKey key{HWND(1 + pick(4)), UINT_PTR(pick(24))};
      switch (pick(10)) {
        case 0: case 1: case 2: {
          std::int64_t period = (1 + pick(4)) * 10 * kMs;  // few periods: many equal due times
          q.Set(key, period, now);
          m.Set(key, period, now);
          break;
        }
        case 3:
          ASSERT_EQ(q.Kill(key), m.Kill(key)) << "seed " << seed << " step " << step;
          break;
        case 4:
          if (pick(8) == 0) {
            q.KillWindow(key.hwnd);
            m.KillWindow(key.hwnd);
          }
          break;
        case 5: case 6:
          now += pick(3) * 10 * kMs;
          q.CollectDue(now);
          m.CollectDue(now);
          break;
        default:
          for (int n = 1 + pick(6); n > 0; --n) {
            auto got = q.TakePending(now);
            ASSERT_EQ(got, m.TakePending(now)) << "seed " << seed << " step " << step;
            if (!got) break;
          }
      }
      ASSERT_EQ(q.NextDue(), m.NextDue()) << "seed " << seed << " step " << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Timer, TimerQueueAt,
                         ::testing::Values(std::int64_t{0}, kWrap - 15 * kMs, kWrap, 3 * kWrap + 1,
                                           std::int64_t{1} << 61));

}  // namespace
}  // namespace nimbic::platform::test
