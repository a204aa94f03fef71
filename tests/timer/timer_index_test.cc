// The timer index: pairs and per-callback summaries in one probing table,
// checked against a map-based model, including runs of colliding homes.
#include "timer/timer_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace nimbic::timer {
namespace {

const void* Cb(std::uintptr_t n) { return reinterpret_cast<const void*>(n * 16); }

TEST(TimerIndexTest, InsertFindMoveErase) {
  TimerIndex index;
  EXPECT_FALSE(index.Find(Cb(1), 7));
  EXPECT_FALSE(index.Erase(Cb(1), 7));
  EXPECT_EQ(index.CountOf(Cb(1)), 0u);

  index.Insert(Cb(1), 7, {2, 41});
  index.Insert(Cb(1), 8, {1, TimerIndex::kMaxSlotIndex});
  index.Insert(Cb(2), 7, {0, 0});
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.CountOf(Cb(1)), 2u);
  EXPECT_EQ(index.CountOf(Cb(2)), 1u);
  auto s = index.Find(Cb(1), 8);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->group, 1);
  EXPECT_EQ(s->index, TimerIndex::kMaxSlotIndex);

  index.MoveTo(Cb(1), 7, 5);
  s = index.Find(Cb(1), 7);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->group, 2);
  EXPECT_EQ(s->index, 5u);

  EXPECT_TRUE(index.Erase(Cb(1), 7));
  EXPECT_FALSE(index.Erase(Cb(1), 7));
  EXPECT_FALSE(index.Find(Cb(1), 7));
  EXPECT_EQ(index.CountOf(Cb(1)), 1u);
  EXPECT_TRUE(index.Erase(Cb(1), 8));
  EXPECT_EQ(index.CountOf(Cb(1)), 0u);
  EXPECT_EQ(index.size(), 1u);

  index.Clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_FALSE(index.Find(Cb(2), 7));
  EXPECT_EQ(index.CountOf(Cb(2)), 0u);
}

