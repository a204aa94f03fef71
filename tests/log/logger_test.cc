// The logger's switches, level filter, batching, flushing, rotation and
// concurrent use, observed through the log file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "log_test_util.h"
#include "platform/log_hook.h"
#include "platform/paths.h"

namespace nimbic::log::testing {
namespace {

using LoggerTest = LogFileTest;

std::vector<int> LoggedLevels(const std::string& path) {
  std::vector<int> levels;
  for (const LogRecord& r : UserRecords(path)) levels.push_back(r.level);
  return levels;
}

struct LevelCase {
  const char16_t* commandLine;
  int threshold;
  std::vector<int> tried;
  std::vector<int> logged;
};

TEST_F(LoggerTest, CommandLineSetsTheLevelFilter) {
  // A record passes if its level lies between 0 and the threshold: with the default of 3, levels
  // -1, 4 and 5 are dropped, and a threshold of -1 lets nothing through. Switch names ignore case
  // and may be quoted.
  const LevelCase cases[] = {
      {u"app", 3, {-1, 0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}},
      {u"app /4", 4, {3, 4, 5}, {3, 4}},
      {u"app /0", 0, {0, 1}, {0}},
      {u"app /loglevel:2", 2, {2, 3}, {2}},
      {u"app /LOGLEVEL:5", 5, {5, 6}, {5}},
      {u"app /loglevel:-1", -1, {0, 1}, {}},
      {u"app \"/loglevel:1\" /x", 1, {1, 2}, {1}},
      {u"/1 /45 /a /loglevel", 3, {3, 4}, {3}},  // first word and malformed switches ignored
      {u"app /1 /loglevel:4", 4, {4}, {4}},        // the last switch wins
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(Narrow(c.commandLine));
    Restart(c.commandLine);
    // Clears what the previous case wrote, since the cases share one path.
    std::filesystem::remove(path_);
    EXPECT_EQ(logger().Threshold(), c.threshold);
    for (int level : c.tried) LogLevel(level, u"T", u"level %d", level);
    ZTLog::FlushLog();
    // With nothing logged the file may be missing; it then reads as no bytes and gives an empty
    // list.
    EXPECT_EQ(LoggedLevels(path_), c.logged);
  }
}

struct BatchCase {
  const char16_t* commandLine;
  bool buffering;
  int batch;
};

TEST_F(LoggerTest, LogbufSwitchSetsTheBatchSize) {
  const BatchCase cases[] = {
      {u"app", true, 5},
      {u"app /logbuf:1", false, 1},
      {u"app /LogBuf:0", false, 0},
      {u"app /logbuf:10", true, 10},
      {u"app /logbuf:2", true, 2},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(Narrow(c.commandLine));
    Restart(c.commandLine);
    std::filesystem::remove(path_);
    EXPECT_EQ(logger().Buffering(), c.buffering);
    EXPECT_EQ(logger().BatchSize(), c.batch);
    // The benchmark line is the first pending record, so after k calls
    // k + 1 records have been accepted.
    for (int k = 1; k <= 25; ++k) {
      LogLevel(3, u"T", u"record %d", k);
      const std::size_t accepted = static_cast<std::size_t>(k) + 1;
      const auto batch = static_cast<std::size_t>(c.batch);
      // Division rounds down to whole batches: with a batch of 5 and k = 7, 8 records are accepted
      // and 8 / 5 * 5 = 5 are in the file. The buffering flag is tested first, so a batch of 0
      // never divides.
      const std::size_t expected = c.buffering ? accepted / batch * batch : accepted;
      ASSERT_EQ(ReadLogFile(path_).size(), expected) << "after call " << k;
    }
  }
}

TEST_F(LoggerTest, WriteFileOffKeepsRecordsUntilFlushLog) {
  LogLevel(3, u"T", u"before");
  ZTLog::SetWriteFileOpt(0);  // flushes first
  EXPECT_EQ(UserRecords(path_).size(), 1u);
  // Twelve records exceed the default batch of 5, yet none is written while the option is off; the
  // explicit FlushLog below still writes them.
  for (int i = 0; i < 12; ++i) LogLevel(3, u"T", u"held %d", i);
  EXPECT_EQ(UserRecords(path_).size(), 1u);
  EXPECT_EQ(logger().PendingCount(), 12u);
  ZTLog::FlushLog();
  EXPECT_EQ(UserRecords(path_).size(), 13u);
  EXPECT_EQ(logger().PendingCount(), 0u);
  ZTLog::SetWriteFileOpt(1);
  // Five records fill one default batch, so they reach the file without a flush: 13 + 5 = 18.
  for (int i = 0; i < 5; ++i) LogLevel(3, u"T", u"batched %d", i);
  EXPECT_EQ(UserRecords(path_).size(), 18u);
}

TEST_F(LoggerTest, FlushLogLeakMemoryWritesAndEmptiesTheList) {
  LogLevel(3, u"T", u"a");
  LogLevel(3, u"T", u"b");
  ZTLog::FlushLogLeakMemory();
  EXPECT_EQ(logger().PendingCount(), 0u);
  const std::vector<LogRecord> records = UserRecords(path_);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].message, u"b");
}

