// The POSIX locales the NLS tests need, generated once into the build folder
// (beside the test program) and made visible to this process through
// LOCPATH. Generation is locked, so parallel test processes share it.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <nimbic/nls/nls.h>

#include "nls/lcid_table.h"

extern char** environ;

namespace nimbic::testing {

inline std::string TestLocaleDir() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "test-locales").string();
}

// Runs localedef without a shell; true when it exited with 0.
inline bool RunLocaledef(const std::string& source, const std::string& target) {
  std::string prog = "localedef";
  std::string inputFlag = "-i", charmapFlag = "-f", charmap = "UTF-8";
  char* argv[] = {prog.data(), inputFlag.data(), const_cast<char*>(source.c_str()),
                  charmapFlag.data(), charmap.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "localedef", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Generates the locales not there yet and points LOCPATH at them.
inline ::testing::AssertionResult InstallTestLocales() {
  namespace fs = std::filesystem;
  std::string dir = TestLocaleDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  int lock = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return ::testing::AssertionFailure() << "cannot lock " << dir;
  flock(lock, LOCK_EX);
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  for (const char* name : {"en_US", "de_DE", "zh_CN", "ru_RU", "el_GR"}) {
    std::string target = dir + "/" + name + ".UTF-8";
    std::string done = target + ".done";
    if (fs::exists(done)) continue;
    fs::remove_all(target, ec);
    if (!RunLocaledef(name, target)) {
      result = ::testing::AssertionFailure() << "localedef failed for " << name;
      break;
    }
    std::ofstream(done).put('\n');
  }
  flock(lock, LOCK_UN);
  close(lock);
  setenv("LOCPATH", dir.c_str(), 1);
  return result;
}

inline std::string Utf8(const CZTStringW& text) {
  return CZTStringA(tagUTF8{}, text.GetString()).GetString();
}

// Installs the test locales, and puts the current LCID and the overrides
// back after each test.
class NlsLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallTestLocales());
    saved_lcid_ = NLS::GetLCID();
  }
  void TearDown() override {
    NLS::SetLCID(saved_lcid_);
    nimbic::nls::ClearLocaleOverridesForTesting();
  }

 private:
  LCID saved_lcid_ = 0;
};

}  // namespace nimbic::testing
