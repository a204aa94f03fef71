// The server-regulated clock, driven by a fake tick count.
#include <ctime>

#include <gtest/gtest.h>
#include <nimbic/util/sys.h>

#include "util/sys_server_time.h"

namespace nimbic::util {
namespace {

// Drives the server-regulated clock from a tick count that the tests set by hand, so none of them
// has to wait. SetServerTime stores a server time in seconds with the millisecond tick at which it
// held and, if flagged, the login moment; the getters add or report the tick-seconds passed since.
// Elapsed time is the difference of whole tick-seconds, not of milliseconds divided by 1000. The
// stored time and the tick source are shared by the process, so the fixture resets them around
// each test.
std::uint32_t g_tickMs = 0;
std::uint32_t FakeTick() { return g_tickMs; }

class SysTime : public ::testing::Test {
 protected:
  // g_tickMs is not reset here and keeps its value from the previous test, so a test must set it
  // before reading a time that depends on it.
  void SetUp() override {
    ResetServerTimeForTesting();
    SetTickSourceForTesting(&FakeTick);
  }
  void TearDown() override {
    SetTickSourceForTesting(nullptr);
    ResetServerTimeForTesting();
  }
};

TEST_F(SysTime, LocalTimeBeforeAnyServerTime) {
  const auto before = static_cast<ULONGLONG>(std::time(nullptr));
  ULONGLONG wide = 0;
  DWORD narrow = 0;
  // False reports that no server time is stored, yet the output still receives the local time. It
  // is bracketed by two readings because the second may turn over in between.
  EXPECT_FALSE(Util::Time::GetRegulatedTime(&wide));
  EXPECT_FALSE(Util::Time::GetRegulatedTime(&narrow));
  const auto after = static_cast<ULONGLONG>(std::time(nullptr));
  EXPECT_GE(wide, before);
  EXPECT_LE(wide, after);
  EXPECT_EQ(narrow, static_cast<DWORD>(wide));
  EXPECT_EQ(Util::Time::GetLoginServerTime(), 0u);
}

TEST_F(SysTime, ServerTimeAdvancesWithTickSeconds) {
  // One millisecond, from 5999 to 6000, adds a second because the tick-second goes from 5 to 6,
  // while 8999 still counts as 8 - 5 = 3.
  struct Step {
    std::uint32_t tickMs;
    ULONGLONG expected;
  } steps[] = {
      {5000, 1000}, {5999, 1000}, {6000, 1001}, {8000, 1003}, {8999, 1003}, {65000, 1060},
  };
  Util::Time::SetServerTime(1000, 0, 5000);
  EXPECT_EQ(Util::Time::GetLoginServerTime(), 1000u);
  for (const Step& s : steps) {
    g_tickMs = s.tickMs;
    ULONGLONG wide = 0;
    DWORD narrow = 0;
    EXPECT_TRUE(Util::Time::GetRegulatedTime(&wide)) << s.tickMs;
    EXPECT_TRUE(Util::Time::GetRegulatedTime(&narrow)) << s.tickMs;
    EXPECT_EQ(wide, s.expected) << s.tickMs;
    EXPECT_EQ(narrow, s.expected) << s.tickMs;
  }
}

TEST_F(SysTime, StoredTickIsTheCallersNotTheCurrentOne) {
  g_tickMs = 30500;
  Util::Time::SetServerTime(0xFFFFFFF0u, 0, 10000);  // valid twenty seconds ago
  ULONGLONG wide = 0;
  DWORD narrow = 0;
  EXPECT_TRUE(Util::Time::GetRegulatedTime(&wide));
  // Tick-seconds 30 - 10 = 20 are added to 0xFFFFFFF0: 16 of them reach 2^32 and 4 remain.
  EXPECT_EQ(wide, 0x100000004ull);  // carried past 32 bits
  EXPECT_TRUE(Util::Time::GetRegulatedTime(&narrow));
  EXPECT_EQ(narrow, 4u);  // truncated
}

TEST_F(SysTime, LoginMomentOnlyFromALoginCall) {
  // A nonzero start value shows that the failing call writes 0.
  DWORD since = 99;
  g_tickMs = 5000;
  Util::Time::SetServerTime(1000, 0, 5000);
  EXPECT_FALSE(Util::Time::GetTimeSinceLoginAsSeconds(&since));
  EXPECT_EQ(since, 0u);

  Util::Time::SetServerTime(1010, 1, 15000);
  g_tickMs = 19999;
  EXPECT_TRUE(Util::Time::GetTimeSinceLoginAsSeconds(&since));
  EXPECT_EQ(since, 4u);

  // A later update without the flag keeps the login moment.
  Util::Time::SetServerTime(2000, 0, 30000);
  g_tickMs = 40000;
  EXPECT_TRUE(Util::Time::GetTimeSinceLoginAsSeconds(&since));
  // Counted from the login at tick-second 15, 40 - 15, while the regulated time below starts from
  // the newer update: 2000 + (40 - 30).
  EXPECT_EQ(since, 25u);
  ULONGLONG now = 0;
  EXPECT_TRUE(Util::Time::GetRegulatedTime(&now));
  EXPECT_EQ(now, 2010u);
}

TEST_F(SysTime, TickSecondsAcrossTheWrapOfTheTickCount) {
  // since, now (ms) -> whole tick-seconds between them.
  struct Case {
    std::uint32_t since, now;
    std::uint64_t expected;
  } cases[] = {
      {5000, 8000, 3},         {5999, 6000, 1},         {5000, 5999, 0},
      {1234, 1234, 0},         {0xFFFFFC17u, 0, 1},     // 4294966295 -> 4294967296
      {0xFFFFFFFFu, 0, 0},     {0xFFFFF000u, 3000, 7},  // 4294963200 -> 4294970296
      {0xFFFF0000u, 0xFFFFFFFFu, 66},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TickSecondsBetween(c.since, c.now), c.expected) << c.since << " -> " << c.now;
  }
  // Without a wrap it is exactly the difference of tick-seconds.
  for (std::uint32_t since : {0u, 999u, 1000u, 123456789u}) {
    for (std::uint32_t d : {0u, 1u, 999u, 1000u, 86400000u}) {
      EXPECT_EQ(TickSecondsBetween(since, since + d), (since + d) / 1000 - since / 1000) << since << "+" << d;
    }
  }
}

TEST_F(SysTime, RegulatedTimeAndLoginTimeKeepRunningAcrossTheWrap) {
  // Stored at tick 4294964795 (tick-second 4294964); the count goes on
  // through the wrap, where tick 0 stands for 4294967296.
  Util::Time::SetServerTime(1000000, 1, 0xFFFFFFFFu - 2500);
  // 2^32 is no multiple of 1000, so after the wrap the second turns at tick 704, not 1000:
  // 4294967296 + 704 = 4294968000.
  struct Step {
    std::uint32_t tickMs;
    ULONGLONG expected;
  } steps[] = {
      {0xFFFFFFFFu - 2500, 1000000}, {0xFFFFFFFFu, 1000003}, {0, 1000003},
      {703, 1000003},                {704, 1000004},         {3000, 1000006},
      {600000, 1000603},
  };
  for (const Step& s : steps) {
    g_tickMs = s.tickMs;
    ULONGLONG now = 0;
    DWORD since = 0;
    EXPECT_TRUE(Util::Time::GetRegulatedTime(&now)) << s.tickMs;
    EXPECT_EQ(now, s.expected) << s.tickMs;
    EXPECT_TRUE(Util::Time::GetTimeSinceLoginAsSeconds(&since)) << s.tickMs;
    EXPECT_EQ(since, s.expected - 1000000) << s.tickMs;
  }
}

TEST_F(SysTime, LoginInTheFirstSecondOfTheTickCountCounts) {
  // Tick 500 lies in tick-second 0, which must not be mistaken for "no login yet".
  Util::Time::SetServerTime(1000, 1, 500);
  g_tickMs = 2600;
  DWORD since = 0;
  EXPECT_TRUE(Util::Time::GetTimeSinceLoginAsSeconds(&since));
  EXPECT_EQ(since, 2u);
}

}  // namespace
}  // namespace nimbic::util
