// Parent directories and the library's well-known directories.
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <nimbic/util/sys.h>

#include "platform/module_name.h"
#include "platform/paths.h"
#include "util/sys_test_util.h"

namespace nimbic::util::testing {
namespace {

std::string ParentOf(const std::string& file) { return file.substr(0, file.rfind('/') + 1); }

// Runs one test of the test program exe under argv0 in a child process;
// its exit status, or -1 when it did not exit normally.
int RunTest(const std::string& exe, const char* argv0, const char* test) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    const std::string filter = std::string("--gtest_filter=") + test;
    execl(exe.c_str(), argv0, filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SysParentDir, StripsTrailingSeparatorsThenKeepsUpToTheLast) {
  struct Case {
    const char16_t* path;
    const char16_t* parent;
  } cases[] = {
      {u"C:\\a\\b\\", u"C:\\a\\"},
      {u"C:\\a\\b.dll", u"C:\\a\\"},
      {u"C:\\a\\b\\\\\\", u"C:\\a\\"},
      {u"/a/b/", u"/a/"},
      {u"/a/b", u"/a/"},
      {u"/a//b//", u"/a//"},
      {u"/a\\b/", u"/a\\"},
      {u"/a", u"/"},
      {u"/", u""},
      {u"///", u""},
      {u"C:\\", u""},
      {u"name", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.path));
    EXPECT_EQ(Utf8(Util::FS::GetParentDir(c.path)), Utf8(c.parent));
    EXPECT_EQ(Utf8(Util::File::GetParentDir(c.path)), Utf8(c.parent));
  }
}

TEST(SysDirs, BinDirIsTheFolderOfTheModuleHoldingTheLibrary) {
  // Linked into this program, the library's code lies in the executable.
  EXPECT_EQ(Utf8(Util::Dir::GetBinDir()), ParentOf(platform::ExecutablePath()));
  EXPECT_EQ(Utf8(Util::Sys::GetExeDir()), ParentOf(platform::ExecutablePath()));
  EXPECT_EQ(Utf8(Util::Dir::GetRootDir()), Utf8(Util::FS::GetParentDir(Util::Dir::GetBinDir())));

  // Loaded as the shared library, it names the library's own folder, even
  // when loaded by a relative name from another working directory.
  char real[PATH_MAX];
  ASSERT_NE(realpath(NIMBIC_SHARED_LIB, real), nullptr);
  const std::string libDir = ParentOf(real);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(libDir.c_str()), 0);
  void* lib = dlopen(("./" + std::string(platform::FileNamePart(real))).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto binDir = reinterpret_cast<CZTStringW (*)()>(dlsym(lib, "_ZN4Util3Dir9GetBinDirEv"));
  ASSERT_NE(binDir, nullptr);
  EXPECT_EQ(Utf8(binDir()), libDir);
  dlclose(lib);
}

TEST(SysDirs, BinDirDoesNotTrustArgvZero) {
  // This program again, started under a made-up absolute argv[0]: the
  // directory test must still see the executable's real folder.
  const std::string self = platform::ExecutablePath();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(RunTest(self, "/nonexistent/elsewhere/name", "SysDirs.BinDirIsTheFolderOfTheModuleHoldingTheLibrary"), 0);
}

TEST(SysDirs, ExecutableRemovedWhileRunningKeepsItsPath) {
  // Runs a copy of this program that removes its own file, then checks the
  // paths it sees; the copy runs this same test in that role.
  if (const char* expected = std::getenv("NIMBIC_SYS_REMOVED_EXE")) {
    ASSERT_EQ(unlink(expected), 0);
    EXPECT_EQ(platform::ExecutablePath(), expected);
    EXPECT_EQ(Utf8(Util::Sys::GetExeDir()), ParentOf(expected));
    EXPECT_EQ(Utf8(Util::Dir::GetBinDir()), ParentOf(expected));
    return;
  }
  ScratchDir scratch;
  const std::string copy = scratch.path() + "/copy_tests";
  ASSERT_EQ(std::system(("cp '" + platform::ExecutablePath() + "' '" + copy + "'").c_str()), 0);
  ScopedEnv env("NIMBIC_SYS_REMOVED_EXE", copy.c_str());
  EXPECT_EQ(RunTest(copy, copy.c_str(), "SysDirs.ExecutableRemovedWhileRunningKeepsItsPath"), 0);
}

TEST(SysDirs, LibraryRemovedWhileLoadedKeepsItsPath) {
  // A copy of the library, loaded by a relative name and then removed. The
  // loader keeps a library of the same name loaded for the process's life,
  // so the copy is loaded in a child that runs this test in that role.
  if (!std::getenv("NIMBIC_SYS_LIBRARY_CHILD")) {
    ScopedEnv env("NIMBIC_SYS_LIBRARY_CHILD", "1");
    const std::string self = platform::ExecutablePath();
    EXPECT_EQ(RunTest(self, self.c_str(), "SysDirs.LibraryRemovedWhileLoadedKeepsItsPath"), 0);
    return;
  }
  ScratchDir scratch;
  const std::string copy = scratch.path() + "/libcopy.so";
  ASSERT_EQ(std::system(("cp '" + std::string(NIMBIC_SHARED_LIB) + "' '" + copy + "'").c_str()), 0);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  void* lib = dlopen("./libcopy.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_NE(lib, nullptr) << dlerror();
  ASSERT_EQ(unlink(copy.c_str()), 0);
  void* symbol = dlsym(lib, "_ZN4Util3Dir9GetBinDirEv");
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(platform::ModulePath(symbol), copy);
  EXPECT_EQ(platform::ModuleFileName(symbol), u"libcopy.so");
  EXPECT_EQ(Utf8(reinterpret_cast<CZTStringW (*)()>(symbol)()), scratch.path() + "/");
  dlclose(lib);
}

TEST(SysDirs, WritableAndTempDirsAreCreatedUnderApplicationData) {
  ScratchDir scratch;
  const std::string data = scratch.path() + "/new/data";
  ScopedEnv env("XDG_DATA_HOME", data.c_str());
  EXPECT_EQ(Utf8(Util::Dir::GetSSOWritableDir()), data + "/Corvid/ZTSSO/");
  EXPECT_TRUE(IsDirectory(data + "/Corvid/ZTSSO"));
  EXPECT_EQ(Utf8(Util::Dir::GetSSOTempDir()), data + "/Corvid/ZTSSO/SSOTemp/");
  EXPECT_TRUE(IsDirectory(data + "/Corvid/ZTSSO/SSOTemp"));
}

TEST(SysDirs, TrailingSeparatorOfApplicationDataIsNotDoubled) {
  ScratchDir scratch;
  ScopedEnv env("XDG_DATA_HOME", (scratch.path() + "/").c_str());
  EXPECT_EQ(Utf8(Util::Dir::GetSSOWritableDir()), scratch.path() + "/Corvid/ZTSSO/");
}

TEST(SysDirs, FallBackToRootDirWithoutApplicationData) {
  ScratchDir scratch;
  const std::string file = scratch.path() + "/file";
  ASSERT_EQ(std::system(("touch '" + file + "'").c_str()), 0);
  const std::string root = Utf8(Util::Dir::GetRootDir());
  ASSERT_FALSE(root.empty());
  {
    ScopedEnv env("XDG_DATA_HOME", (file + "/data").c_str());  // under a file: cannot be made
    EXPECT_EQ(Utf8(Util::Dir::GetSSOWritableDir()), root);
    EXPECT_EQ(Utf8(Util::Dir::GetSSOTempDir()), root);
  }
  {
    ScopedEnv noData("XDG_DATA_HOME", nullptr);
    ScopedEnv noHome("HOME", (file + "/home").c_str());
    EXPECT_EQ(Utf8(Util::Dir::GetSSOWritableDir()), root);
  }
}

TEST(SysDirs, EmptyAndRelativeEnvironmentValuesAreIgnored) {
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::string passwdHome = pw->pw_dir;
  ASSERT_TRUE(passwdHome.starts_with('/'));
  for (const char* value : {"", "relative/home", "."}) {
    SCOPED_TRACE(value);
    ScopedEnv home("HOME", value);
    ScopedEnv data("XDG_DATA_HOME", value);
    EXPECT_EQ(platform::HomeDirectory(), passwdHome);
    EXPECT_EQ(platform::UserDataDirectory(), passwdHome + "/.local/share");
  }
  ScopedEnv home("HOME", "/h");
  ScopedEnv data("XDG_DATA_HOME", "/d");
  EXPECT_EQ(platform::HomeDirectory(), "/h");
  EXPECT_EQ(platform::UserDataDirectory(), "/d");
}

}  // namespace
}  // namespace nimbic::util::testing
