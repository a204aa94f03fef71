/*
 * Checks the clock, sleep and id functions of the platform layer against the system's own answers
 * or against each other. Time checks compare two readings and leave some slack, because the thread
 * may be held up between them. The id checks also cover new threads and a forked child, where a
 * remembered id could be wrong.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

namespace nimbic::platform {
namespace {

// Taken while the test program loads, so after the process started.
const auto kLoaded = std::chrono::steady_clock::now();

TEST(Clock, TickCountIsMonotonicAndItsLow32Bits) {
  std::uint64_t last = GetTickCount64();
  for (int i = 0; i < 100000; ++i) {
    std::uint64_t now = GetTickCount64();
    ASSERT_GE(now, last);
    last = now;
  }
  std::uint64_t wide = GetTickCount64();
  std::uint32_t narrow = GetTickCount();
  // Unsigned subtraction keeps this right when the low half wraps between the readings: 4 minus
  // 0xFFFFFFFF gives 5.
  EXPECT_LT(static_cast<std::uint32_t>(narrow - static_cast<std::uint32_t>(wide)), 1000u);
}

TEST(Clock, SleepAdvancesEveryClock) {
  std::uint64_t tick = GetTickCount64();
  std::int64_t counter = QueryPerformanceCounter();
  std::uint64_t age = MillisecondsSinceProcessStart();
  Sleep(30);
  EXPECT_GE(GetTickCount64() - tick, 29u);
  // 29 ms in counter units: 1000000000 * 29 / 1000 is 29000000.
  EXPECT_GE(QueryPerformanceCounter() - counter, QueryPerformanceFrequency() * 29 / 1000);
  EXPECT_GE(MillisecondsSinceProcessStart() - age, 29u);
  EXPECT_EQ(QueryPerformanceFrequency(), 1000000000);
}

TEST(Clock, ProcessAgeCoversTheTimeSinceLoad) {
  auto sinceLoad = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kLoaded);
  std::uint64_t age = MillisecondsSinceProcessStart();
  EXPECT_GE(age + 20, static_cast<std::uint64_t>(sinceLoad.count()));  // start time has 10 ms steps
  EXPECT_LT(age, 24u * 3600 * 1000);
}

TEST(Clock, ThreadAndProcessIds) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(GetCurrentThreadId(), static_cast<std::uint32_t>(gettid()));
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
  std::set<std::uint32_t> ids{GetCurrentThreadId()};
  // Each thread is joined before the next one starts, so the set needs no lock.
  for (int i = 0; i < 4; ++i)
    std::thread([&] {
      EXPECT_EQ(GetCurrentThreadId(), static_cast<std::uint32_t>(gettid()));
      ids.insert(GetCurrentThreadId());
    }).join();
  // One id from the test's own thread and four from the new ones.
  EXPECT_EQ(ids.size(), 5u);
}

// The child starts with a copy of the parent's memory, including any remembered thread id. Its
// only thread has an id equal to its process id, which gives the expected value. _exit ends it
// without running the exit handlers copied from the parent.
TEST(Clock, ForkedChildSeesItsOwnThreadId) {
  GetCurrentThreadId();  // cached in the parent
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(GetCurrentThreadId() == static_cast<std::uint32_t>(getpid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace nimbic::platform
