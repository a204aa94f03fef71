// Shutdown stages inside this process (whose loading thread is the main
// thread). The unload drain is covered by library_unload_test.cc.
#include "com/dead_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <nimbic/com/dead_queue.h>

namespace nimbic::com {
namespace {

// Checks that work queued for shutdown with a priority runs in the stage that takes that priority:
// 104 in OnExitWinMain, 100 in OnUninitCom and 102 in OnExitCoreCenter. Each Mark<N> appends N to
// the shared g_calls, so the vector shows what ran and in which order. The queue outlives a single
// test and the fixture empties only g_calls, so a test must run the stages for the priorities it
// used, or its entries turn up in a later one.
std::vector<int> g_calls;

template <int N>
void Mark() {
  g_calls.push_back(N);
}

void QueueMarkFromStage() {
  g_calls.push_back(0);
  // Uses 104, the priority of the stage that is running this function, so the test can see whether
  // that stage also picks up entries added during its own run.
  Util::Misc::AddToDeadQueue(104, &Mark<1>);
}

class DeadQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
};

TEST_F(DeadQueueTest, EachStageRunsOnlyItsPriorityInQueueOrder) {
  Util::Misc::AddToDeadQueue(104, &Mark<1>);
  Util::Misc::AddToDeadQueue(100, &Mark<2>);
  Util::Misc::AddToDeadQueue(104, &Mark<3>);
  Util::Misc::AddToDeadQueue(102, &Mark<4>);
  Util::Misc::AddToDeadQueue(100, &Mark<5>);

  Util::Misc::OnExitWinMain();
  EXPECT_EQ(g_calls, (std::vector<int>{1, 3}));
  Util::Misc::OnExitWinMain();  // already taken out
  EXPECT_EQ(g_calls, (std::vector<int>{1, 3}));
  Util::Misc::OnUninitCom();
  EXPECT_EQ(g_calls, (std::vector<int>{1, 3, 2, 5}));
  Util::Misc::OnExitCoreCenter();
  EXPECT_EQ(g_calls, (std::vector<int>{1, 3, 2, 5, 4}));
}

TEST_F(DeadQueueTest, StageOnAnotherThreadRunsNothingAndKeepsTheQueue) {
  Util::Misc::AddToDeadQueue(102, &Mark<7>);
  std::thread other([] {
    Util::Misc::OnUninitCom();
    Util::Misc::OnExitCoreCenter();
    Util::Misc::OnExitWinMain();
  });
  // The join must come before the read of g_calls, which has no lock.
  other.join();
  EXPECT_TRUE(g_calls.empty());
  Util::Misc::OnExitCoreCenter();
  EXPECT_EQ(g_calls, (std::vector<int>{7}));
}

TEST_F(DeadQueueTest, CleanUpMayQueueMoreWork) {
  Util::Misc::AddToDeadQueue(104, &QueueMarkFromStage);
  Util::Misc::OnExitWinMain();
  EXPECT_EQ(g_calls, (std::vector<int>{0}));  // the new entry waits for the next stage
  Util::Misc::OnExitWinMain();
  EXPECT_EQ(g_calls, (std::vector<int>{0, 1}));
}

TEST_F(DeadQueueTest, EntriesQueuedFromManyThreadsAllArrive) {
  constexpr int kPerThread = 200;
  // One function per thread, so the counts below show whose entries were lost: 4 threads with 200
  // entries each make 800.
  const Util::Misc::DeadQueueFunction marks[] = {&Mark<10>, &Mark<11>, &Mark<12>, &Mark<13>};
  std::vector<std::thread> threads;
  for (auto fn : marks) {
    threads.emplace_back([fn] {
      for (int i = 0; i < kPerThread; ++i) Util::Misc::AddToDeadQueue(100, fn);
    });
  }
  for (std::thread& t : threads) t.join();
  Util::Misc::OnUninitCom();
  ASSERT_EQ(g_calls.size(), 4u * kPerThread);
  for (int n = 10; n <= 13; ++n) EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), n), kPerThread);
}

}  // namespace
}  // namespace nimbic::com
