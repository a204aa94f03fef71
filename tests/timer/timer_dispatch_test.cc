// Due calls on the shared ticks and dedicated timers, driven by the test
// clock and by delivering timer messages directly.
#include "timer/timer_test_helpers.h"

namespace nimbic::timer::testing {
namespace {

using TimerDispatchTest = TimerTest;

void CountNothing(void*) {}

TEST_F(TimerDispatchTest, RepeatingTimerIsDueOnTheFirstTickPastItsPeriod) {
  TimerRecorder cb;
  ASSERT_EQ(ZTTimer::SetInterval(1000, &cb, 3), 1);
  Start();  // counts from here
  const std::uint32_t t0 = g_testNow;
  // Ticks at 100 ms steps; the wrap of the tick count lies between them.
  struct Step {
    std::uint32_t at;
    std::size_t calls;
  } const steps[] = {{900, 0}, {999, 0}, {1000, 1}, {1100, 1}, {1999, 1}, {2050, 2}, {3049, 2}, {3050, 3}};
  for (const Step& s : steps) {
    g_testNow = t0 + 0x80000000u + s.at;  // far past the wrap
    g_testNow -= 0x80000000u;
    Mgr().OnTimer(kFastTickId);
    EXPECT_EQ(cb.calls.size(), s.calls) << s.at;
  }
  Mgr().OnTimer(kSlowTickId);  // the other group's tick does not touch it
  EXPECT_EQ(cb.calls.size(), 3u);
  EXPECT_EQ(cb.calls.back(), 3u);
  EXPECT_EQ(ZTTimer::EraseTimerCallback(&cb, 3), 1);
}

TEST_F(TimerDispatchTest, TimersArmedBetweenTicksAreDueOnTime) {
  TimerRecorder a, b, c;
  Mgr().StartTicks();
  const std::uint32_t t0 = g_testNow;
  struct Step {
    std::uint32_t at;
    TimerRecorder* arm;  // armed at this time instead of a tick
    DWORD period;
    std::size_t a, b, c;  // calls so far
  } const steps[] = {
      {0, &a, 1000, 0, 0, 0},  {100, nullptr, 0, 0, 0, 0}, {150, &b, 200, 0, 0, 0},
      {300, nullptr, 0, 0, 0, 0}, {350, nullptr, 0, 0, 1, 0}, {360, &c, 4000, 0, 1, 0},
      {550, nullptr, 0, 0, 2, 0}, {999, nullptr, 0, 0, 3, 0}, {1000, nullptr, 0, 1, 3, 0},
      {4359, nullptr, 0, 2, 4, 0}, {4360, nullptr, 0, 2, 4, 1},
  };
  for (const Step& s : steps) {
    g_testNow = t0 + s.at;
    if (s.arm) {
      ASSERT_EQ(ZTTimer::SetInterval(s.period, s.arm, 1), 1);
    } else {
      Mgr().OnTimer(kFastTickId);
    }
    EXPECT_EQ(a.calls.size(), s.a) << s.at;
    EXPECT_EQ(b.calls.size(), s.b) << s.at;
    EXPECT_EQ(c.calls.size(), s.c) << s.at;
  }
  for (TimerRecorder* t : {&a, &b, &c}) ZTTimer::EraseTimerCallback(t, 0);
}

TEST_F(TimerDispatchTest, DueTestSurvivesTheTickWrap) {
  g_testNow = 0xFFFFFF00;
  TimerRecorder cb;
  Mgr().StartTicks();
  ASSERT_EQ(ZTTimer::SetTimeout(500, &cb, 1), 1);
  g_testNow = 0xFFFFFF00 + 499;  // wraps to 0x1F3
  Mgr().OnTimer(kFastTickId);
  EXPECT_TRUE(cb.calls.empty());
  g_testNow += 1;
  Mgr().OnTimer(kFastTickId);
  EXPECT_EQ(cb.calls.size(), 1u);
}

TEST_F(TimerDispatchTest, SharedTimersCountFromTheStartMessage) {
  TimerRecorder shared, dedicated;
  ASSERT_EQ(ZTTimer::SetTimeout(1000, &shared, 1), 1);
  ASSERT_EQ(ZTTimer::SetInterval(150, &dedicated, 1), 1);
  EXPECT_EQ(Mgr().flags() & (kFlagStarted | kFlagFastTick), 0u);
  g_testNow += 5000;  // the loop gets going late
  Start();
  EXPECT_EQ(Mgr().flags() & (kFlagFastTick | kFlagSlowTick), kFlagFastTick);
  Mgr().OnTimer(kFastTickId);
  EXPECT_TRUE(shared.calls.empty()) << "counted from arming instead of the start message";
  g_testNow += 1000;
  Mgr().OnTimer(kFastTickId);
  EXPECT_EQ(shared.calls.size(), 1u);
  EXPECT_EQ(Mgr().GroupSize(kFastGroup), 0u);
  // The fast tick runs until the next add or erase re-evaluates it, even an
  // erase that matches nothing.
  EXPECT_TRUE(Mgr().flags() & kFlagFastTick);
  TimerRecorder unknown;
  EXPECT_EQ(ZTTimer::EraseTimerCallback(&unknown, 0), 0);
  EXPECT_FALSE(Mgr().flags() & kFlagFastTick);
  EXPECT_FALSE(platform::KillTimer(Mgr().window(), kFastTickId)) << "the platform tick is stopped too";
  EXPECT_TRUE(platform::KillTimer(Mgr().window(), Mgr().Find(&dedicated, 1)->period)) << "the dedicated timer runs";
  ZTTimer::EraseTimerCallback(&dedicated, 0);
  // A slow timer starts the slow tick at once now.
  ASSERT_EQ(ZTTimer::SetInterval(5000, &shared, 2), 1);
  EXPECT_TRUE(Mgr().flags() & kFlagSlowTick);
  ZTTimer::EraseTimerCallback(&shared, 0);
  EXPECT_EQ(Mgr().flags(), kFlagStarted);
}

TEST_F(TimerDispatchTest, OneShotIsGoneBeforeItsCall) {
  for (DWORD period : {150u, 1000u}) {
    SCOPED_TRACE(period);
    TimerRecorder cb;
    Mgr().StartTicks();
    ASSERT_EQ(ZTTimer::SetTimeout(period, &cb, 4), 1);
    const UINT id = period == 150 ? Mgr().Find(&cb, 4)->period : kFastTickId;
    int rearmed = -1;
    cb.onCall = [&](DWORD cookie) {
      EXPECT_FALSE(Mgr().Find(&cb, 4));
      EXPECT_FALSE(Mgr().DedicatedIdInUse(0)) << "id freed before the call";
      if (rearmed < 0) rearmed = ZTTimer::SetTimeout(period, &cb, cookie);
    };
    g_testNow += period;
    Mgr().OnTimer(id);
    EXPECT_EQ(rearmed, 1);
    EXPECT_EQ(cb.calls.size(), 1u);
    EXPECT_TRUE(Mgr().Find(&cb, 4));
    EXPECT_EQ(cb.refs, 1u);
    ZTTimer::EraseTimerCallback(&cb, 0);
    EXPECT_EQ(cb.refs, 0u);
  }
}

TEST_F(TimerDispatchTest, TimerErasedWhileQueuedIsNotCalled) {
  TimerRecorder first, second, third;
  Mgr().StartTicks();
  ASSERT_EQ(ZTTimer::SetInterval(200, &first, 1), 1);
  ASSERT_EQ(ZTTimer::SetTimeout(200, &second, 1), 1);
  ASSERT_EQ(ZTTimer::SetInterval(200, &third, 1), 1);
  ASSERT_EQ(ZTTimer::SetInterval(300, &third, 2), 1);
  int eraseSecond = -1, eraseThird = -1;
  first.onCall = [&](DWORD) {
    EXPECT_EQ(Mgr().PendingCount(), 2u);
    eraseSecond = ZTTimer::EraseTimerCallback(&second, 1);  // only queued: 0
    eraseThird = ZTTimer::EraseTimerCallback(&third, 1);    // armed too: 1
  };
  g_testNow += 200;
  Mgr().OnTimer(kFastTickId);
  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_TRUE(second.calls.empty());
  EXPECT_TRUE(third.calls.empty());
  EXPECT_EQ(eraseSecond, 0);
  EXPECT_EQ(eraseThird, 1);
  EXPECT_EQ(Mgr().PendingCount(), 0u);
  EXPECT_EQ(second.refs, 0u);
  EXPECT_EQ(third.refs, 1u);  // the 300 ms one
  ZTTimer::EraseTimerCallback(&first, 0);
  ZTTimer::EraseTimerCallback(&third, 0);
}

TEST_F(TimerDispatchTest, NestedTimerMessageDrainsTheQueueInOrder) {
  TimerRecorder a, b, c;
  std::vector<char> order;
  Mgr().StartTicks();
  for (TimerRecorder* t : {&a, &b, &c}) ASSERT_EQ(ZTTimer::SetInterval(200, t, 1), 1);
  a.onCall = [&](DWORD) {
    order.push_back('a');
    if (order.size() == 1) Mgr().OnTimer(kSlowTickId);  // what a nested loop would deliver
  };
  b.onCall = [&](DWORD) { order.push_back('b'); };
  c.onCall = [&](DWORD) { order.push_back('c'); };
  g_testNow += 200;
  Mgr().OnTimer(kFastTickId);
  EXPECT_EQ(std::string(order.begin(), order.end()), "abc");
  EXPECT_EQ(Mgr().PendingCount(), 0u);
  for (TimerRecorder* t : {&a, &b, &c}) ZTTimer::EraseTimerCallback(t, 0);
}

// A message whose first drain runs calls left over from an interrupted one:
// what those calls arm is not due in the same message.
TEST_F(TimerDispatchTest, TimerArmedByALeftoverCallIsNotDueAtOnce) {
  TimerRecorder a, b, d, e;
  Mgr().StartTicks();
  ASSERT_EQ(ZTTimer::SetInterval(200, &a, 1), 1);
  ASSERT_EQ(ZTTimer::SetInterval(200, &b, 1), 1);
  ASSERT_EQ(ZTTimer::SetInterval(100, &e, 1), 1);  // due at the nested tick, so the group is walked
  a.onCall = [&](DWORD) {
    if (a.calls.size() > 1) return;
    g_testNow += 100;
    Mgr().OnTimer(kFastTickId);  // b is still queued
  };
  b.onCall = [&](DWORD) {
    if (b.calls.size() > 1) return;
    g_testNow += 1;  // the clock moves on while b runs
    ASSERT_EQ(ZTTimer::SetInterval(1000, &d, 1), 1);
  };
  g_testNow += 200;
  Mgr().OnTimer(kFastTickId);
  EXPECT_EQ(b.calls.size(), 1u);
  EXPECT_TRUE(d.calls.empty());
  EXPECT_EQ(e.calls.size(), 2u);
  g_testNow += 999;
  Mgr().OnTimer(kFastTickId);
  EXPECT_TRUE(d.calls.empty());
  g_testNow += 1;
  Mgr().OnTimer(kFastTickId);
  EXPECT_EQ(d.calls.size(), 1u);
  for (TimerRecorder* t : {&a, &b, &d, &e}) ZTTimer::EraseTimerCallback(t, 0);
}

// A leftover call erases a dedicated timer whose expiry is being handled and
// arms another that takes the same id: the expiry is not the new timer's.
TEST_F(TimerDispatchTest, DedicatedIdTakenAgainByALeftoverCallIsNotDueAtOnce) {
  TimerRecorder a, b, x, y;
  Mgr().StartTicks();
  ASSERT_EQ(ZTTimer::SetInterval(200, &a, 1), 1);
  ASSERT_EQ(ZTTimer::SetInterval(200, &b, 1), 1);
  ASSERT_EQ(ZTTimer::SetInterval(150, &x, 1), 1);
  ASSERT_EQ(Mgr().Find(&x, 1)->period, 0u);
  a.onCall = [&](DWORD) {
    if (a.calls.size() == 1) Mgr().OnTimer(0);  // x's expiry, with b still queued
  };
  b.onCall = [&](DWORD) {
    ASSERT_EQ(ZTTimer::EraseTimerCallback(&x, 0), 1);
    ASSERT_EQ(ZTTimer::SetInterval(150, &y, 1), 1);
    ASSERT_EQ(Mgr().Find(&y, 1)->period, 0u);
  };
  g_testNow += 200;
  Mgr().OnTimer(kFastTickId);
  EXPECT_EQ(b.calls.size(), 1u);
  EXPECT_TRUE(x.calls.empty());
  EXPECT_TRUE(y.calls.empty());
  Mgr().OnTimer(0);  // y's own expiry
  EXPECT_EQ(y.calls.size(), 1u);
  for (TimerRecorder* t : {&a, &b, &y}) ZTTimer::EraseTimerCallback(t, 0);
}

TEST_F(TimerDispatchTest, TimerMessagesNestedTwoDeepCallNothingTwice) {
  // The outer tick calls a, a's nested loop gets a tick that calls b, and
  // b's nested loop gets a later tick that makes both due again. The middle
  // tick must not then walk the group with its older time.
  TimerRecorder a, b;
  Mgr().StartTicks();
  ASSERT_EQ(ZTTimer::SetInterval(200, &a, 1), 1);
  ASSERT_EQ(ZTTimer::SetInterval(200, &b, 1), 1);
  a.onCall = [&](DWORD) {
    if (a.calls.size() > 1) return;
    g_testNow += 100;
    Mgr().OnTimer(kFastTickId);
  };
  b.onCall = [&](DWORD) {
    if (b.calls.size() > 1) return;
    g_testNow += 200;
    Mgr().OnTimer(kFastTickId);
  };
  g_testNow += 200;
  Mgr().OnTimer(kFastTickId);
  EXPECT_EQ(a.calls.size(), 2u);
  EXPECT_EQ(b.calls.size(), 2u);
  EXPECT_EQ(Mgr().PendingCount(), 0u);
  ZTTimer::EraseTimerCallback(&a, 0);
  ZTTimer::EraseTimerCallback(&b, 0);
}

TEST_F(TimerDispatchTest, NestedLoopInsideACallKeepsOrder) {
  TimerRecorder a, b, c;
  for (TimerRecorder* t : {&a, &b, &c}) ASSERT_EQ(ZTTimer::SetTimeout(200, t, 1), 1);
  Start();
  ASSERT_TRUE(Mgr().flags() & kFlagFastTick);
  bool nestedDone = false;
  a.onCall = [&](DWORD) {
    // The running fast tick's next message arrives in here.
    nestedDone = Util::MsgLoop::RunUntil([&] { return c.calls.size() == 1; }, 5000);
  };
  g_testNow += 200;
  Mgr().OnTimer(kFastTickId);
  EXPECT_TRUE(nestedDone);
  EXPECT_EQ(a.calls.size(), 1u);
  EXPECT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(c.calls.size(), 1u);
  EXPECT_EQ(a.refs + b.refs + c.refs, 0u);
}

TEST_F(TimerDispatchTest, DeadCallbacksAreSkippedAndRemoved) {
  struct Case {
    const char* name;
    DWORD period;
    bool oneShot;
  } const cases[] = {{"dedicated", 150, false}, {"dedicated one-shot", 150, true}, {"fast", 1000, false}, {"slow", 5000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OtherTimer::calls = 0;
    Changeling<TimerRecorder> cb;
    Mgr().StartTicks();
    ASSERT_EQ((c.oneShot ? ZTTimer::SetTimeout : ZTTimer::SetInterval)(c.period, cb.object(), 2), 1);
    auto placed = Mgr().Find(cb.object(), 2);
    const UINT id = placed->group == kDedicatedGroup ? placed->period : placed->group == kFastGroup ? kFastTickId : kSlowTickId;
    cb.ChangeTo<OtherTimer>();
    g_testNow += c.period;
    Mgr().OnTimer(id);
    EXPECT_EQ(OtherTimer::calls, 0);
    EXPECT_FALSE(Mgr().Find(cb.object(), 2));
    EXPECT_EQ(cb.object()->refs, 0u);
    EXPECT_FALSE(Mgr().DedicatedIdInUse(0));
  }
}

TEST_F(TimerDispatchTest, QueuedCallOfAnObjectThatDiedMeanwhileIsSkipped) {
  TimerRecorder first;
  Changeling<TimerRecorder> second;
  OtherTimer::calls = 0;
  Mgr().StartTicks();
  ASSERT_EQ(ZTTimer::SetInterval(200, &first, 1), 1);
  ASSERT_EQ(ZTTimer::SetTimeout(200, second.object(), 1), 1);
  first.onCall = [&](DWORD) { second.ChangeTo<OtherTimer>(); };
  g_testNow += 200;
  Mgr().OnTimer(kFastTickId);
  EXPECT_EQ(OtherTimer::calls, 0);
  EXPECT_EQ(second.object()->refs, 0u);
  ZTTimer::EraseTimerCallback(&first, 0);
}

TEST_F(TimerDispatchTest, StrayDedicatedExpiryCallsNothing) {
  TimerRecorder cb;
  ASSERT_EQ(ZTTimer::SetInterval(150, &cb, 1), 1);  // id 0
  const platform::HWND window = Mgr().window();
  platform::SetTimer(window, 7, 1000);
  EXPECT_EQ(Mgr().OnTimer(7), 0);  // id 7 is not in use: its timer is stopped
  EXPECT_FALSE(platform::KillTimer(window, 7));
  EXPECT_EQ(Mgr().OnTimer(1026), 0);                // not an id of the manager
  EXPECT_TRUE(cb.calls.empty());
  Mgr().OnTimer(0);
  EXPECT_EQ(cb.calls.size(), 1u);
  ZTTimer::EraseTimerCallback(&cb, 0);
  EXPECT_FALSE(platform::KillTimer(window, 0)) << "erase stops the platform timer";
  Mgr().OnTimer(0);  // now stray as well
  EXPECT_EQ(cb.calls.size(), 1u);
}

TEST_F(TimerDispatchTest, DestroyingTheManagerReleasesEverything) {
  TimerRecorder t;
  IdleRecorder i;
  AsyncRecorder a;
  Mgr().StartTicks();
  ASSERT_EQ(ZTTimer::SetInterval(150, &t, 1), 1);
  ASSERT_EQ(ZTTimer::SetInterval(1000, &t, 2), 1);
  ASSERT_EQ(ZTTimer::SetTimeout(5000, &t, 3), 1);
  ASSERT_EQ(ZTTimer::SetIdleCallback(&i, 1), 1);
  ASSERT_EQ(ZTTimer::SetAsyncCallback(&a, 1), 1);
  const platform::HWND window = Mgr().window();
  ResetTimerManagerForTesting();
  EXPECT_EQ(t.refs + i.refs + a.refs, 0u);
  EXPECT_FALSE(platform::IsWindow(window));
  Util::MsgLoop::RunFor(0);
  EXPECT_TRUE(a.calls.empty());
}

TEST_F(TimerDispatchTest, CallsThatReshapeTheGroupBeingDrained) {
  // 64 timers of one group are due together. The first call erases every
  // other one (compacting the group), arms 300 more in the same group
  // (growing its storage) and delivers a nested tick that walks it; the
  // queued calls of the erased ones are skipped, the others made once.
  constexpr DWORD kDue = 64, kArmed = 300;
  TimerRecorder cb, added;
  Mgr().StartTicks();
  for (DWORD c = 1; c <= kDue; ++c) ASSERT_EQ(ZTTimer::SetInterval(1000, &cb, c), 1);
  std::vector<int> erased;
  cb.onCall = [&](DWORD cookie) {
    if (cookie != 1) return;
    for (DWORD c = 2; c <= kDue; c += 2) erased.push_back(ZTTimer::EraseTimerCallback(&cb, c));
    for (DWORD c = 1; c <= kArmed; ++c) ASSERT_EQ(ZTTimer::SetTimeout(200, &added, c), 1);
    g_testNow += 200;
    Mgr().OnTimer(kFastTickId);
  };
  g_testNow += 1000;
  Mgr().OnTimer(kFastTickId);
  EXPECT_EQ(erased, std::vector<int>(kDue / 2, 1));
  ASSERT_EQ(cb.calls.size(), kDue / 2);
  for (std::size_t i = 0; i < cb.calls.size(); ++i) EXPECT_EQ(cb.calls[i], 2 * i + 1) << "in order, each once";
  EXPECT_EQ(added.calls.size(), kArmed);
  EXPECT_EQ(added.refs, 0u);
  EXPECT_EQ(Mgr().GroupSize(kFastGroup), kDue / 2);
  EXPECT_EQ(cb.refs, kDue / 2);
  EXPECT_EQ(Mgr().PendingCount(), 0u);
  ZTTimer::EraseTimerCallback(&cb, 0);
  EXPECT_EQ(cb.refs, 0u);
}

TEST_F(TimerDispatchTest, ManagerDestroyedInsideACallFinishesSafely) {
  // The manager goes away (as at the dead queue) from inside a call while
  // more calls are queued; the dispatch stops, nothing is called after, and
  // every reference is dropped once the outer call returns.
  enum class Via { kFastTick, kDedicated, kIdle, kAsync };
  for (Via via : {Via::kFastTick, Via::kDedicated, Via::kIdle, Via::kAsync}) {
    SCOPED_TRACE(static_cast<int>(via));
    ResetTimerManagerForTesting();
    TimerRecorder first, second;
    IdleRecorder idle;
    AsyncRecorder async;
    CTimerDetail* mgr = &Mgr();
    mgr->StartTicks();
    auto destroy = [&](DWORD) {
      ResetTimerManagerForTesting();
      EXPECT_EQ(ZTTimer::EraseTimerCallback(&second, 0), 0) << "a new manager knows nothing";
    };
    first.onCall = destroy;
    idle.onCall = destroy;
    async.onCall = destroy;
    const DWORD period = via == Via::kDedicated ? 150 : 200;
    ASSERT_EQ(ZTTimer::SetInterval(period, &first, 1), 1);
    ASSERT_EQ(ZTTimer::SetInterval(200, &second, 1), 1);
    ASSERT_EQ(ZTTimer::SetTimeout(5000, &second, 2), 1);
    g_testNow += 200;
    switch (via) {
      case Via::kFastTick:
        mgr->OnTimer(kFastTickId);
        break;
      case Via::kDedicated:
        mgr->OnTimer(0);
        break;
      case Via::kIdle:
        ASSERT_EQ(ZTTimer::SetIdleCallback(&idle, 1), 1);
        ASSERT_EQ(ZTTimer::SetIdleCallback(&idle, 2), 1);
        mgr->NotifyIdle();
        break;
      case Via::kAsync:
        ASSERT_EQ(ZTTimer::SetAsyncCallback(&async, 1), 1);
        ASSERT_EQ(ZTTimer::SetAsyncCallback(&async, 2), 1);
        mgr->DispatchAsync();
        break;
    }
    const bool timerCall = via == Via::kFastTick || via == Via::kDedicated;
    EXPECT_EQ(first.calls.size(), timerCall ? 1u : 0u);
    EXPECT_TRUE(second.calls.empty());
    EXPECT_EQ(idle.calls.size(), via == Via::kIdle ? 1u : 0u);
    EXPECT_EQ(async.calls.size(), via == Via::kAsync ? 1u : 0u);
    EXPECT_EQ(first.refs + second.refs + idle.refs + async.refs, 0u);
    EXPECT_NE(TimerManager(), nullptr);
  }
}

// An object that erases its own timers in its destructor, which the
// shutdown's releases run: it finds no manager instead of a new one.
struct SelfErasing final : IZTTimerCallback {
  static inline int destroyed = 0;
  static inline int eraseResult = -1;
  ULONG refs = 0;
  HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT OnTimer(DWORD) override { return S_OK; }
  ~SelfErasing() {
    ++destroyed;
    eraseResult = ZTTimer::EraseTimerCallback(this, 0);
    EXPECT_EQ(TimerManager(), nullptr);
  }
};
TEST_F(TimerDispatchTest, ShutdownReleasesEverythingAndCreatesNoNewManager) {
  SelfErasing::destroyed = 0;
  Mgr().StartTicks();
  auto* dedicated = new SelfErasing;
  auto* shared = new SelfErasing;
  ASSERT_EQ(ZTTimer::SetInterval(150, dedicated, 1), 1);
  ASSERT_EQ(ZTTimer::SetTimeout(1000, shared, 1), 1);
  ASSERT_EQ(ZTTimer::SetInterval(5000, shared, 2), 1);
  const platform::HWND window = Mgr().window();
  ShutDownTimerManager();
  EXPECT_EQ(SelfErasing::destroyed, 2);
  EXPECT_EQ(SelfErasing::eraseResult, 0);
  EXPECT_EQ(TimerManager(), nullptr);
  TimerRecorder late;
  EXPECT_EQ(ZTTimer::SetTimeout(1000, &late, 1), 0);
  EXPECT_EQ(ZTTimer::SetAsyncCallback(&CountNothing, nullptr), 0);
  EXPECT_EQ(late.refs, 0u);
  EXPECT_EQ(platform::GetWindowUserData(window), nullptr);
  platform::DestroyWindow(window);
  ResetTimerManagerForTesting();
  EXPECT_NE(TimerManager(), nullptr) << "the test seam starts over";
}

TEST_F(TimerDispatchTest, CallbackReleasingItsLastReferenceInsideItsCall) {
  // A heap object whose owner drops it from inside its own call: the queued
  // call's reference keeps it alive until the call has returned.
  struct Owner {
    CZTTimerCallback<Owner>* cb = nullptr;
    int calls = 0;
    HRESULT OnTick(DWORD cookie) {
      ++calls;
      EXPECT_EQ(ZTTimer::EraseTimerCallback(cb, 0), cookie == 2 ? 0 : 1);
      cb->Clear();
      cb->Release();
      cb = nullptr;
      return S_OK;
    }
  };
  struct Case {
    DWORD period;
    bool oneShot;
    UINT id;
  } const cases[] = {{150, false, 0}, {150, true, 0}, {1000, false, kFastTickId}, {1000, true, kFastTickId}, {5000, false, kSlowTickId}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    Owner owner;
    owner.cb = new CZTTimerCallback<Owner>(&owner, &Owner::OnTick);
    owner.cb->AddRef();
    Mgr().StartTicks();
    const DWORD cookie = c.oneShot ? 2 : 1;
    ASSERT_EQ((c.oneShot ? ZTTimer::SetTimeout : ZTTimer::SetInterval)(c.period, owner.cb, cookie), 1);
    g_testNow += c.period;
    Mgr().OnTimer(c.id);
    EXPECT_EQ(owner.calls, 1);
    EXPECT_EQ(owner.cb, nullptr);
    Mgr().OnTimer(c.id);
    EXPECT_EQ(owner.calls, 1);
  }
}

}  // namespace
}  // namespace nimbic::timer::testing
