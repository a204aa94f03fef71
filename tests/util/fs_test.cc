// FS and Util::FS: path text, wildcard matching, file checks and temporary
// file names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nimbic/codec/encode.h>
#include <nimbic/data/zt_buffer.h>
#include <nimbic/util/fs.h>

#include "support/temp_dir.h"
#include "util/fs_temp_file_name.h"

namespace {

// The tests check path text and wildcard matching against tables of literals, and file checks and
// temporary names against real files in a scratch folder. Paths go to the library as UTF-16 and to
// the system calls as UTF-8 bytes, so FromUtf8 and ToUtf8 sit between the two. The fixtures build
// on each other: ScratchDir supplies dir_, and TempFileName points TMPDIR at it and puts the old
// value back afterwards.
std::u16string Units(const CZTStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }

std::u16string FromUtf8(const std::string& s) { return Units(CZTStringW(tagUTF8{}, s.c_str())); }

// Only the pointer is passed on, so the text ends at the first zero unit. The parameter type also
// lets a plain char16_t literal be passed.
std::string ToUtf8(const CZTStringW& s) { return CZTStringA(tagUTF8{}, s.GetString()).GetString(); }

// lstat does not follow links, so a dangling link still counts as present. Any failure of the call
// reads as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Replaces earlier content. The unnamed stream closes at the end of the statement, so the bytes
// can be read back by the next one. A failed write is not reported here and shows only in later
// checks.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers
// compare with text that is not empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A fresh folder, removed with its files afterwards.
class ScratchDir : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test works with an empty dir_.
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    dir_ = temp_.path();
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Built with the fixture and destroyed with it, after TearDown, so the folder outlives
  // everything a test does in it.
  nimbic::testing::TempDir temp_{"fs"};
  std::string dir_;
};

// A backslash is put between the parts unless a is empty or already ends in either separator. It
// is added even when b is empty, and also after a path written with forward slashes.
TEST(PathText, CombinePath) {
  struct Case {
    const char16_t *a, *b, *out;
  } cases[] = {
      {u"C:\\a", u"b.txt", u"C:\\a\\b.txt"},
      {u"C:\\a/", u"b.txt", u"C:\\a/b.txt"},
      {u"C:\\a\\", u"b.txt", u"C:\\a\\b.txt"},
      {u"", u"b.txt", u"b.txt"},
      {u"", u"", u""},
      {u"C:\\a", u"", u"C:\\a\\"},
      {u"/tmp", u"x", u"/tmp\\x"},
      {u"a", u"\\b", u"a\\\\b"},  // b is taken as it is
  };
  for (const auto& c : cases) EXPECT_EQ(Units(Util::FS::CombinePath(c.a, c.b)), c.out) << "a=" << ToUtf8(c.a);
}

