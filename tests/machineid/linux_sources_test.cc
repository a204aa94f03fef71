// The Linux machine sources: the parsers on sample text, the sources on a
// fabricated sysfs tree, and the real ones of this machine.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "machineid/linux_sources_detail.h"
#include "support/fd_check.h"

namespace nimbic::machineid {
namespace {

using detail::LinuxPaths;

bool NoChildLeft() {
  int status;
  return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(LinuxSourcesReal, AnswerTheSameTwiceAndLeaveNothingBehind) {
  testing::FdLeakCheck fds;
  const MachineSources sources = MakeLinuxSources();
  std::vector<AdapterRecord> table1, table2;
  const bool t1 = sources.adapterTable(table1), t2 = sources.adapterTable(table2);
  EXPECT_EQ(t1, t2);
  ASSERT_EQ(table1.size(), table2.size());
  for (std::size_t i = 0; i < table1.size(); ++i) {
    EXPECT_EQ(table1[i].address, table2[i].address);
    EXPECT_EQ(table1[i].firstIpv4, table2[i].firstIpv4);
    EXPECT_EQ(table1[i].description, table2[i].description);
    EXPECT_EQ(table1[i].extra, table2[i].extra);
  }
  std::vector<HardwareAddress> status1, status2;
  EXPECT_EQ(sources.adapterStatus(status1), sources.adapterStatus(status2));
  EXPECT_EQ(status1, status2);
  std::string text1, text2;
  EXPECT_EQ(sources.commandOutput(text1), sources.commandOutput(text2));
  EXPECT_EQ(text1, text2);
  std::vector<std::string> disks1, disks2;
  EXPECT_EQ(sources.diskSerials(disks1), sources.diskSerials(disks2));
  EXPECT_EQ(disks1, disks2);
  std::vector<VolumeRecord> vol1, vol2;
  EXPECT_EQ(sources.volumes(vol1), sources.volumes(vol2));
  ASSERT_EQ(vol1.size(), vol2.size());
  for (std::size_t i = 0; i < vol1.size(); ++i) {
    EXPECT_EQ(vol1[i].letter, vol2[i].letter);
    EXPECT_EQ(vol1[i].readable, vol2[i].readable);
    EXPECT_EQ(vol1[i].serial, vol2[i].serial);
  }
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
}  // namespace nimbic::machineid
