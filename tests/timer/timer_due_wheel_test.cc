// The due-time wheel of the shared groups: which entries a visit takes,
// with entries more than a lap ahead, buckets only partly due and
// renumbering after the records moved.
#include "timer/timer_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace nimbic::timer {
namespace {

constexpr unsigned kShift = 6;  // 64 ms buckets
constexpr std::uint64_t kLap = DueWheel::kSlots << kShift;

// Takes what is due at `now` when each entry i is due at dues[i].
std::vector<std::uint32_t> Take(DueWheel& wheel, const std::vector<std::uint64_t>& dues, std::uint64_t now) {
  std::vector<std::uint32_t> taken;
  wheel.TakeDue(now, taken, [&](std::uint32_t i) { return dues[i] <= now; });
  return taken;
}

TEST(DueWheelTest, VisitsTakeExactlyWhatIsDue) {
  const std::uint64_t t0 = 1000 * kLap;
  // 0: in the first bucket; 1: late in the bucket of t0 + 100; 2: a lap and
  // a bit ahead, in the same slot as 0; 3 and 4: same bucket, added out of
  // order; 5: three laps ahead.
  const std::vector<std::uint64_t> dues = {t0 + 5, t0 + 127, t0 + kLap + 5, t0 + 300, t0 + 290, t0 + 3 * kLap};
  DueWheel wheel(kShift);
  wheel.Reset(t0);
  for (std::uint32_t i = 0; i < dues.size(); ++i) wheel.Add(dues[i], i);
  EXPECT_EQ(wheel.size(), dues.size());

  struct Step {
    std::uint64_t now;
    std::vector<std::uint32_t> taken;
  };
  const Step steps[] = {
      {t0 + 4, {}},
      {t0 + 100, {0}},  // 1 shares the bucket but is not due yet
      {t0 + 127, {1}},  // the partly due bucket is visited again
      {t0 + 320, {3, 4}},
      {t0 + kLap, {}},  // 2 waits a lap in the slot visited on the way
      {t0 + kLap + 5, {2}},
      {t0 + 2 * kLap + 500, {}},  // more than a lap at once: every slot, 5 stays
      {t0 + 3 * kLap, {5}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now - t0);
    EXPECT_EQ(Take(wheel, dues, s.now), s.taken);
  }
  EXPECT_EQ(wheel.size(), 0u);
}

TEST(DueWheelTest, EntryDueBeforeTheCursorIsTakenNext) {
  DueWheel wheel(kShift);
  wheel.Reset(5000);
  wheel.Add(100, 7);
  std::vector<std::uint32_t> taken;
  wheel.TakeDue(5000, taken, [](std::uint32_t) { return true; });
  EXPECT_EQ(taken, std::vector<std::uint32_t>{7});
}

TEST(DueWheelTest, RenumberMovesAndDrops) {
  DueWheel wheel(kShift);
  wheel.Reset(0);
  for (std::uint32_t i = 0; i < 5; ++i) wheel.Add(10 + i * 1000, i);
  // 1 and 3 are gone, 4 lies past the map's end.
  wheel.Renumber({0, DueWheel::kGone, 1, DueWheel::kGone});
  EXPECT_EQ(wheel.size(), 2u);
  std::vector<std::uint32_t> taken;
  wheel.TakeDue(10 * kLap, taken, [](std::uint32_t) { return true; });
  EXPECT_EQ(taken, (std::vector<std::uint32_t>{0, 1}));
}

TEST(DueWheelTest, CohortMovingRoundTheWheelKeepsMemoryNearItsSize) {
  // 1,000 entries due together, taken and filed again 1,100 ms on, so the
  // cohort passes through every slot over the laps: the room the slots keep
  // must follow the entries, not add up to a cohort per slot.
  constexpr std::uint32_t kEntries = 1000;
  constexpr std::uint64_t kPeriod = 1100;
  DueWheel wheel(kShift);
  std::uint64_t now = 7 * kLap;
  wheel.Reset(now);
  std::vector<std::uint64_t> dues(kEntries, now + kPeriod);
  for (std::uint32_t i = 0; i < kEntries; ++i) wheel.Add(dues[i], i);
  std::size_t peak = 0;
  for (int tick = 0; tick < 4000; ++tick) {
    now += kPeriod;
    const std::vector<std::uint32_t> taken = Take(wheel, dues, now);
    ASSERT_EQ(taken.size(), kEntries);
    for (const std::uint32_t i : taken) {
      dues[i] = now + kPeriod;
      wheel.Add(dues[i], i);
    }
    peak = std::max(peak, wheel.CapacityForTesting());
  }
  EXPECT_LE(peak, 8 * kEntries + 16 * DueWheel::kSlots);
}

}  // namespace
}  // namespace nimbic::timer
