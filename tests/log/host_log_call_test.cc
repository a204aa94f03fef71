// The public log call that programs use from their own code.
#include <gtest/gtest.h>

#include "log_test_util.h"
#include "platform/clock.h"

namespace nimbic::log::testing {
namespace {

// Logs through ZTLOG and ZTLog::Log from the test's own code, then reads the records back from the
// log file and compares their fields. Restart() comes first in each test, since its command line
// sets the log options.
class HostLogCallTest : public LogFileTest {};

TEST_F(HostLogCallTest, FillsTheDescriptorFromTheCallSite) {
  // Threshold 4 lets levels 2 and 4 through and drops 5, which leaves two records.
  Restart(u"host /logbuf:1 /loglevel:4");
  const long long before = static_cast<long long>(std::time(nullptr));
  // The ZTLOG call must stay on the very next line for this number to hold.
  const int line = __LINE__ + 1;
  ZTLOG(2, u" Host ", u"value %d of %s", 5, u"five");
  ZTLOG(4, u"Perf", u"level four");
  ZTLOG(5, u"Dropped", u"above the threshold");
  const auto records = UserRecords(path_);
  ASSERT_EQ(records.size(), 2u);
  const LogRecord& r = records[0];
  EXPECT_EQ(r.level, 2);
  EXPECT_EQ(r.line, line);
  EXPECT_EQ(r.source, u"host_log_call_test.cc");
  EXPECT_NE(r.function.find(u"TestBody"), std::u16string::npos) << Narrow(r.function);
  EXPECT_EQ(r.tag, u"Host");
  EXPECT_EQ(r.message, u"value 5 of five");
  EXPECT_EQ(r.threadId, platform::GetCurrentThreadId());
  EXPECT_GE(r.time, before);
  EXPECT_EQ(r.counter, 0);
  // The caller is the test program, not the library.
  EXPECT_EQ(r.exe, u"log_tests");
  EXPECT_EQ(records[1].tag, u"Perf");
  EXPECT_NE(records[1].counter, 0);
  // The exe name is expected on the first record, whose counter is 0, and not on this later one.
  EXPECT_TRUE(records[1].exe.empty());
}

TEST_F(HostLogCallTest, LongSourceNamesAreBounded) {
  Restart(u"host /logbuf:1");
  const std::string longName = std::string(400, 'd') + "/" + std::string(300, 'f') + ".cc";
  const std::string longFunction(400, 'g');
  ZTLog::Log(longName.c_str(), 7, longFunction.c_str(), 3, u"Host", u"bounded");
  const auto records = UserRecords(path_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_LE(records[0].source.size(), 31u);
  EXPECT_EQ(records[0].function, std::u16string(255, u'g'));
}

}  // namespace
}  // namespace nimbic::log::testing
