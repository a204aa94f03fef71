// Special folders: the user-dirs.dirs reader and the folder-number mapping.

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nimbic/util/sys.h>

#include "util/sys_test_util.h"
#include "util/sys_user_dirs.h"

namespace nimbic::util::testing {
namespace {

// Covers two layers: FindUserDir, which picks one folder out of user-dirs.dirs text, and
// GetSpecialFolderPath, which maps a folder number to a path. The first is fed literal text and a
// made-up home, so it needs no files. The second runs against a scratch home, with HOME and the
// XDG variables pointing into it, and its results are checked on disk. An entry that is missing or
// not valid falls back to a default folder under the home.
TEST(SysUserDirs, ValidAssignmentsOnly) {
  // The last valid assignment wins: "$HOME/a" followed by "$HOME/b" gives "/h/b", but a following
  // "relative" is skipped and leaves "/h/a". "$HOME" counts only when a slash or the closing quote
  // comes next, so "$HOMEx/a" finds nothing.
  struct Case {
    const char* text;
    const char* name;
    const char* expected;  // null: nothing found
  } cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", "DESKTOP", "/h/Desk"},
      {"XDG_MUSIC_DIR=\"/srv/music\"", "MUSIC", "/srv/music"},
      {"  XDG_MUSIC_DIR =\t\"/srv/music\" # trailing", "MUSIC", "/srv/music"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", "DESKTOP", "/h"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", "DESKTOP", "/h/"},
      {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\\\"\n", "DESKTOP", "/h/My \"Desk\\"},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", "DESKTOP", "/h/b"},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"relative\"\n", "DESKTOP", "/h/a"},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\r\n", "DESKTOP", "/h/a"},
      {"# XDG_DESKTOP_DIR=\"$HOME/a\"\n", "DESKTOP", nullptr},
      {"XDG_DESKTOP_DIR=\"relative/a\"\n", "DESKTOP", nullptr},
      {"XDG_DESKTOP_DIR=\"$HOMEx/a\"\n", "DESKTOP", nullptr},
      {"XDG_DESKTOP_DIR=$HOME/a\n", "DESKTOP", nullptr},
      {"XDG_DESKTOP_DIR=\"$HOME/a\n\"\n", "DESKTOP", nullptr},
      {"XDG_DESKTOP_DIR=\"/a\\", "DESKTOP", nullptr},
      {"XDG_DESKTOPS_DIR=\"/a\"\n", "DESKTOP", nullptr},
      {"XDG_DESKTOP_DIR=\"/a\"\n", "MUSIC", nullptr},
      {"export XDG_DESKTOP_DIR=\"/a\"\n", "DESKTOP", nullptr},
      {"", "DESKTOP", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto found = FindUserDir(c.text, c.name, "/h");
    if (c.expected) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, c.expected);
    } else {
      EXPECT_FALSE(found.has_value()) << *found;
    }
  }
  // "$HOME" with no usable home gives nothing, never a folder at the root or
  // under the working directory; absolute values do not need a home.
  for (const char* home : {"", "rel/home"}) {
    SCOPED_TRACE(home);
    EXPECT_FALSE(FindUserDir("XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", "DESKTOP", home).has_value());
    EXPECT_FALSE(FindUserDir("XDG_DESKTOP_DIR=\"$HOME\"\n", "DESKTOP", home).has_value());
    EXPECT_EQ(FindUserDir("XDG_DESKTOP_DIR=\"/d\"\n", "DESKTOP", home), "/d");
  }
  // Values are kept as written, ".." included.
  EXPECT_EQ(FindUserDir("XDG_DESKTOP_DIR=\"$HOME/../x\"\n", "DESKTOP", "/h"), "/h/../x");
  // The length is passed explicitly because a view built from the bare pointer would end at "/a"
  // and be refused for its missing closing quote instead of for the zero byte. The minus 1 drops
  // the literal's own terminator.
  constexpr char kZeroInValue[] = "XDG_DESKTOP_DIR=\"/a\0b\"";
  EXPECT_FALSE(FindUserDir(std::string_view(kZeroInValue, sizeof kZeroInValue - 1), "DESKTOP", "/h").has_value());
}

