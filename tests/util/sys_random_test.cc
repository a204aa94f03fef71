// The process-wide linear congruential generator.
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/util/sys.h>

#include "util/sys_random.h"

namespace nimbic::util {
namespace {

// Checks Util::Sys::Random() against the recurrence worked out independently, then for
// self-seeding and for use from several threads. The generator state belongs to the process, so a
// test seeds or resets it before drawing, and the reset in TearDown keeps one test's sequence from
// reaching the next.
class SysRandom : public ::testing::Test {
 protected:
  void TearDown() override { ResetRandomForTesting(); }
};

TEST_F(SysRandom, SequenceAfterASeed) {
  for (std::uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
    SeedRandomForTesting(seed);
    std::uint32_t state = seed;
    for (int i = 0; i < 1000; ++i) {
      state = static_cast<std::uint32_t>((std::uint64_t{state} * 214013 + 2531011) % (std::uint64_t{1} << 32));
      ASSERT_EQ(Util::Sys::Random(), static_cast<int>((state >> 16) & 0x7FFF)) << seed << " #" << i;
    }
  }
  SeedRandomForTesting(1);
  EXPECT_EQ(Util::Sys::Random(), 41);  // (214013 + 2531011) >> 16
  EXPECT_EQ(Util::Sys::Random(), 18467);
}

TEST_F(SysRandom, SeedsItselfOnFirstUse) {
  ResetRandomForTesting();
  std::set<int> values;
  for (int i = 0; i < 64; ++i) {
    const int v = Util::Sys::Random();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 0x7FFF);
    values.insert(v);
  }
  // The seed is unknown here, so no exact values can be expected; the loose bound tolerates
  // repeats but fails a generator that is stuck.
  EXPECT_GT(values.size(), 32u);
}

TEST_F(SysRandom, ThreadsShareOneSequence) {
  // Concurrent draws take distinct steps of the same sequence.
  SeedRandomForTesting(7);
  constexpr int kThreads = 4;
  constexpr int kDraws = 2000;
  std::vector<std::multiset<int>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) drawn[t].insert(Util::Sys::Random());
    });
  for (auto& th : threads) th.join();
  // Which thread gets which value is unpredictable, so only the merged 8000 draws are compared. A
  // multiset keeps legitimate repeats and exposes a step handed out twice.
  std::multiset<int> all;
  for (const auto& d : drawn) all.insert(d.begin(), d.end());
  SeedRandomForTesting(7);
  std::multiset<int> expected;
  for (int i = 0; i < kThreads * kDraws; ++i) expected.insert(Util::Sys::Random());
  EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace nimbic::util
