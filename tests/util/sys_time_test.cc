// The server-regulated clock, driven by a fake tick count.
#include <ctime>

#include <gtest/gtest.h>
#include <nimbic/util/sys.h>

#include "util/server_time.h"

namespace nimbic::util {
namespace {

std::uint32_t g_tickMs = 0;
std::uint32_t FakeTick() { return g_tickMs; }

class SysTime : public ::testing::Test {
 protected:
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
  EXPECT_FALSE(Util::Time::GetRegulatedTime(&wide));
  EXPECT_FALSE(Util::Time::GetRegulatedTime(&narrow));
  const auto after = static_cast<ULONGLONG>(std::time(nullptr));
  EXPECT_GE(wide, before);
  EXPECT_LE(wide, after);
  EXPECT_EQ(narrow, static_cast<DWORD>(wide));
  EXPECT_EQ(Util::Time::GetLoginServerTime(), 0u);
}

TEST_F(SysTime, ServerTimeAdvancesWithTickSeconds) {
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
  EXPECT_EQ(wide, 0x100000004ull);  // carried past 32 bits
  EXPECT_TRUE(Util::Time::GetRegulatedTime(&narrow));
  EXPECT_EQ(narrow, 4u);  // truncated
}

TEST_F(SysTime, LoginMomentOnlyFromALoginCall) {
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
  EXPECT_EQ(since, 25u);
  ULONGLONG now = 0;
  EXPECT_TRUE(Util::Time::GetRegulatedTime(&now));
  EXPECT_EQ(now, 2010u);
}

}  // namespace
}  // namespace nimbic::util
