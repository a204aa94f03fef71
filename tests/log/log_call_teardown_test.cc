// Log calls made while the process tears down: a shutdown-queue clean-up
// that runs in the final drain, after the static objects created since load
// are gone, still logs a whole record through the logger.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <nimbic/com/dead_queue.h>

#include "log/log_call.h"
#include "log_test_util.h"

namespace nimbic::log::testing {
namespace {

void Say(const std::string& text) {
  ssize_t written = write(STDERR_FILENO, text.data(), text.size());
  (void)written;
}

// Its call site's state is first built during the test, long after load.
void LogFromCleanup(int n) { NIMBIC_LOG(2, u"Cleanup", u"cleanup %d", n); }

void CleanupInFinalDrain() {
  LogFromCleanup(2);
  ZTLog::FlushLog();
  const std::vector<LogRecord> records = ReadLogFile(Logger::Get()->FilePath());
  if (records.empty()) return Say("no record;");
  const LogRecord& last = records.back();
  Say(Narrow(last.function) + ":" + Narrow(last.tag) + ":" + Narrow(last.message) + ";");
}

TEST(LogCallTeardown, CleanupInTheFinalDrainLogsWholeRecords) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A file of its own: other test processes append to the default one.
        const std::string dir = ::testing::TempDir() + "teardown-" + std::to_string(getpid());
        std::filesystem::create_directories(dir);
        Logger::Get()->RestartForTesting(dir + "/teardown.tsl", u"log_tests");
        LogFromCleanup(1);
        Util::Misc::AddToDeadQueue(0, &CleanupInFinalDrain);  // before the logger's own entry
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^LogFromCleanup:Cleanup:cleanup 2;$");
}

}  // namespace
}  // namespace nimbic::log::testing