TEST(TimerIndexTest, Conflicts) {
  struct Case {
    std::vector<std::uint32_t> armed;  // cookies of Cb(1)
    std::uint32_t cookie;
    bool conflicts;
  };
  const Case cases[] = {
      {{}, 0, false},     {{}, 5, false},     {{5}, 0, true},     {{5}, 5, true},
      {{5}, 6, false},    {{0}, 0, true},     {{0}, 6, true},     {{5, 6}, 7, false},
      {{5, 6}, 6, true},  {{5, 6}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cookie " << c.cookie << ", armed " << c.armed.size());
    TimerIndex index;
    index.Insert(Cb(2), 0, {0, 0});  // another callback's cookie 0 does not matter
    for (std::uint32_t k : c.armed) index.Insert(Cb(1), k, {1, k});
    EXPECT_EQ(index.Conflicts(Cb(1), c.cookie), c.conflicts);
  }
}

TEST(TimerIndexTest, CookieZeroFlagClearsWithItsTimer) {
  TimerIndex index;
  index.Insert(Cb(1), 0, {1, 0});
  EXPECT_TRUE(index.Conflicts(Cb(1), 9));
  EXPECT_TRUE(index.Erase(Cb(1), 0));
  EXPECT_FALSE(index.Conflicts(Cb(1), 9));
  index.Insert(Cb(1), 9, {1, 0});
  EXPECT_FALSE(index.Conflicts(Cb(1), 10));
}

// A model of the index: the pairs and the per-callback counts.
struct Model {
  std::map<std::pair<std::uintptr_t, std::uint32_t>, std::pair<std::uint8_t, std::uint32_t>> pairs;

  std::uint32_t CountOf(std::uintptr_t cb) const {
    std::uint32_t n = 0;
    for (const auto& [k, v] : pairs) n += k.first == cb;
    return n;
  }
};

void ExpectSame(const TimerIndex& index, const Model& model, std::uintptr_t callbacks, std::uint32_t cookies) {
  ASSERT_EQ(index.size(), model.pairs.size());
  for (std::uintptr_t cb = 1; cb <= callbacks; ++cb) {
    ASSERT_EQ(index.CountOf(Cb(cb)), model.CountOf(cb)) << "callback " << cb;
    for (std::uint32_t k = 0; k < cookies; ++k) {
      const auto it = model.pairs.find({cb, k});
      const auto s = index.Find(Cb(cb), k);
      ASSERT_EQ(s.has_value(), it != model.pairs.end()) << cb << "/" << k;
      if (s) {
        EXPECT_EQ(s->group, it->second.first);
        EXPECT_EQ(s->index, it->second.second);
      }
    }
  }
}

// Random inserts, moves and erases over a small key space, so that runs form,
// entries shift back over the table's end and growth happens between erases.
TEST(TimerIndexTest, RandomOperationsMatchModel) {
  constexpr std::uintptr_t kCallbacks = 6;
  constexpr std::uint32_t kCookies = 300;
  std::mt19937 rng(12345);
  TimerIndex index;
  Model model;
  for (int step = 0; step < 40000; ++step) {
    const std::uintptr_t cb = 1 + rng() % kCallbacks;
    const std::uint32_t cookie = rng() % kCookies;
    const auto it = model.pairs.find({cb, cookie});
    // Lean towards inserting for the first half, towards erasing after.
    const bool grow = static_cast<int>(rng() % 100) < (step < 20000 ? 70 : 30);
    if (it == model.pairs.end()) {
      if (grow) {
        const std::pair<std::uint8_t, std::uint32_t> v{static_cast<std::uint8_t>(rng() % 3), static_cast<std::uint32_t>(rng() % 100000)};
        index.Insert(Cb(cb), cookie, {v.first, v.second});
        model.pairs.emplace(std::make_pair(cb, cookie), v);
      } else {
        ASSERT_FALSE(index.Erase(Cb(cb), cookie));
      }
    } else if (rng() % 4 == 0) {
      const std::uint32_t to = rng() % 100000;
      index.MoveTo(Cb(cb), cookie, to);
      it->second.second = to;
    } else {
      ASSERT_TRUE(index.Erase(Cb(cb), cookie));
      model.pairs.erase(it);
    }
    if (step % 2000 == 0) ExpectSame(index, model, kCallbacks, kCookies);
  }
  ExpectSame(index, model, kCallbacks, kCookies);
  // Emptied down to nothing, the table still answers.
  for (const auto& [k, v] : model.pairs) ASSERT_TRUE(index.Erase(Cb(k.first), k.second));
  model.pairs.clear();
  ExpectSame(index, model, kCallbacks, kCookies);
}

// Many pairs of one callback (the common use: one object, many cookies),
// erased in an order unlike their insertion, while the table keeps growing.
TEST(TimerIndexTest, OneCallbackManyCookiesEraseDuringGrowth) {
  TimerIndex index;
  Model model;
  constexpr std::uint32_t kN = 20000;
  std::size_t lastCapacity = 0;
  int growths = 0;
  for (std::uint32_t k = 1; k <= kN; ++k) {
    index.Insert(Cb(3), k, {1, k});
    model.pairs[{3, k}] = {1, k};
    if (index.capacity() != lastCapacity) ++growths, lastCapacity = index.capacity();
    if (k % 3 == 0) {  // an older one, placed before some of the growths
      const bool had = model.pairs.erase({3, k / 2}) != 0;
      ASSERT_EQ(index.Erase(Cb(3), k / 2), had) << k / 2;
    }
  }
  EXPECT_GT(growths, 5);
  EXPECT_EQ(index.CountOf(Cb(3)), model.pairs.size());
  ExpectSame(index, model, 3, kN + 1);
  for (std::uint32_t k = kN; k >= 1; --k) {
    const bool had = model.pairs.erase({3, k}) != 0;
    ASSERT_EQ(index.Erase(Cb(3), k), had) << k;
  }
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.CountOf(Cb(3)), 0u);
}

}  // namespace
}  // namespace nimbic::timer
