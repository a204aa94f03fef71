// The logger's flush under write failures and a file lock held by another
// writer: nothing pending is lost and the file holds only whole records.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "log_test_util.h"

namespace nimbic::log::testing {
namespace {

class LoggerFlushTest : public LogFileTest {
 protected:
  // The cap is set on the class, not on this test's logger, so it is lifted here even when a
  // failed ASSERT leaves a test early; -1 means no cap.
  void TearDown() override {
    Logger::SetFileSizeCapForTesting(-1);
    LogFileTest::TearDown();
  }
  std::int64_t FileSize() const { return static_cast<std::int64_t>(std::filesystem::file_size(path_)); }
};

// Reads through ReadLogFile, so each call also checks that the file ends on a whole record.
std::vector<std::string> Messages(const std::string& path) {
  std::vector<std::string> messages;
  for (const LogRecord& r : UserRecords(path)) messages.push_back(Narrow(r.message));
  return messages;
}

struct CapCase {
  const char* name;
  std::int64_t extra;  // bytes allowed past the file's size before the failing flush
};

TEST_F(LoggerFlushTest, FailedWriteKeepsRecordsPendingAndTheFileWhole) {
  const CapCase cases[] = {
      {"no room at all (EFBIG)", 0},
      {"short write inside the first record", 7},
      {"room for about one and a half records", -1},  // set from the first record's size
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    // A batch of 100 is never filled here, so records reach the file only through the explicit
    // Flush calls.
    Restart(u"log_tests /logbuf:100");
    LogLevel(1, u"T", u"before");
    ASSERT_TRUE(logger().Flush());
    const std::int64_t base = FileSize();
    const auto one = static_cast<std::int64_t>(ReadLogFile(path_).back().size);
    // If the record for "before" took 100 bytes, the last case would leave room for 150: one
    // record fits and the next is cut in the middle.
    Logger::SetFileSizeCapForTesting(base + (c.extra >= 0 ? c.extra : one + one / 2));
    LogLevel(1, u"T", u"first");
    LogLevel(1, u"T", u"second");
    LogLevel(1, u"T", u"third");
    EXPECT_FALSE(logger().Flush());
    EXPECT_GT(logger().PendingCount(), 0u);
    // Whole records only: the file decodes to its end.
    const std::vector<std::string> during = Messages(path_);
    ASSERT_GE(during.size(), 1u);
    EXPECT_EQ(during[0], "before");

    Logger::SetFileSizeCapForTesting(-1);
    EXPECT_TRUE(logger().Flush());
    EXPECT_EQ(logger().PendingCount(), 0u);
    // The exact list shows that the retry neither loses a record nor writes one twice after the
    // partial write.
    EXPECT_EQ(Messages(path_), (std::vector<std::string>{"before", "first", "second", "third"}));
  }
}

// A batch larger than one write slice that fails in a later slice keeps the
// file whole and the unwritten records pending, in order.
TEST_F(LoggerFlushTest, BatchFailingInALaterSliceKeepsTheRest) {
  // 5000 exceeds the 4000 records logged, so the whole batch is still pending when Flush is
  // called.
  Restart(u"log_tests /logbuf:5000");
  LogLevel(1, u"T", u"before");
  ASSERT_TRUE(logger().Flush());
  const std::int64_t base = FileSize();
  Logger::SetFileSizeCapForTesting(base + 150 * 1024 + 33);
  const int count = 4000;
  for (int i = 0; i < count; ++i) LogLevel(1, u"T", u"record number %d of the batch", i);
  EXPECT_FALSE(logger().Flush());
  const std::vector<std::string> during = Messages(path_);
  ASSERT_GT(during.size(), 1u);
  // The file holds "before" plus batch records numbered from 0, so with 1001 messages the last is
  // number 999 and 4000 - 1000 = 3000 stay pending.
  EXPECT_EQ(during.back(), "record number " + std::to_string(during.size() - 2) + " of the batch");
  EXPECT_EQ(logger().PendingCount(), static_cast<std::size_t>(count) - (during.size() - 1));

  Logger::SetFileSizeCapForTesting(-1);
  EXPECT_TRUE(logger().Flush());
  const std::vector<std::string> after = Messages(path_);
  ASSERT_EQ(after.size(), static_cast<std::size_t>(count) + 1);
  for (int i = 0; i < count; ++i) ASSERT_EQ(after[i + 1], "record number " + std::to_string(i) + " of the batch");
}

TEST_F(LoggerFlushTest, LongOutageDropsTheOldestPastTheCap) {
  Restart(u"log_tests /logbuf:2");
  LogLevel(1, u"T", u"written");
  ASSERT_TRUE(logger().Flush());
  // Capped at its present size, the file cannot grow, so the pending list fills to its limit.
  Logger::SetFileSizeCapForTesting(FileSize());
  const std::size_t extra = 5;
  for (std::size_t i = 0; i < kMaxPendingRecords + extra; ++i) LogLevel(1, u"T", u"m%d", static_cast<int>(i));
  EXPECT_EQ(logger().PendingCount(), kMaxPendingRecords);
  EXPECT_EQ(logger().DroppedCount(), extra);

  Logger::SetFileSizeCapForTesting(-1);
  EXPECT_TRUE(logger().Flush());
  const std::vector<std::string> messages = Messages(path_);
  ASSERT_EQ(messages.size(), kMaxPendingRecords + 1);
  EXPECT_EQ(messages[0], "written");
  // The first five records, m0 to m4, were dropped, so m5 follows "written".
  EXPECT_EQ(messages[1], "m" + std::to_string(extra));
  EXPECT_EQ(messages.back(), "m" + std::to_string(kMaxPendingRecords + extra - 1));
}

TEST_F(LoggerFlushTest, ShutdownWaitsForAnotherWritersLock) {
  Restart(u"log_tests /logbuf:100");
  LogLevel(1, u"T", u"one");
  LogLevel(1, u"T", u"two");
  // A flock belongs to the open file description, so this second descriptor shuts the logger out
  // even within one process. No flush has run since the restart, so the file may not exist yet,
  // hence O_CREAT.
  const int other = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  std::thread holder([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::flock(other, LOCK_UN);
  });
  const auto started = std::chrono::steady_clock::now();
  logger().Shutdown();
  const auto took = std::chrono::steady_clock::now() - started;
  // The join comes before the close because the thread still uses the descriptor.
  holder.join();
  ::close(other);
  // The lock is released after about 200 ms, so Shutdown has to keep trying past a first refusal.
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_EQ(Messages(path_), (std::vector<std::string>{"one", "two"}));
}

TEST_F(LoggerFlushTest, ShutdownGivesUpOnALockHeldTooLong) {
  Restart(u"log_tests /logbuf:100");
  LogLevel(1, u"T", u"kept out");
  const int other = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const auto started = std::chrono::steady_clock::now();
  logger().Shutdown();
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(other);
  // The lock stays held throughout, so Shutdown has to use up its full wait before it returns.
  EXPECT_GE(took, std::chrono::milliseconds(kFinalFlushLockWaitMs));
  EXPECT_LT(took, std::chrono::milliseconds(kFinalFlushLockWaitMs) + std::chrono::seconds(1));
  // Giving up empties the list: "kept out" is discarded, not held for a later flush.
  EXPECT_EQ(logger().PendingCount(), 0u);
}

}  // namespace
}  // namespace nimbic::log::testing