TEST_F(LoggerTest, UnopenableFileKeepsRecordsPending) {
  std::filesystem::create_directory(path_);  // a folder where the file should be
  LogLevel(3, u"T", u"kept");
  ZTLog::FlushLog();
  // Two are pending: the benchmark line made by the first call and "kept".
  EXPECT_EQ(logger().PendingCount(), 2u);
  // Removing the folder is enough for the next flush to succeed, so a failed open must not be
  // remembered.
  std::filesystem::remove(path_);
  ZTLog::FlushLog();
  EXPECT_EQ(logger().PendingCount(), 0u);
  ASSERT_EQ(UserRecords(path_).size(), 1u);
}

std::ptrdiff_t OpenFileDescriptors() {
  // The iterator's own descriptor on the folder is counted too, but equally in each call, so a
  // comparison of two counts still holds.
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

TEST_F(LoggerTest, FileHeldByAnotherWriterKeepsRecordsPendingAndNoDescriptorLeaks) {
  const std::ptrdiff_t before = OpenFileDescriptors();
  // Three rounds, each with one refused and one successful flush, let a descriptor left open on
  // either path show up in the final count.
  for (int round = 0; round < 3; ++round) {
    Restart();  // the start-up checks and rotation open nothing for good
    std::filesystem::remove(path_);
    const int holder = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    LogLevel(3, u"T", u"held");
    ZTLog::FlushLog();
    EXPECT_EQ(logger().PendingCount(), 2u) << "no sharing: the flush fails while another writer holds the file";
    ::close(holder);
    ZTLog::FlushLog();
    EXPECT_EQ(logger().PendingCount(), 0u);
    EXPECT_EQ(UserRecords(path_).size(), 1u);
  }
  EXPECT_EQ(OpenFileDescriptors(), before);
}

TEST_F(LoggerTest, ShutdownFlushesAndDropsLaterCalls) {
  LogLevel(2, u"T", u"pending");
  logger().Shutdown();
  EXPECT_EQ(UserRecords(path_).size(), 1u);
  // The shutdown threshold must drop even level 0, the level that passes at the strictest ordinary
  // setting, "/0".
  EXPECT_EQ(logger().Threshold(), kShutdownThreshold);
  LogLevel(0, u"T", u"dropped");
  ZTLog::FlushLog();
  EXPECT_EQ(UserRecords(path_).size(), 1u);
}

TEST_F(LoggerTest, NullFormatOrDescriptorIsDropped) {
  LogLevel(3, u"T", nullptr);
  ZTLog_DoZTLogVW(nullptr, u"T", u"x", nullptr);
  LogLevel(3, nullptr, u"no tag");
  ZTLog::FlushLog();
  const std::vector<LogRecord> records = UserRecords(path_);
  // A null format or descriptor leaves no record, while a null tag is logged as an empty one, so
  // just one of the three calls arrives.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tag, u"");
  EXPECT_EQ(records[0].message, u"no tag");
}

TEST_F(LoggerTest, RotatesOnlyFilesLargerThanFiveMegabytes) {
  static_assert(kRotateSize == 5242880);
  const std::string one = path_ + ".1", two = path_ + ".2";
  WriteBytes(path_, {});
  // Exactly at the limit the file stays in place; one byte more, below, makes it rotate.
  std::filesystem::resize_file(path_, kRotateSize);
  Restart();
  EXPECT_EQ(platform::FileSize(path_), kRotateSize);
  EXPECT_FALSE(std::filesystem::exists(one));

  WriteBytes(one, {1, 2, 3});
  WriteBytes(two, {9});
  std::filesystem::resize_file(path_, kRotateSize + 1);
  Restart();
  // Each file moves up one place: the log becomes .1 and the three bytes of .1 become .2,
  // replacing the 9. Nothing is at the log path until the next flush creates it.
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(platform::FileSize(one), kRotateSize + 1);
  EXPECT_EQ(ReadBytes(two), (std::vector<std::uint8_t>{1, 2, 3}));

  LogLevel(3, u"T", u"fresh");
  ZTLog::FlushLog();
  EXPECT_EQ(UserRecords(path_).size(), 1u);
}

TEST_F(LoggerTest, RecordsFromManyThreadsAllArriveIntact) {
  constexpr int kThreads = 16, kPerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) LogLevel(3, u"Thread", u"t%d n%d", t, i);
    });
  }
  // Flushes of both kinds and write-file toggles race with the loggers.
  std::atomic<int> running{kThreads};
  std::thread flusher([&running] {
    // Every third step sets the option, with i = 2 turning it off, 5 on and 8 off. The loop runs
    // until the logging threads have been joined.
    for (int i = 0; running.load() > 0; ++i) {
      if (i % 3 == 0) ZTLog::FlushLog();
      if (i % 3 == 1) ZTLog::FlushLogLeakMemory();
      if (i % 3 == 2) ZTLog::SetWriteFileOpt(i % 2);
    }
    // The loop may end with writing switched off, so it is turned back on here.
    ZTLog::SetWriteFileOpt(1);
  });
  for (std::thread& th : threads) {
    th.join();
    --running;
  }
  flusher.join();
  ZTLog::FlushLog();

  // Next number expected from each thread; a lost, repeated or swapped record breaks the sequence,
  // and the total of 16 * 300 = 4800 catches records missing at the end.
  std::vector<int> next(kThreads, 0);
  std::vector<std::uint32_t> threadIds(kThreads, 0);
  int count = 0;
  for (const LogRecord& r : UserRecords(path_)) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(Narrow(r.message).c_str(), "t%d n%d", &t, &i), 2) << Narrow(r.message);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]) << "records of one thread keep their order";
    next[t] = i + 1;
    // 0 marks an id not yet seen; the first record of a thread fixes the id that its later ones
    // must carry.
    if (!threadIds[t]) threadIds[t] = r.threadId;
    EXPECT_EQ(r.threadId, threadIds[t]);
    EXPECT_EQ(r.tag, u"Thread");
    ++count;
  }
  EXPECT_EQ(count, kThreads * kPerThread);
}

