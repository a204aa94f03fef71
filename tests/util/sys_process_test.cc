// Process queries (executable names, processes running one executable) and
// the process's memory figures.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/util/sys.h>

#include "platform/clock.h"
#include "platform/paths.h"
#include "util/sys_proc_exe.h"
#include "util/sys_test_util.h"

namespace nimbic::util::testing {
namespace {

// Copies of a sleeping program under a path of their own, so that no other
// process on the machine runs the same executable.
class SysSameProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    exe_ = scratch_.path() + "/sys-sleeper";
    ASSERT_EQ(std::system(("cp /usr/bin/sleep '" + exe_ + "'").c_str()), 0);
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // Starts one copy and waits (bounded) until it runs the copied file.
  pid_t Start() {
    const pid_t pid = fork();
    if (pid == 0) {
      execl(exe_.c_str(), exe_.c_str(), "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) return -1;
    children_.push_back(pid);
    for (int i = 0; i < 500 && ProcessExePath(pid) != exe_; ++i) platform::Sleep(10);
    return pid;
  }

  ScratchDir scratch_;
  std::string exe_;
  std::vector<pid_t> children_;
};

TEST_F(SysSameProcess, CountsProcessesOfOneExecutableIgnoringCase) {
  EXPECT_EQ(CountProcessesRunning(exe_, 2), 0);
  ASSERT_GT(Start(), 0);
  EXPECT_EQ(CountProcessesRunning(exe_, 2), 1);
  ASSERT_GT(Start(), 0);
  EXPECT_EQ(CountProcessesRunning(exe_, 2), 2);
  ASSERT_GT(Start(), 0);
  EXPECT_EQ(CountProcessesRunning(exe_, 2), 2) << "stops at the count asked for";
  EXPECT_EQ(CountProcessesRunning(exe_, 10), 3);

  std::string upper = exe_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(CountProcessesRunning(upper, 10), 3);
  EXPECT_EQ(CountProcessesRunning(exe_ + "x", 10), 0);
}

TEST_F(SysSameProcess, ProcessNameOfSelfAndOfAChild) {
  EXPECT_EQ(Utf8(Util::SystemHelp::GetProcessName(getpid())),
            std::string(platform::FileNamePart(platform::ExecutablePath())));
  const pid_t child = Start();
  ASSERT_GT(child, 0);
  EXPECT_EQ(Utf8(Util::SystemHelp::GetProcessName(child)), "sys-sleeper");
  // A running program whose file is gone keeps its name.
  ASSERT_EQ(unlink(exe_.c_str()), 0);
  EXPECT_EQ(Utf8(Util::SystemHelp::GetProcessName(child)), "sys-sleeper");
  EXPECT_EQ(CountProcessesRunning(exe_, 2), 1);
}

TEST_F(SysSameProcess, PathsThatAreNoUtf8StayApart) {
  // Both names decode to the same U+FFFD text; only the bytes tell them apart.
  const std::string other = scratch_.path() + "/Sys-Sleeper\xfe";
  exe_ = scratch_.path() + "/sys-sleeper\xff";
  ASSERT_EQ(std::rename((scratch_.path() + "/sys-sleeper").c_str(), exe_.c_str()), 0);
  ASSERT_GT(Start(), 0);
  EXPECT_EQ(CountProcessesRunning(exe_, 10), 1);
  EXPECT_EQ(CountProcessesRunning(scratch_.path() + "/SYS-SLEEPER\xff", 10), 1) << "ASCII case still ignored";
  EXPECT_EQ(CountProcessesRunning(other, 10), 0);
  EXPECT_EQ(CountProcessesRunning(scratch_.path() + "/sys-sleeper\xef\xbf\xbd", 10), 0) << "U+FFFD itself";
  EXPECT_EQ(Utf8(Util::SystemHelp::GetProcessName(children_.back())), "sys-sleeper\xef\xbf\xbd");
}

TEST(SysProcess, NoNameForProcessesThatCannotBeRead) {
  for (DWORD pid : {0u, 0x7FFFFFFEu, 0xFFFFFFFFu}) EXPECT_TRUE(Util::SystemHelp::GetProcessName(pid).IsEmpty()) << pid;
  // Kernel threads have no executable.
  EXPECT_TRUE(Util::SystemHelp::GetProcessName(2).IsEmpty());
}

TEST(SysProcess, AnotherCopyOfThisProgramIsSeenOnceAndRemembered) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) pause();
  }
  EXPECT_EQ(CountProcessesRunning(ProcessExePath(getpid()), 2), 2);
  // The only caller in this program: its first answer sees the child.
  EXPECT_EQ(Util::Sys::IsAnotherSameProcessRunning(), 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(Util::Sys::IsAnotherSameProcessRunning(), 1);
}

TEST(SysMemory, ResidentSizeFollowsTouchedMemory) {
  EXPECT_EQ(Util::Sys::GetMemoryUsage(nullptr, nullptr), 1);
  DWORD resident = 0;
  DWORD virt = 0;
  ASSERT_EQ(Util::Sys::GetMemoryUsage(&resident, &virt), 1);
  EXPECT_GT(resident, 0u);
  EXPECT_GE(virt, resident);

  constexpr std::size_t kBytes = 64u << 20;
  std::vector<char> block(kBytes);
  std::memset(block.data(), 1, block.size());
  DWORD residentAfter = 0;
  DWORD virtAfter = 0;
  ASSERT_EQ(Util::Sys::GetMemoryUsage(&residentAfter, &virtAfter), 1);
  EXPECT_GE(residentAfter, resident + 48u * 1024) << "64 MiB touched";
  EXPECT_GE(virtAfter, residentAfter);
  EXPECT_EQ(block[kBytes / 2], 1);

  block = std::vector<char>();
  Util::Sys::MinimzeMemory();
  ASSERT_EQ(Util::Sys::GetMemoryUsage(&resident, nullptr), 1);
  EXPECT_GT(resident, 0u);
}

}  // namespace
}  // namespace nimbic::util::testing