// The name is what follows the last separator of either kind, and the last dot inside that name
// splits it. For y.tar.gz the prefix is y.tar and the suffix gz. Without a dot both parts are
// empty, so the prefix of y is not y.
TEST(PathText, NameParts) {
  struct Case {
    const char16_t* path;
    const char16_t* name;
    const char16_t* prefix;
    const char16_t* suffix;
  } cases[] = {
      {u"", u"", u"", u""},
      {u"C:\\x\\y.zip", u"y.zip", u"y", u"zip"},
      {u"C:/x/y.zip", u"y.zip", u"y", u"zip"},
      {u"C:\\x/y\\z.txt", u"z.txt", u"z", u"txt"},   // mixed separators
      {u"C:/x\\y/z.txt", u"z.txt", u"z", u"txt"},
      {u"y.zip", u"y.zip", u"y", u"zip"},
      {u"y", u"y", u"", u""},
      {u"y.tar.gz", u"y.tar.gz", u"y.tar", u"gz"},
      {u"a.b\\c", u"c", u"", u""},                    // the dot is in a folder name
      {u"C:\\dir.v2/readme", u"readme", u"", u""},
      {u"C:\\dir.v2\\f.txt", u"f.txt", u"f", u"txt"},
      {u"C:\\x\\", u"", u"", u""},                    // trailing separator
      {u"C:\\x.d\\", u"", u"", u""},
      {u"x.d/", u"", u"", u""},
      {u"\\", u"", u"", u""},
      {u"C:\\x\\.profile", u".profile", u"", u"profile"},
      {u"C:\\x\\file.", u"file.", u"file", u""},
      {u"C:\\x\\Y.ZIP", u"Y.ZIP", u"Y", u"ZIP"},
      {u"/tmp/ABC.tmp", u"ABC.tmp", u"ABC", u"tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    EXPECT_EQ(Units(Util::FS::GetFileName(c.path)), c.name);
    EXPECT_EQ(Units(Util::FS::GetFilePrefix(c.path)), c.prefix);
    EXPECT_EQ(Units(Util::FS::GetFileSuffix(c.path)), c.suffix);
  }
}

TEST(Wildcard, Table) {
  struct Case {
    const char16_t *name, *pattern;
    // Compared as a number, so a match must return exactly 1, not just something other than zero.
    int match;
  } cases[] = {
      {u"ABC.DOC", u"*.doc", 1},
      {u"abc.doc", u"*.DOC", 1},
      {u"a", u"??", 0},
      {u"ab", u"??", 1},
      {u"abc", u"??", 0},
      {u"", u"", 1},
      {u"", u"*", 1},
      {u"", u"**", 1},
      {u"", u"?", 0},
      {u"a", u"", 0},
      {u"abc", u"abc", 1},
      {u"abc", u"abd", 0},
      {u"abc", u"ab", 0},
      {u"abc", u"a*c", 1},
      {u"abc", u"a*b", 0},
      {u"ac", u"a*c", 1},           // '*' takes an empty run
      {u"abcbc", u"a*bc", 1},       // first try of the '*' is too short
      {u"mississippi", u"m*iss*ppi", 1},
      {u"mississippi", u"m*iss*ppx", 0},
      {u"report.txt.bak", u"*.txt", 0},
      {u"aXb", u"a?b", 1},
      {u"ab", u"a**b", 1},
      {u"abc", u"*?*", 1},
      {u"ab", u"*?*?*?", 0},
      {u"a?c", u"a?c", 1},          // '?' in the name is an ordinary unit
      {u"a*c", u"a*", 1},
      {u"\u00C4\u00D6.txt", u"\u00E4\u00F6.TXT", 1},   // case beyond ASCII
      {u"\u0394\u03A3", u"\u03B4\u03C3", 1},
      {u"\u03C2", u"\u03A3", 1},   // final sigma and its capital
      {u"\u03C2", u"\u03C3", 1},   // both small sigmas share one capital
      {u"\u017F", u"s", 1},         // long s
      {u"\u212A", u"k", 1},         // Kelvin sign
      {u"\u00DF", u"ss", 0},        // one unit never matches two
      {u"\xD83D\xDE00", u"??", 1},  // '?' is one UTF-16 unit
      {u"\xD83D\xDE00", u"?", 0},
      {u"\xD83D\xDE00x", u"*X", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Util::FS::MatchWildcard(c.name, c.pattern), c.match)
        << ToUtf8(c.name) << " ~ " << ToUtf8(c.pattern);
}

// A null name still matches a lone star, because the star accepts an empty run, but it cannot
// supply the unit that the pattern "a" needs.
TEST(Wildcard, NullCountsAsEmpty) {
  EXPECT_EQ(Util::FS::MatchWildcard(nullptr, u"*"), 1);
  EXPECT_EQ(Util::FS::MatchWildcard(nullptr, u"a"), 0);
  EXPECT_EQ(Util::FS::MatchWildcard(u"", nullptr), 1);
  EXPECT_EQ(Util::FS::MatchWildcard(u"a", nullptr), 0);
}

// Every name of up to 6 letters over {a, B} against every pattern of up to 5
// symbols over {A, b, *, ?}, checked against a table-filling matcher.
TEST(Wildcard, AgreesWithReferenceOnAllShortInputs) {
  // Lists all strings up to maxLen, shortest first, by extending entries of the list while it
  // grows. It goes by index because push_back may move the elements. Two symbols up to length 6
  // give 1+2+4+...+64 = 127 names, and four symbols up to length 5 give 1365 patterns, so 173355
  // pairs are compared.
  auto all = [](const std::u16string& symbols, std::size_t maxLen) {
    std::vector<std::u16string> out{u""};
    for (std::size_t from = 0; from < out.size(); ++from)
      if (out[from].size() < maxLen)
        for (char16_t c : symbols) out.push_back(out[from] + c);
    return out;
  };
  auto reference = [](const std::u16string& n, const std::u16string& p) {
    // Setting bit 0x20 folds the case of ASCII letters only. That is enough here, since the names
    // hold just a and B; widening the alphabet beyond letters could make different symbols look
    // equal.
    auto same = [](char16_t a, char16_t b) { return (a | 0x20) == (b | 0x20); };
    // m[i][j]: the first i name units match the first j pattern units.
    std::vector<std::vector<bool>> m(n.size() + 1, std::vector<bool>(p.size() + 1));
    // Empty matches empty. The rest of column 0 stays false, since an empty pattern matches no
    // longer name, and so the inner loop starts at 1.
    m[0][0] = true;
    // Row by row, left to right, because each cell reads its left, upper and upper-left
    // neighbours. A star either takes nothing (left cell) or one more unit (upper cell). For name
    // "a" and pattern "*", m[0][1] is true from m[0][0], and m[1][1] is then true from m[0][1].
    for (std::size_t i = 0; i <= n.size(); ++i)
      for (std::size_t j = 1; j <= p.size(); ++j)
        m[i][j] = p[j - 1] == u'*' ? m[i][j - 1] || (i > 0 && m[i - 1][j])
                                   : i > 0 && m[i - 1][j - 1] && (p[j - 1] == u'?' || same(n[i - 1], p[j - 1]));
    return m[n.size()][p.size()] ? 1 : 0;
  };
  const auto names = all(u"aB", 6);
  const auto patterns = all(u"Ab*?", 5);
  // Counts every mismatch but prints only the first five, so a broken matcher does not flood the
  // log.
  int wrong = 0;
  for (const auto& n : names)
    for (const auto& p : patterns)
      if (Util::FS::MatchWildcard(n.c_str(), p.c_str()) != reference(n, p) && ++wrong <= 5)
        ADD_FAILURE() << ToUtf8(n.c_str()) << " ~ " << ToUtf8(p.c_str());
  EXPECT_EQ(wrong, 0);
}

// Many stars over a long run of one letter: a matcher that tries every split
// never finishes this.
TEST(Wildcard, ManyStarsStayFast) {
  const std::u16string pattern = u"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  std::u16string name(5000, u'a');
  EXPECT_EQ(Util::FS::MatchWildcard(name.c_str(), pattern.c_str()), 0);
  // The capital B now meets the final b of the pattern through case folding, so the same long
  // input has to succeed. The last pattern, ending in c, must fail again.
  name.back() = u'B';
  EXPECT_EQ(Util::FS::MatchWildcard(name.c_str(), pattern.c_str()), 1);
  EXPECT_EQ(Util::FS::MatchWildcard(name.c_str(), u"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*c"), 0);
}

using FileChecks = ScratchDir;

TEST_F(FileChecks, IsWindowsFileExist) {
  WriteFile(Path("f.txt"), "x");
  // The name holds two-byte UTF-8 sequences, so the lookup works only if the wide path is turned
  // back into the same bytes.
  WriteFile(Path("\xC3\xA9t\xC3\xA9.txt"), "x");
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
  // The three links show that the target decides: a link to a file counts, while one to a missing
  // path or to a folder does not.
  ASSERT_EQ(symlink(Path("f.txt").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(symlink(Path("gone").c_str(), Path("dangling").c_str()), 0);
  ASSERT_EQ(symlink(Path("sub").c_str(), Path("dirlink").c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, so a check that opened the
  // file instead of asking for its type would hang here.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int exists;
  } cases[] = {
      {Path("f.txt"), 1},
      {dir_ + "\\f.txt", 1},  // '\\' works as a separator
      {Path("\xC3\xA9t\xC3\xA9.txt"), 1},
      {Path("sub"), 0},
      {Path("sub/"), 0},
      {Path("missing"), 0},
      {Path("f.txt/x"), 0},
      {Path("link"), 1},
      {Path("dangling"), 0},
      {Path("dirlink"), 0},
      {Path("fifo"), 1},       // not a directory, so it counts
      {"/dev/null", 1},
      {"\\dev\\null", 1},
      {"\\", 0},             // the root folder
      {"/", 0},
      {dir_ + "\\sub\\", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    const std::u16string wide = FromUtf8(c.path);
    EXPECT_EQ(FS::IsWindowsFileExist(wide.c_str()), c.exists) << c.path;
  }
  EXPECT_EQ(FS::IsWindowsFileExist(nullptr), 0);
}

// Copying and deleting a file report 0, while creating and deleting a directory report 1, yet none
// of them changes the disk. The two files start with different text so that a real copy would
// show.
TEST_F(FileChecks, OldOperationsTouchNothing) {
  WriteFile(Path("src"), "source bytes");
  WriteFile(Path("dst"), "destination bytes");
  const std::u16string src = FromUtf8(Path("src")), dst = FromUtf8(Path("dst"));
  const std::u16string fresh = FromUtf8(Path("fresh")), newDir = FromUtf8(Path("newdir"));
  const std::u16string oldDir = FromUtf8(dir_);

  // Each flag value is tried with a destination that exists and with one that does not.
  for (int flag : {0, 1}) {
    EXPECT_EQ(FS::CopyWindowsFile(src.c_str(), dst.c_str(), flag), 0);
    EXPECT_EQ(FS::CopyWindowsFile(src.c_str(), fresh.c_str(), flag), 0);
  }
  EXPECT_EQ(FS::DeleteWindowsFile(src.c_str()), 0);
  EXPECT_EQ(FS::CreateWindowsDirectory(newDir.c_str()), 1);
  EXPECT_EQ(FS::DeleteWindowsDirectory(oldDir.c_str()), 1);

  EXPECT_EQ(ReadFile(Path("src")), "source bytes");
  EXPECT_EQ(ReadFile(Path("dst")), "destination bytes");
  EXPECT_FALSE(Exists(Path("fresh")));
  EXPECT_FALSE(Exists(Path("newdir")));
  EXPECT_TRUE(Exists(dir_));
}

// Runs with TMPDIR pointing at the scratch folder.
class TempFileName : public ScratchDir {
 protected:
  void SetUp() override {
    // Must come first, since dir_ is set there and is used for TMPDIR below.
    ScratchDir::SetUp();
    const char* old = std::getenv("TMPDIR");
    had_old_ = old != nullptr;
    // Copied before setenv runs, because the pointer from getenv may stop being valid once the
    // variable changes.
    if (old) old_ = old;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_old_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    ScratchDir::TearDown();
  }

  // Kept apart from old_ because a TMPDIR that was set but empty must be restored as empty, not
  // removed.
  bool had_old_ = false;
  std::string old_;
};

TEST_F(TempFileName, NameInTheTemporaryFolder) {
  const std::u16string alphabet = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ~@$%`(){}[]_";
  struct Case {
    const char16_t* suffix;
    std::u16string ending;
  } cases[] = {{u"", u".tmp"}, {u"zip", u".zip"}, {u"tar.gz", u".tar.gz"}};
  for (const auto& c : cases) {
    const std::u16string path = Units(Util::FS::GetTempFileNameW(c.suffix));
    const std::u16string folder = FromUtf8(dir_ + "/");
    // The alphabet has 48 symbols: 22 places hold about 122.9 bits, too few for a 128-bit
    // identifier, and 23 hold about 128.5. The check is fatal because substr below throws when the
    // path is shorter than the folder.
    ASSERT_EQ(path.size(), folder.size() + 23 + c.ending.size()) << ToUtf8(path.c_str());
    EXPECT_EQ(path.substr(0, folder.size()), folder);
    const std::u16string name = path.substr(folder.size(), 23);
    EXPECT_EQ(name.find_first_not_of(alphabet), std::u16string::npos);
    EXPECT_EQ(path.substr(folder.size() + 23), c.ending);
    // Only a name is handed out; the call leaves no file behind.
    EXPECT_FALSE(Exists(ToUtf8(path.c_str())));

    // The name is the hash text of a random (version 4) identifier written
    // as its 32 hexadecimal digits.
    CZTBuffer bytes;
    ASSERT_EQ(Util::Encode::DecodeHash(&bytes, name.c_str()), 1);
    ASSERT_EQ(bytes.GetSize(), 16u);
    // The version is the 13th printed digit, the high half of byte 6. The variant fills the top
    // two bits of byte 8, which puts that byte between 0x80 and 0xBF.
    EXPECT_EQ(bytes.GetData()[6] >> 4, 4);
    EXPECT_EQ(bytes.GetData()[8] & 0xC0, 0x80);
  }
}

TEST_F(TempFileName, FolderWithTrailingSeparatorAndNewNamesEachCall) {
  // Replaces the value from SetUp; TearDown still restores the one saved before it.
  setenv("TMPDIR", (dir_ + "/").c_str(), 1);
  std::set<std::u16string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::u16string path = Units(Util::FS::GetTempFileNameW(u""));
    EXPECT_EQ(path.find(u"//"), std::u16string::npos);
    // insert reports false for a path seen before, so a repeated name fails here.
    EXPECT_TRUE(seen.insert(path).second);
    // The path opens as it is.
    WriteFile(ToUtf8(path.c_str()), "x");
    EXPECT_EQ(FS::IsWindowsFileExist(path.c_str()), 1);
  }
}

// Fixed identifiers through the steps of GetTempFileNameW: the fields are
// written as printed (Data1 most significant digit first), not in memory
// order, which would give N746(6XUOH(V4HS95O@`I%W for the first one.
TEST_F(TempFileName, NameFromAFixedIdentifier) {
  // The bytes of the first identifier all differ, so swapping bytes within a field changes the
  // name. GUID_NULL shows that the length stays at 23 even when there are only leading zeros.
  struct Case {
    GUID id;
    const char16_t* name;
  } cases[] = {
      {{0x01234567, 0x89AB, 0x4DEF, {0xA1, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
       u"H5I8%QW14MSZ4HS95O@`I%W"},
      {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       u"F5N9WVN]T51V`UH9QDDB$1Z"},
      {GUID_NULL, u"00000000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Units(nimbic::util::TempNameFromGuid(c.id)), c.name);
    EXPECT_EQ(Units(nimbic::util::TempFilePathFor(c.id, u"")),
              FromUtf8(dir_ + "/") + c.name + u".tmp");
    EXPECT_EQ(Units(nimbic::util::TempFilePathFor(c.id, u"part")),
              FromUtf8(dir_ + "/") + c.name + u".part");
  }
}

// A file already at the chosen path is removed before the path is returned;
// a folder there is left alone.
TEST_F(TempFileName, ExistingFileOfThatNameIsRemoved) {
  // The first identifier of the test above, so its path is known in advance and can be occupied
  // before the call.
  const GUID id = {0x01234567, 0x89AB, 0x4DEF, {0xA1, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  const std::string file = Path("H5I8%QW14MSZ4HS95O@`I%W.tmp");
  WriteFile(file, "old content");
  ASSERT_TRUE(Exists(file));
  EXPECT_EQ(ToUtf8(nimbic::util::TempFilePathFor(id, u"")), file);
  EXPECT_FALSE(Exists(file));

  const std::string folder = Path("H5I8%QW14MSZ4HS95O@`I%W.d");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(ToUtf8(nimbic::util::TempFilePathFor(id, u"d")), folder);
  EXPECT_TRUE(Exists(folder));
}

TEST_F(TempFileName, DefaultFolderIsTmp) {
  unsetenv("TMPDIR");
  const std::u16string path = Units(Util::FS::GetTempFileNameW(u"x"));
  EXPECT_EQ(path.substr(0, 5), u"/tmp/");
  // Five units of "/tmp/", 23 of name and two of ".x", 30 in all.
  EXPECT_EQ(path.size(), 5u + 23 + 2);
}

}  // namespace