TEST(LogFileName, ComesFromTheExecutableName) {
  // Only the last extension goes, both kinds of slash separate folders, and an empty stem, as in
  // "/x/" or "/x/.hidden", falls back to "log".
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/ssoclient", "ssoclient.tsl"}, {"/opt/app/Client.exe", "Client.tsl"},
      {"C:\\Program Files\\Sso\\Main.exe", "Main.tsl"}, {"/x/archive.tar.gz", "archive.tar.tsl"},
      {"", "log.tsl"}, {"/x/", "log.tsl"}, {"/x/.hidden", "log.tsl"},
  };
  for (const auto& [exe, file] : cases) EXPECT_EQ(LogFileNameFor(exe), file) << exe;
}

TEST(LogFileName, DefaultPathIsUnderTheUserDataFolder) {
  const std::string path = DefaultLogFilePath();
  const std::string dir = platform::JoinPath(platform::UserDataDirectory(), "Corvid/ZTSSO/SSOLogs");
  EXPECT_EQ(path, dir + "/log_tests.tsl");
  // The folder must exist once the default path has been asked for, so that a file can be created
  // in it.
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

// The platform layer sits below the logger and logs through the hook that
// the logger installs when it starts.
TEST_F(LoggerTest, PlatformLinesReachTheLogFile) {
  NIMBIC_PLATFORM_LOG(2, u"Platform", u"message loop wait failed, errno %d", 4);
  logger().Flush();
  const std::vector<LogRecord> records = UserRecords(path_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tag, u"Platform");
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].message, u"message loop wait failed, errno 4");
  // GoogleTest puts the test's code in a method named TestBody, so this shows that the macro
  // records the function it is used in.
  EXPECT_EQ(records[0].function, u"TestBody");
}

}  // namespace
}  // namespace nimbic::log::testing
