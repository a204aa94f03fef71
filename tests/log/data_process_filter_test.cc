// The INI lookup and GetDataProcessFillterAddress, with libnimbic.so itself
// as the configured library.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nimbic/log/zt_log.h>

#include "log/data_process_filter.h"
#include "log/ini_reader.h"
#include "support/temp_dir.h"

namespace nimbic::log {
namespace {

// Checks how a section and key are looked up in INI text, and how GetDataProcessFillterAddress
// turns a section's dll and proc entries into a function address. The fixture makes a temporary
// folder stand for the exe directory through ResetDataProcessFiltersForTesting and takes the
// expected address from dlsym on the same library. The tests fill that folder with an INI,
// symlinks and copies, then compare each lookup with that address or null. Filter state outlives a
// single call, so a test that writes its INI must reset afterwards.
TEST(IniReader, ProfileStringRules) {
  const std::string ini =
      "; comment\n"
      "top=ignored\n"
      "[ Filter ]\r\n"
      "  Dll = lib one.so  \r\n"
      "proc=\"QuotedName\"\n"
      "single='x'\n"
      "odd=\"half\n"
      "empty=\n"
      "dll=second occurrence\n"
      "[other]\n"
      "dll=other.so\n"
      "[filter]\n"
      "late=from a later section\n";
  struct Case {
    const char* section;
    const char* key;
    std::size_t size;
    const char* expected;
  };
  // Trimming comes before the cut, so size 5 leaves "lib " with its space. A key that is present
  // but empty gives an empty string, not the fallback, and a key above the first section is not
  // found under an empty section name.
  const Case cases[] = {
      {"filter", "dll", 260, "lib one.so"},  // names case-insensitive, value trimmed
      {"FILTER", "DLL", 260, "lib one.so"},
      {"Filter", "proc", 256, "QuotedName"},  // one pair of quotes removed
      {"Filter", "single", 256, "x"},
      {"Filter", "odd", 256, "\"half"},
      {"Filter", "empty", 256, ""},
      {"Filter", "missing", 256, "fallback"},
      {"nosuch", "dll", 256, "fallback"},
      {"other", "dll", 256, "other.so"},
      {"filter", "late", 256, "fallback"},  // only the first matching section
      {"filter", "dll", 5, "lib "},         // cut to size - 1
      {"", "top", 256, "fallback"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindIniValue(ini, c.section, c.key, "fallback", c.size), c.expected) << c.section << "/" << c.key;
  EXPECT_EQ(ReadIniValue("/nonexistent/config.ini", "a", "b", "dflt", 260), "dflt");
}

class DataProcessFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    dir_ = temp_.path();
    ResetDataProcessFiltersForTesting(dir_.string());
    library_ = dlopen(NIMBIC_SHARED_LIB, RTLD_NOW);
    ASSERT_NE(library_, nullptr) << dlerror();
    // Loading a library that is already loaded gives the same mapping, so a lookup through another
    // path or a symlink to this file must return this very address.
    expected_ = dlsym(library_, "DllCanUnloadNow");
    ASSERT_NE(expected_, nullptr);
  }
  void TearDown() override {
    ResetDataProcessFiltersForTesting(std::string());
  }
  void WriteIni(const std::string& text) {
    std::filesystem::create_directories(dir_ / "DataProcessFillters");
    std::ofstream(dir_ / "DataProcessFillters" / "config.ini") << text;
    // Must follow the writing: the INI's existence is remembered from the first call, so after an
    // earlier lookup the new file would go unnoticed. The temporary stream above has closed the
    // file by now.
    ResetDataProcessFiltersForTesting(dir_.string());
  }

