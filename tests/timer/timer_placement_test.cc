// Where a timer goes: rounding, groups, dedicated ids, duplicates, erasure.
#include <memory>

#include "timer/timer_test_helpers.h"

namespace nimbic::timer::testing {
namespace {

using TimerPlacementTest = TimerTest;

// Each timer is erased before the next case, so a dedicated timer gets id 0 every time and a
// shared one must leave id 0 free.
TEST_F(TimerPlacementTest, PeriodsAreRoundedAndGrouped) {
  struct Case {
    DWORD period;
    Group group;
    DWORD stored;  // rounded period, or the dedicated id
  };
  // Periods are rounded up to a multiple of 100, so 44901 becomes 45000, and 0 becomes 100. The
  // largest period is the exception: rounding up would give 4294967300, which does not fit 32
  // bits, so 4294967200 is stored. Short periods that are not multiples of 100 get a dedicated id
  // up to 179, while 180 is already rounded to 200. 5000 and 10000 go to the slow group although
  // 5100 and 44900 stay fast; from 45000 on, even 45100 is slow.
  const Case cases[] = {
      {0, kFastGroup, 100},       {100, kFastGroup, 100},     {150, kDedicatedGroup, 0},
      {101, kDedicatedGroup, 0},  {179, kDedicatedGroup, 0},  {1, kDedicatedGroup, 0},
      {180, kFastGroup, 200},     {199, kFastGroup, 200},     {200, kFastGroup, 200},
      {4999, kSlowGroup, 5000},   {5000, kSlowGroup, 5000},   {5100, kFastGroup, 5100},
      {10000, kSlowGroup, 10000}, {44900, kFastGroup, 44900}, {45000, kSlowGroup, 45000},
      {45100, kSlowGroup, 45100}, {44901, kSlowGroup, 45000}, {0xFFFFFFFF, kSlowGroup, 4294967200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    TimerRecorder cb;
    ASSERT_EQ(ZTTimer::SetInterval(c.period, &cb, 1), 1);
    auto placed = Mgr().Find(&cb, 1);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->group, c.group);
    EXPECT_EQ(placed->period, c.stored);
    EXPECT_EQ(cb.refs, 1u);
    EXPECT_EQ(ZTTimer::EraseTimerCallback(&cb, 1), 1);
    EXPECT_EQ(cb.refs, 0u);
    EXPECT_FALSE(Mgr().DedicatedIdInUse(0));
  }
}

// Cookies 1 to 4 take ids 0 to 3, so cookie 3 has id 2. Once cookie 2 gives back id 1, the next
// short timer takes that hole rather than id 4, and the one after it takes 4.
TEST_F(TimerPlacementTest, DedicatedIdsAreLowestFreeAndReused) {
  TimerRecorder cb;
  for (DWORD cookie = 1; cookie <= 4; ++cookie) ASSERT_EQ(ZTTimer::SetInterval(150, &cb, cookie), 1);
  EXPECT_EQ(Mgr().Find(&cb, 3)->period, 2u);
  ASSERT_EQ(ZTTimer::EraseTimerCallback(&cb, 2), 1);  // frees id 1
  EXPECT_FALSE(Mgr().DedicatedIdInUse(1));
  ASSERT_EQ(ZTTimer::SetTimeout(120, &cb, 9), 1);
  EXPECT_EQ(Mgr().Find(&cb, 9)->period, 1u);
  ASSERT_EQ(ZTTimer::SetTimeout(120, &cb, 10), 1);
  EXPECT_EQ(Mgr().Find(&cb, 10)->period, 4u);
  EXPECT_EQ(ZTTimer::EraseTimerCallback(&cb, 0), 1);
  for (UINT id = 0; id < 5; ++id) EXPECT_FALSE(Mgr().DedicatedIdInUse(id));
  EXPECT_EQ(cb.refs, 0u);
}

// Uses up every dedicated id, after which short timers are still accepted but are rounded up like
// the others and share the fast group: 101 becomes 200 and 10 becomes 100.
TEST_F(TimerPlacementTest, ShortTimersJoinTheFastGroupWhenIdsRunOut) {
  TimerRecorder cb;
  for (DWORD cookie = 1; cookie <= kDedicatedIds; ++cookie) ASSERT_EQ(ZTTimer::SetInterval(150, &cb, cookie), 1);
  EXPECT_EQ(Mgr().Find(&cb, kDedicatedIds)->period, kDedicatedIds - 1);
  struct Case {
    DWORD period;
    DWORD stored;
  } const cases[] = {{150, 200}, {101, 200}, {10, 100}};
  // Counting goes on from the last cookie used, so that the extra timers do not clash with those
  // that fill the ids.
  DWORD cookie = kDedicatedIds;
  for (const Case& c : cases) {
    ASSERT_EQ(ZTTimer::SetInterval(c.period, &cb, ++cookie), 1);
    auto placed = Mgr().Find(&cb, cookie);
    EXPECT_EQ(placed->group, kFastGroup);
    EXPECT_EQ(placed->period, c.stored);
  }
  // A freed id is taken again by the next short timer.
  ASSERT_EQ(ZTTimer::EraseTimerCallback(&cb, 500), 1);
  // Cookie 500 held id 499, the only free one now, so the new timer must get exactly that id.
  ASSERT_EQ(ZTTimer::SetInterval(150, &cb, 5000), 1);
  EXPECT_EQ(Mgr().Find(&cb, 5000)->group, kDedicatedGroup);
  EXPECT_EQ(Mgr().Find(&cb, 5000)->period, 499u);
  EXPECT_EQ(ZTTimer::EraseTimerCallback(&cb, 0), 1);
  EXPECT_EQ(cb.refs, 0u);
  EXPECT_EQ(Mgr().GroupSize(kDedicatedGroup), 0u);
}

// A cookie of 0 stands for the whole object: it cannot be added beside another cookie, nor another
// beside it. The rules must be the same for intervals and timeouts.
TEST_F(TimerPlacementTest, DuplicateCookieRules) {
  struct Case {
    const char* name;
    std::vector<DWORD> earlier;
    DWORD cookie;
    int expected;
  };
  const Case cases[] = {
      {"same non-zero cookie", {7}, 7, 0},
      {"zero claims the object", {0}, 3, 0},
      {"zero after zero", {0}, 0, 0},
      {"zero beside another cookie", {5}, 0, 0},
      {"another cookie", {5}, 6, 1},
      {"first registration", {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool oneShot : {false, true}) {
      TimerRecorder cb;
      // Earlier registrations spread over all three groups.
      DWORD period = 150;
      for (DWORD e : c.earlier) {
        ASSERT_EQ(ZTTimer::SetInterval(period, &cb, e), 1);
        period = period == 150 ? 1000 : 5000;
      }
      // A refused registration must take no reference and an accepted one exactly one, so the
      // expected result doubles as the expected change of the count.
      const ULONG refs = cb.refs;
      auto set = oneShot ? &ZTTimer::SetTimeout : &ZTTimer::SetInterval;
      // The earlier timer has period 150 and a dedicated id, while this one would go to the slow
      // group, so a conflict has to be found across groups.
      EXPECT_EQ(set(5000, &cb, c.cookie), c.expected);
      EXPECT_EQ(cb.refs, refs + c.expected);
      ZTTimer::EraseTimerCallback(&cb, 0);
      EXPECT_EQ(cb.refs, 0u);
    }
  }
  // Different objects never collide, and a null callback always fails.
  TimerRecorder a, b;
  EXPECT_EQ(ZTTimer::SetInterval(1000, &a, 0), 1);
  EXPECT_EQ(ZTTimer::SetInterval(1000, &b, 0), 1);
  EXPECT_EQ(ZTTimer::SetInterval(1000, nullptr, 1), 0);
  EXPECT_EQ(ZTTimer::SetTimeout(1000, nullptr, 1), 0);
  ZTTimer::EraseTimerCallback(&a, 0);
  ZTTimer::EraseTimerCallback(&b, 0);
}

// Both objects hold cookies 5, 6 and 7, one in each group, so an erasure that matched by cookie
// alone would also hit the other object. Erasing one cookie returns 1 only while it is armed;
// cookie 0 clears what is left in the remaining groups.
TEST_F(TimerPlacementTest, EraseByCookieOrAll) {
  TimerRecorder cb, other;
  const DWORD periods[] = {150, 1000, 10000};
  for (DWORD i = 0; i < 3; ++i) {
    ASSERT_EQ(ZTTimer::SetInterval(periods[i], &cb, 5 + i), 1);
    ASSERT_EQ(ZTTimer::SetInterval(periods[i], &other, 5 + i), 1);
  }
  EXPECT_EQ(ZTTimer::EraseTimerCallback(&cb, 6), 1);
  EXPECT_FALSE(Mgr().Find(&cb, 6));
  EXPECT_TRUE(Mgr().Find(&cb, 5));
  EXPECT_EQ(ZTTimer::EraseTimerCallback(&cb, 6), 0);
  EXPECT_EQ(ZTTimer::EraseTimerCallback(&cb, 0), 1);
  EXPECT_FALSE(Mgr().Find(&cb, 5));
  EXPECT_FALSE(Mgr().Find(&cb, 7));
  EXPECT_EQ(cb.refs, 0u);
  EXPECT_EQ(ZTTimer::EraseTimerCallback(&cb, 0), 0);
  EXPECT_EQ(ZTTimer::EraseTimerCallback(nullptr, 0), 0);
  for (DWORD i = 0; i < 3; ++i) EXPECT_TRUE(Mgr().Find(&other, 5 + i));
  EXPECT_EQ(other.refs, 3u);
  EXPECT_EQ(ZTTimer::EraseTimerCallback(&other, 0), 1);
}

// The periods 1000, 1100 and 1200 all belong to the fast group, so the erasures work on one list
// of 1000 records and leave the 250 whose cookie divides by 4.
TEST_F(TimerPlacementTest, ManyErasuresKeepTheIndexRight) {
  // Enough erasures to compact the group several times, in a mixed order.
  TimerRecorder cb;
  constexpr DWORD kCount = 1000;
  for (DWORD c = 1; c <= kCount; ++c) ASSERT_EQ(ZTTimer::SetInterval(1000 + (c % 3) * 100, &cb, c), 1);
  for (DWORD c = 1; c <= kCount; ++c) {
    if (c % 4 == 0) continue;
    ASSERT_EQ(ZTTimer::EraseTimerCallback(&cb, c), 1) << c;
  }
  EXPECT_EQ(Mgr().GroupSize(kFastGroup), kCount / 4);
  for (DWORD c = 4; c <= kCount; c += 4) {
    auto placed = Mgr().Find(&cb, c);
    ASSERT_TRUE(placed) << c;
    // The period is worked out again from the cookie, for example 1100 for cookie 4, so an index
    // entry that points to a wrong record after compaction is likely to show here.
    EXPECT_EQ(placed->period, 1000 + (c % 3) * 100);
  }
  EXPECT_EQ(cb.refs, kCount / 4);
  EXPECT_EQ(ZTTimer::EraseTimerCallback(&cb, 0), 1);
  EXPECT_EQ(cb.refs, 0u);
}

}  // namespace
}  // namespace nimbic::timer::testing