// Gives each test an existing, empty home folder. The tests call setenv without undoing it
// themselves, so a further variable they change needs its own ScopedEnv member beside these four.
class SpecialFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    home_ = scratch_.path() + "/home";
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
  }

  std::string Folder(int number) {
    CZTBSTR path;
    // Filled beforehand so that a failing call has to clear the string; otherwise the old text
    // would still be there and trip the IsEmpty check.
    path = u"left over";
    if (!Util::Sys::GetSpecialFolderPath(number, path)) {
      EXPECT_TRUE(path.IsEmpty());
      return "<none>";
    }
    return Utf8(path.GetStr());
  }

  ScratchDir scratch_;
  std::string home_;
  ScopedEnv home{"HOME", nullptr};
  ScopedEnv config{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv data{"XDG_DATA_HOME", nullptr};
  ScopedEnv cache{"XDG_CACHE_HOME", nullptr};
};

TEST_F(SpecialFolders, MappedAndCreated) {
  const std::string config = scratch_.path() + "/config";
  ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // first lookup. The music value ends in a slash that the expected path lacks, and the relative
  // pictures value must be passed over.
  std::ofstream(config + "/user-dirs.dirs") << "# written by the desktop\n"
                                               "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                               "XDG_MUSIC_DIR=\"" << scratch_.path() << "/music/\"\n"
                                               "XDG_PICTURES_DIR=\"pictures\"\n";
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch_.path() + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored

  struct Case {
    int number;
    std::string expected;
  } cases[] = {
      {0x0000, home_ + "/Schreibtisch"},
      {0x0010, home_ + "/Schreibtisch"},
      {0x8010, home_ + "/Schreibtisch"},  // with the create flag
      {0x0005, home_ + "/Documents"},
      {0x000C, home_ + "/Documents"},
      {0x000D, scratch_.path() + "/music"},
      {0x000E, home_ + "/Videos"},
      {0x0027, home_ + "/Pictures"},  // the file's value is not valid
      {0x0015, home_ + "/Templates"},
      {0x001A, scratch_.path() + "/data"},
      {0x801C, scratch_.path() + "/data"},
      {0x0020, home_ + "/.cache"},
      {0x0028, home_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(Folder(c.number), c.expected);
    // Only the home and config folders were made above, so for the other paths this shows that the
    // lookup created them, with or without the 0x8000 flag.
    EXPECT_TRUE(IsDirectory(c.expected));
  }
}

TEST_F(SpecialFolders, DefaultsWithoutAUserDirsFile) {
  setenv("HOME", home_.c_str(), 1);
  // An absolute value is used as it stands, the counterpart of the relative one ignored in
  // MappedAndCreated.
  setenv("XDG_CACHE_HOME", (scratch_.path() + "/cache").c_str(), 1);
  EXPECT_EQ(Folder(0x0000), home_ + "/Desktop");
  EXPECT_EQ(Folder(0x000D), home_ + "/Music");
  EXPECT_EQ(Folder(0x001A), home_ + "/.local/share");
  EXPECT_EQ(Folder(0x0020), scratch_.path() + "/cache");
}

TEST_F(SpecialFolders, UnknownNumbersAndUncreatableFolders) {
  setenv("HOME", home_.c_str(), 1);
  // 0x10000 guards against cutting the number to 16 bits, which would turn it into 0x0000, the
  // desktop.
  for (int number : {0x0001, 0x0024, 0x0025, 0x00FF, 0x10000, -1}) EXPECT_EQ(Folder(number), "<none>") << number;
  const std::string file = scratch_.path() + "/file";
  std::ofstream(file) << "x";
  // The parent of this home is a regular file, so no folder can be created below it, whatever the
  // user's rights. Even 0x0028, the home itself, must then fail instead of returning a path that
  // does not exist.
  setenv("HOME", (file + "/home").c_str(), 1);
  EXPECT_EQ(Folder(0x0005), "<none>");
  EXPECT_EQ(Folder(0x0028), "<none>");
}

}  // namespace
}  // namespace nimbic::util::testing