  nimbic::testing::TempDir temp_{"filter"};
  std::filesystem::path dir_;
  void* library_ = nullptr;
  void* expected_ = nullptr;
};

TEST_F(DataProcessFilterTest, NoIniMeansNoFilters) {
  EXPECT_EQ(GetDataProcessFillterAddress("Any"), nullptr);
  // The INI's existence is checked on the first call only.
  std::filesystem::create_directories(dir_ / "DataProcessFillters");
  // This entry would resolve, so the null below comes from the remembered first check.
  std::ofstream(dir_ / "DataProcessFillters" / "config.ini") << "[Any]\ndll=" NIMBIC_SHARED_LIB "\nproc=DllCanUnloadNow\n";
  EXPECT_EQ(GetDataProcessFillterAddress("Any"), nullptr);
}

TEST_F(DataProcessFilterTest, IniThatIsAFolderCountsAsMissing) {
  // config.ini itself is created as a folder, so a check for mere existence would accept it.
  std::filesystem::create_directories(dir_ / "DataProcessFillters" / "config.ini");
  ResetDataProcessFiltersForTesting(dir_.string());
  EXPECT_EQ(GetDataProcessFillterAddress("Any"), nullptr);
}

TEST_F(DataProcessFilterTest, ResolvesTheConfiguredFunction) {
  const std::string lib = NIMBIC_SHARED_LIB;
  std::string backslashed = lib;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  std::filesystem::create_symlink(lib, dir_ / "libfilter.so");
  // [EmptyProc] has no proc key at all, while [NoProc] names a function that is not found in the
  // library; both must give null.
  WriteIni("[ByPath]\ndll=" + lib + "\nproc=DllCanUnloadNow\n"
           "[Backslashed]\ndll=" + backslashed + "\nproc=DllCanUnloadNow\n"
           "[Relative]\ndll=libfilter.so\nproc=DllCanUnloadNow\n"
           "[NoProc]\ndll=" + lib + "\nproc=NoSuchFunction\n"
           "[EmptyDll]\ndll=\nproc=DllCanUnloadNow\n"
           "[EmptyProc]\ndll=" + lib + "\n"
           "[Missing]\ndll=libnosuchlibrary.so\nproc=DllCanUnloadNow\n");
  struct Case {
    const char* section;
    bool found;
  };
  const Case cases[] = {
      {"ByPath", true},   {"bypath", true},    {"Backslashed", true}, {"Relative", true}, {"NoProc", false},
      {"EmptyDll", false}, {"EmptyProc", false}, {"Missing", false},   {"Absent", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetDataProcessFillterAddress(c.section), c.found ? expected_ : nullptr) << c.section;
  EXPECT_EQ(GetDataProcessFillterAddress(nullptr), nullptr);
}

TEST_F(DataProcessFilterTest, RelativePathWithFolderResolvesUnderExeDirectory) {
  // The working directory holds a decoy the loader must not reach.
  const std::filesystem::path cwd = dir_ / "cwd";
  std::filesystem::create_directories(cwd / "decoy");
  // The decoy is a working library, so resolving against the working directory would return an
  // address instead of null.
  std::filesystem::create_symlink(NIMBIC_SHARED_LIB, cwd / "decoy" / "libfilter.so");
  std::filesystem::create_directories(dir_ / "plugins");
  std::filesystem::create_symlink(NIMBIC_SHARED_LIB, dir_ / "plugins" / "libfilter.so");
  WriteIni("[InExeDir]\ndll=plugins/libfilter.so\nproc=DllCanUnloadNow\n"
           "[Backslashed]\ndll=plugins\\libfilter.so\nproc=DllCanUnloadNow\n"
           "[DecoyInCwd]\ndll=decoy/libfilter.so\nproc=DllCanUnloadNow\n"
           "[DotDecoy]\ndll=./decoy/libfilter.so\nproc=DllCanUnloadNow\n");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  // These are expectations, not assertions, so a failure still reaches the line that restores the
  // working directory, which the whole process shares.
  EXPECT_EQ(GetDataProcessFillterAddress("InExeDir"), expected_);
  EXPECT_EQ(GetDataProcessFillterAddress("Backslashed"), expected_);
  EXPECT_EQ(GetDataProcessFillterAddress("DecoyInCwd"), nullptr);
  EXPECT_EQ(GetDataProcessFillterAddress("DotDecoy"), nullptr);
  std::filesystem::current_path(previous);
}

TEST_F(DataProcessFilterTest, RefusesFilesOthersMayWrite) {
  using std::filesystem::perms;
  // A copy, because changing permissions through a symlink would alter the built library itself.
  std::filesystem::copy_file(NIMBIC_SHARED_LIB, dir_ / "writable.so");
  std::filesystem::create_symlink(NIMBIC_SHARED_LIB, dir_ / "private.so");
  std::filesystem::permissions(dir_ / "writable.so", perms::owner_all | perms::group_all | perms::others_read);
  WriteIni("[Writable]\ndll=writable.so\nproc=DllCanUnloadNow\n"
           "[Private]\ndll=private.so\nproc=DllCanUnloadNow\n");
  EXPECT_EQ(GetDataProcessFillterAddress("Writable"), nullptr);
  // private.so is a symlink, whose own mode reads 0777 on Linux; for this to resolve, the check
  // must go by the target's mode.
  EXPECT_NE(GetDataProcessFillterAddress("Private"), nullptr);

  std::filesystem::permissions(dir_ / "writable.so", static_cast<perms>(0666));
  EXPECT_EQ(GetDataProcessFillterAddress("Writable"), nullptr);

  // An INI others may write is not read at all.
  std::filesystem::permissions(dir_ / "DataProcessFillters" / "config.ini", static_cast<perms>(0666));
  // Private resolved a moment ago and nothing was reset since, so the INI's permissions must count
  // on later calls too, not just on the first.
  EXPECT_EQ(GetDataProcessFillterAddress("Private"), nullptr);
}

}  // namespace
}  // namespace nimbic::log
