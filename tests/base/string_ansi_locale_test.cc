// Narrow strings under a double-byte ANSI character set: a GBK locale is
// compiled for the suite and made the test thread's locale, so the
// next-character rule steps over lead and trail bytes as one character.
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include <nimbic/base/zt_string.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The C library keeps (and never frees) its parsed copy of LOCPATH.
struct IgnoreLibcLeak {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler disabler;
#endif
};

// Compiles <input>.<charmap> into a folder of the suite (once) and opens
// it; null when the system has no locale sources or compiler.
locale_t OpenCompiledLocale(const std::string& input, const std::string& charmap) {
  const char* base = std::getenv("XDG_DATA_HOME");
  std::string dir = std::string(base && *base ? base : ::testing::TempDir().c_str()) + "/locales";
  const std::string name = input + "." + charmap;
  // Built under a private name and renamed, so that test processes running
  // side by side never read a half-written locale. localedef warns (exits
  // non-zero) and still writes it.
  std::string target = "'" + dir + "/" + name + "'";
  std::string scratch = "'" + dir + "/" + name + ".'$$";
  std::string command = "mkdir -p '" + dir + "' && { test -d " + target + " || { localedef -i " + input + " -f " +
                        charmap + " " + scratch + "; mv -T " + scratch + " " + target + " || rm -rf " + scratch +
                        "; }; } >/dev/null 2>&1";
  (void)std::system(command.c_str());
  const char* old = std::getenv("LOCPATH");
  std::string saved = old ? old : "";
  setenv("LOCPATH", dir.c_str(), 1);
  locale_t loc;
  {
    [[maybe_unused]] IgnoreLibcLeak ignore;
    loc = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  }
  if (old) setenv("LOCPATH", saved.c_str(), 1);
  else unsetenv("LOCPATH");
  return loc;
}

locale_t OpenGbkLocale() { return OpenCompiledLocale("zh_CN", "GBK"); }

class GbkAnsi : public ::testing::Test {
 protected:
  void SetUp() override {
    loc_ = OpenGbkLocale();
    if (!loc_) GTEST_SKIP() << "no GBK locale could be compiled";
    previous_ = uselocale(loc_);
  }
  void TearDown() override {
    if (!loc_) return;
    uselocale(previous_);
    freelocale(loc_);
  }

 private:
  locale_t loc_ = nullptr;
  locale_t previous_ = nullptr;
};

// "\x81\x40" is one GBK character whose trail byte is '@'; "\x81\x61" one
// whose trail byte is 'a'.
TEST_F(GbkAnsi, TrailBytesAreNeverTreatedAsCharacters) {
  struct Case {
    const char* text;
    int (*edit)(CZTStringA&);
    int result;
    const char* after;
  } cases[] = {
      {"\x81\x40@", [](CZTStringA& s) { return s.Replace('@', '#'); }, 1, "\x81\x40#"},
      {"@\x81\x40", [](CZTStringA& s) { return s.Remove('@'); }, 1, "\x81\x40"},
      {"a\x81\x40", [](CZTStringA& s) { return s.TrimRight('@').GetLength(); }, 3, "a\x81\x40"},
      {"a\x81\x40 @", [](CZTStringA& s) { return s.TrimRight("@ ").GetLength(); }, 3, "a\x81\x40"},
      {"\x81\x61z", [](CZTStringA& s) { return s.MakeUpper().GetLength(); }, 3, "\x81\x61Z"},
      {"\x81", [](CZTStringA& s) { return s.Replace('\x81', '!'); }, 1, "!"},  // a lone lead byte at the end
      // A lone byte from 0x80 up is no Latin-1 letter in this set.
      {"a\xE9", [](CZTStringA& s) { return s.MakeUpper().GetLength(); }, 2, "A\xE9"},
      {"A\xC9", [](CZTStringA& s) { return s.MakeLower().GetLength(); }, 2, "a\xC9"},
  };
  for (const auto& c : cases) {
    CZTStringA s(c.text);
    EXPECT_EQ(c.edit(s), c.result) << c.text;
    EXPECT_STREQ(s, c.after) << c.text;
  }
  EXPECT_NE(CZTStringA("\x81\x61").CompareNoCase("\x81\x41"), 0);  // different characters
  EXPECT_EQ(CZTStringA("\x81\x40x").CompareNoCase("\x81\x40X"), 0);
  EXPECT_NE(CZTStringA("\xE9").CompareNoCase("\xC9"), 0);
}

TEST_F(GbkAnsi, OtherWidthFormatsThroughTheAnsiSet) {
  CZTStringA a;
  a.Format("%S", u"\u4E2D");
  EXPECT_STREQ(a, "\xD6\xD0");
  CZTStringW w;
  w.Format(u"%S", "\xD6\xD0");
  EXPECT_EQ(w, u"\u4E2D");
}

// The other width converts through the locale's own character set, whichever
// it is, not through GBK or Latin-1.
struct AnsiSetCase {
  const char* input;
  const char* charmap;
  const char16_t* wide;
  const char* narrow;
};

TEST(AnsiCharacterSet, OtherWidthFormatsThroughTheLocalesOwnSet) {
  const AnsiSetCase cases[] = {
      {"zh_TW", "BIG5", u"\u4E2D", "\xA4\xA4"},
      {"ru_RU", "KOI8-R", u"\u0416", "\xF6"},
  };
  for (const AnsiSetCase& c : cases) {
    SCOPED_TRACE(c.charmap);
    locale_t loc = OpenCompiledLocale(c.input, c.charmap);
    if (!loc) {
      ADD_FAILURE() << "locale could not be compiled";
      continue;
    }
    locale_t previous = uselocale(loc);
    CZTStringA a;
    a.Format("%S", c.wide);
    CZTStringW w;
    w.Format(u"%S", c.narrow);
    uselocale(previous);
    freelocale(loc);
    EXPECT_STREQ(a, c.narrow);
    EXPECT_EQ(w, c.wide);
  }
}

}  // namespace
