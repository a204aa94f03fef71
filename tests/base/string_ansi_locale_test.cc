// Narrow strings under a double-byte ANSI character set: a GBK locale is
// compiled for the suite and made the test thread's locale, so the
// next-character rule steps over lead and trail bytes as one character.
#include <gtest/gtest.h>

#include <locale.h>

#include <string>

#include <nimbic/base/zt_string.h>

#include "support/compiled_locale.h"

namespace {

locale_t OpenGbkLocale() { return nimbic::testing::OpenCompiledLocale("zh_CN", "GBK", LC_CTYPE_MASK); }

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
    locale_t loc = nimbic::testing::OpenCompiledLocale(c.input, c.charmap, LC_CTYPE_MASK);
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
