// Long random runs of the shared groups against a model that walks every
// record in group order: which timers a tick finds due, the order of their
// calls, and timers armed and erased by the calls themselves. The clock
// mostly moves by about one tick, sometimes by more than a lap of the due
// buckets, by most of 2^32 ms, or back; erasures compact the groups.
#include <deque>
#include <random>

#include "timer/timer_test_helpers.h"

namespace nimbic::timer::testing {
namespace {

using TimerDueOrderTest = TimerTest;

// What a call does besides being recorded: arm a new timer, erase one.
struct CallAction {
  DWORD cookie;          // the call it belongs to
  DWORD armCookie = 0;   // 0: none
  DWORD armPeriod = 0;
  bool armOnce = false;
  DWORD eraseCookie = 0;  // 0: none
};

constexpr DWORD kPeriods[] = {0, 100, 200, 300, 700, 1000, 1100, 4900, 5000, 9900, 10000, 44900, 45000, 61000, 3600000, 0x80000000u, 0xFFFFFFFFu};

class DueOrderRun {
 public:
  explicit DueOrderRun(std::uint32_t seed) : rng_(seed) {
    cb_.onCall = [this](DWORD cookie) { OnCall(cookie); };
  }
  ~DueOrderRun() { ZTTimer::EraseTimerCallback(&cb_, 0); }

  void Arm(DWORD cookie, DWORD period, bool once) {
    ASSERT_EQ((once ? ZTTimer::SetTimeout : ZTTimer::SetInterval)(period, &cb_, cookie), 1);
    const auto placed = TimerManager()->Find(&cb_, cookie);
    ASSERT_TRUE(placed && placed->group != kDedicatedGroup);
    model_.push_back({cookie, placed->group, placed->period, g_testNow, once});
  }
  void ArmRandom() { Arm(next_cookie_++, Pick(kPeriods), Chance(4)); }
  void EraseRandom() {
    if (model_.empty()) return;
    const DWORD cookie = model_[rng_() % model_.size()].cookie;
    EXPECT_EQ(ZTTimer::EraseTimerCallback(&cb_, cookie), 1);
    std::erase_if(model_, [&](const ModelRecord& r) { return r.cookie == cookie; });
  }

  // Delivers one tick of group g at the current clock and checks its calls.
  void Tick(Group g) {
    const std::uint32_t now = g_testNow;
    std::deque<DWORD> queued;
    std::erase_if(model_, [&](ModelRecord& r) {
      if (r.group != g || now - r.start < r.period) return false;
      r.start = now;
      queued.push_back(r.cookie);
      return r.oneShot;
    });
    // The calls in order, with what each one does to the groups.
    std::vector<DWORD> expected;
    actions_.clear();
    while (!queued.empty()) {
      const DWORD cookie = queued.front();
      queued.pop_front();
      expected.push_back(cookie);
      CallAction a{cookie};
      if (model_.size() < 600 && Chance(16)) {
        a.armCookie = next_cookie_++;
        a.armPeriod = Pick(kPeriods);
        a.armOnce = Chance(2);
      }
      if (Chance(64) && !model_.empty()) {
        a.eraseCookie = model_[rng_() % model_.size()].cookie;
        std::erase_if(model_, [&](const ModelRecord& r) { return r.cookie == a.eraseCookie; });
        std::erase(queued, a.eraseCookie);  // its queued call is skipped
      }
      actions_.push_back(a);
    }
    cb_.calls.clear();
    TimerManager()->OnTimer(g == kFastGroup ? kFastTickId : kSlowTickId);
    ASSERT_EQ(cb_.calls, expected) << "tick at " << now;
    ASSERT_TRUE(actions_.empty());
    calls_ += expected.size();
  }

  std::uint32_t Next() { return rng_(); }
  bool Chance(std::uint32_t oneIn) { return rng_() % oneIn == 0; }
  template <std::size_t N>
  DWORD Pick(const DWORD (&list)[N]) {
    return list[rng_() % N];
  }
  std::size_t armed() const { return model_.size(); }
  std::size_t calls() const { return calls_; }

 private:
  void OnCall(DWORD cookie) {
    ASSERT_FALSE(actions_.empty());
    const CallAction a = actions_.front();
    actions_.pop_front();
    ASSERT_EQ(a.cookie, cookie);
    if (a.armCookie) Arm(a.armCookie, a.armPeriod, a.armOnce);
    if (a.eraseCookie) {
      EXPECT_EQ(ZTTimer::EraseTimerCallback(&cb_, a.eraseCookie), 1);
    }
  }

  std::mt19937 rng_;
  TimerRecorder cb_;
  std::vector<ModelRecord> model_;  // group order within each group
  std::deque<CallAction> actions_;
  DWORD next_cookie_ = 1;
  std::size_t calls_ = 0;
};

TEST_F(TimerDueOrderTest, TicksFollowTheFullWalkInGroupOrder) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    ResetTimerManagerForTesting();
    g_testNow = 0xFFFF0000u + seed * 1000;  // across the wrap of the tick count
    Mgr().StartTicks();
    DueOrderRun run(seed);
    for (int i = 0; i < 400; ++i) run.ArmRandom();
    for (int step = 0; step < 3000 && !HasFatalFailure(); ++step) {
      // Timers armed between ticks, at a clock a little ahead or behind.
      if (run.armed() < 600 && run.Chance(3)) {
        const std::uint32_t saved = g_testNow;
        g_testNow += run.Next() % 200 - 100;
        run.ArmRandom();
        g_testNow = saved;
      }
      if (run.Chance(3)) run.EraseRandom();
      while (run.armed() < 300) run.ArmRandom();
      if (step % 500 == 250) {
        // Erase most of them: the groups compact under filed records.
        for (std::size_t n = run.armed() * 2 / 3; n > 0; --n) run.EraseRandom();
        for (int i = 0; i < 200; ++i) run.ArmRandom();
      }
      std::uint32_t advance = 90 + run.Next() % 21;
      switch (run.Next() % 64) {
        case 0: advance = 70000; break;        // more than a lap of the fast wheel
        case 1: advance = 0x80000000u; break;  // half the tick count
        case 2: advance = 0u - 30; break;      // back by 30 ms
        case 3: advance = 0u - 50000; break;   // back past the fast periods
        case 4: advance = 0; break;
        case 5: advance = 4300000; break;      // more than a lap of the slow wheel
        default: break;
      }
      g_testNow += advance;
      run.Tick(run.Chance(10) ? kSlowGroup : kFastGroup);
    }
    EXPECT_GT(run.calls(), 10000u) << "the run must make calls";
  }
}

}  // namespace
}  // namespace nimbic::timer::testing
