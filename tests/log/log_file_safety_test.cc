// Where the log may write: no planted link is followed, no folder another
// user controls is used, no relative path is produced, and start-up rotation
// leaves another instance's new file alone.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "log/logger.h"
#include "log_test_util.h"
#include "platform/paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace nimbic::log {
namespace {

using testing::LogFileTest;
using testing::LogLevel;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class LogFileSafetyTest : public LogFileTest {
 protected:
  void RestartOn(const std::string& path) {
    logger().RestartForTesting(path, u"log_tests /logbuf:1");
  }
};

TEST_F(LogFileSafetyTest, LinkAtTheLogPathIsNotFollowed) {
  const std::string victim = (dir_ / "victim").string();
  WriteText(victim, "untouched");
  std::filesystem::remove(path_);
  std::filesystem::create_symlink(victim, path_);
  RestartOn(path_);
  LogLevel(1, u"Safety", u"must not reach the link's target");
  logger().Flush();
  EXPECT_EQ(ReadText(victim), "untouched");
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
}

TEST_F(LogFileSafetyTest, FolderOthersControlIsRefused) {
  struct Case {
    const char* name;
    mode_t mode;
    bool foreignOwner;
  };
  const Case cases[] = {
      {"world-writable", 0777, false},
      {"group-writable", 0770, false},
      {"foreign", 0700, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.foreignOwner && geteuid() != 0) continue;  // only root can hand a folder away
    const std::filesystem::path folder = dir_ / c.name;
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.foreignOwner) {
      ASSERT_EQ(::chown(folder.c_str(), 12345, 12345), 0);
    }
    const std::string file = (folder / "test.tsl").string();
    RestartOn(file);
    LogLevel(1, u"Safety", u"must not be written");
    logger().Flush();
    EXPECT_TRUE(logger().Disabled());
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  // A private folder of this user is still used.
  RestartOn(path_);
  EXPECT_FALSE(logger().Disabled());
  LogLevel(1, u"Safety", u"written");
  logger().Flush();
  EXPECT_EQ(testing::UserRecords(path_).size(), 1u);
}

// Rotation renames the file to ".1"; a second instance that creates and
// writes the log file right after must keep what it wrote.
TEST_F(LogFileSafetyTest, RotationKeepsAFileCreatedAfterTheRename) {
  const std::string big(static_cast<std::size_t>(kRotateSize) + 1, 'x');
  WriteText(path_, big);
  const std::string first = path_ + ".1";
  platform::SetRenameHookForTesting([&](std::string_view, std::string_view to) {
    if (to == first) WriteText(path_, "second instance");
  });
  const bool rotated = RotateLogFile(path_);
  platform::SetRenameHookForTesting({});
  EXPECT_TRUE(rotated);
  EXPECT_EQ(ReadText(path_), "second instance");
  EXPECT_EQ(std::filesystem::file_size(first), big.size());
}

// An instance starting while another holds the file's lock and rotates it
// waits, then finds the new file at the path and leaves it.
TEST_F(LogFileSafetyTest, RotationWaitsForTheLockAndRotatesOnce) {
  const std::string big(static_cast<std::size_t>(kRotateSize) + 1, 'x');
  WriteText(path_, big);
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  bool rotated = true;
  std::thread second([&] { rotated = RotateLogFile(path_); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The lock holder's own rotation.
  std::error_code renamed;
  std::filesystem::rename(path_, path_ + ".1", renamed);
  WriteText(path_, "new");
  ::close(fd);
  second.join();
  EXPECT_FALSE(renamed);
  EXPECT_FALSE(rotated);
  EXPECT_EQ(ReadText(path_), "new");
  EXPECT_EQ(std::filesystem::file_size(path_ + ".1"), big.size());
  EXPECT_FALSE(std::filesystem::exists(path_ + ".2"));
}

TEST_F(LogFileSafetyTest, RotationOfALinkLeavesItsTargetAlone) {
  const std::string victim = (dir_ / "victim").string();
  WriteText(victim, std::string(static_cast<std::size_t>(kRotateSize) + 1, 'v'));
  std::filesystem::remove(path_);
  std::filesystem::create_symlink(victim, path_);
  EXPECT_FALSE(RotateLogFile(path_));
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_FALSE(std::filesystem::exists(path_ + ".1"));
}

// Without any home folder the log goes to a private folder under the
// temporary directory, never to a path relative to the working directory.
class NoHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    tmp_ = dir_.path();
    tmpdir_.Set(tmp_.c_str());
    platform::SetPasswordLookupForTesting(false);
  }
  void TearDown() override { platform::SetPasswordLookupForTesting(true); }

  nimbic::testing::TempDir dir_{"nohome"};
  nimbic::testing::ScopedEnv home_{"HOME", nullptr};
  nimbic::testing::ScopedEnv data_home_{"XDG_DATA_HOME", nullptr};
  nimbic::testing::ScopedEnv tmpdir_{"TMPDIR", nullptr};
  std::string tmp_;
};

TEST_F(NoHomeTest, DefaultPathIsAbsoluteAndPrivate) {
  const std::string path = DefaultLogFilePath();
  const std::string base = tmp_ + "/nimbic-" + std::to_string(geteuid());
  EXPECT_TRUE(path.starts_with(base + "/")) << path;
  EXPECT_TRUE(path.ends_with("/log_tests.tsl")) << path;
  EXPECT_TRUE(platform::IsPrivateDirectory(base));
  EXPECT_TRUE(platform::IsPrivateDirectory(platform::DirectoryPart(path)));
}

TEST_F(NoHomeTest, FallbackFolderOthersMayWriteIsRefused) {
  const std::string base = tmp_ + "/nimbic-" + std::to_string(geteuid());
  ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(base.c_str(), 0777), 0);
  EXPECT_EQ(DefaultLogFilePath(), "");
  EXPECT_FALSE(std::filesystem::exists(base + "/Corvid"));
}

TEST_F(NoHomeTest, RelativeTemporaryDirectoryFallsBackToTmp) {
  const std::string base = "/tmp/nimbic-" + std::to_string(geteuid());
  const bool existed = std::filesystem::exists(base);
  tmpdir_.Set("relative-tmp");
  const std::string path = DefaultLogFilePath();
  EXPECT_TRUE(path.starts_with(base + "/")) << path;
  EXPECT_FALSE(std::filesystem::exists("relative-tmp"));
  std::error_code ignored;
  if (!existed) std::filesystem::remove_all(base, ignored);
}

}  // namespace
}  // namespace nimbic::log
