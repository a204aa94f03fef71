// Code-page services: UTF-8 decoding, GBK, the ANSI stepping rule, case.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace {

using namespace nimbic::platform;

// Converts in two passes: a null buffer with capacity 0 only measures, then the text is written
// into exactly that many units. Both passes must agree on the count, and a unit left unwritten
// would show up as '#'.
std::u16string FromUtf8(const std::string& in) {
  int n = Utf8ToUtf16(in.data(), static_cast<int>(in.size()), nullptr, 0);
  std::u16string out(n, u'#');
  EXPECT_EQ(Utf8ToUtf16(in.data(), static_cast<int>(in.size()), out.data(), n), n);
  return out;
}

// One U+FFFD stands for the longest start of a valid sequence, otherwise for a single byte. E4 B8
// could begin a character and gives one; after F4 a 90 is not allowed, so F4, 90, 80 and 80 give
// four.
TEST(Codepage, Utf8DecodingReplacesMaximalInvalidPrefixes) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"", u""},
      {"a\xC3\xA9", u"a\u00E9"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},  // above U+10FFFF
      {"\xE0\x80\x80", u"\xFFFD\xFFFD\xFFFD"},           // overlong
      {"\xE4\xB8x", u"\xFFFDx"},                          // one replacement for the cut prefix
      {"\x80\xBF", u"\xFFFD\xFFFD"},                      // stray continuation bytes
      {"\xF0\x9F\x98", u"\xFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(FromUtf8(c.in), c.out);
  char16_t small[2];
  EXPECT_EQ(Utf8ToUtf16("abcdef", 6, small, 2), 2);  // stops at the capacity
}

TEST(Codepage, Utf16ToUtf8) {
  char buf[16];
  // Four units: é, a surrogate pair and a low surrogate on its own. They take 2, 4 and 1 bytes,
  // the last being the '?' replacement, so n is 7.
  const char16_t in[] = u"\u00E9\xD83D\xDE00\xDC00";
  int n = Utf16ToUtf8(in, 4, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "\xC3\xA9\xF0\x9F\x98\x80?");
  EXPECT_EQ(Utf16ToUtf8(in, 4, nullptr, 0), n);
}

TEST(Codepage, GbkRoundTripAndFallbacks) {
  const std::u16string text = u"统一登录客户端：网络设置";
  char gbk[64];
  int n = Utf16ToGbk(text.data(), static_cast<int>(text.size()), gbk, sizeof gbk);
  // Each of the 12 characters, the wide colon included, takes two bytes, giving 24.
  ASSERT_EQ(n, 2 * static_cast<int>(text.size()));
  char16_t back[64];
  int m = GbkToUtf16(gbk, n, back, 64);
  EXPECT_EQ(std::u16string(back, m), text);
  // The converter resets between calls, even after a cut-off lead byte.
  EXPECT_EQ(GbkToUtf16("\xD6", 1, back, 64), 1);
  EXPECT_EQ(back[0], u'?');
  // D6 was left hanging by the call before; had it been kept, it would pair with this D6 and spoil
  // the result.
  m = GbkToUtf16("\xD6\xD0", 2, back, 64);
  EXPECT_EQ(std::u16string(back, m), u"中");
}

// A character has its full length only when it is complete and valid before the end; otherwise the
// step is 1, so a caller walking the text still moves on. For double-byte text, 80 is not taken as
// a lead byte and D6 at the very end counts alone.
TEST(Codepage, AnsiStepping) {
  struct Case {
    AnsiKind kind;
    const char* text;
    int len;
  } cases[] = {
      {AnsiKind::kUtf8, "a", 1},          {AnsiKind::kUtf8, "\xC3\xA9", 2},
      {AnsiKind::kUtf8, "\xE4\xB8\xAD", 3}, {AnsiKind::kUtf8, "\xE4\xB8", 1},
      {AnsiKind::kUtf8, "\xFF", 1},       {AnsiKind::kDoubleByte, "\xD6\xD0", 2},
      {AnsiKind::kDoubleByte, "\xD6", 1}, {AnsiKind::kDoubleByte, "\x80\x41", 1},
      {AnsiKind::kSingleByte, "\xD6\xD0", 1},
  };
  for (const auto& c : cases) {
    // The end is passed so that a cut-off character can be told from a whole one.
    const char* end = c.text + std::char_traits<char>::length(c.text);
    EXPECT_EQ(AnsiCharLength(c.kind, c.text, end), c.len) << c.text;
  }
  EXPECT_EQ(CurrentAnsiKind(), AnsiKind::kUtf8);  // the test runs in the C locale
}

TEST(Codepage, CaseMappingAndComparison) {
  std::u16string w = u"Hello, World";
  UpperInPlace(w.data(), static_cast<int>(w.size()));
  EXPECT_EQ(w, u"HELLO, WORLD");
  LowerInPlace(w.data(), static_cast<int>(w.size()));
  EXPECT_EQ(w, u"hello, world");
  std::string a = "MiXeD \xC3\xA9";
  AnsiUpperInPlace(a.data(), static_cast<int>(a.size()));
  EXPECT_EQ(a.substr(0, 6), "MIXED ");
  std::u16string accents = u"école ÉTÉ ß";  // beyond ASCII even in the C locale
  // The text is changed in place and cannot grow, so ß, whose capital form is two letters, is left
  // alone.
  UpperInPlace(accents.data(), static_cast<int>(accents.size()));
  EXPECT_EQ(accents, u"ÉCOLE ÉTÉ ß");  // one-to-many mappings stay as they are
  // É and é are both two bytes in UTF-8, so the mapping fits in place.
  std::string narrow = "\xC3\x89t\xC3\xA9";
  AnsiLowerInPlace(narrow.data(), static_cast<int>(narrow.size()));
  EXPECT_EQ(narrow, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(CompareNoCase(u"ÉCOLE", u"école"), 0);
  EXPECT_EQ(AnsiCompareNoCase("\xC3\x89", "\xC3\xA9"), 0);
  EXPECT_EQ(CompareNoCase(u"ABC", u"abc"), 0);
  // When one text is the start of the other, the shorter sorts first, whatever the case.
  EXPECT_LT(CompareNoCase(u"ab", u"ABC"), 0);
  EXPECT_GT(CompareNoCase(u"b", u"A"), 0);
  EXPECT_EQ(AnsiCompareNoCase("ABC", "abc"), 0);
  EXPECT_LT(AnsiCompareNoCase("ab", "ABC"), 0);
  EXPECT_LT(Collate(u"a", u"b", false), 0);
  // The last argument makes the comparison ignore case; without it, below, the two must differ.
  EXPECT_EQ(Collate(u"AB", u"ab", true), 0);
  EXPECT_NE(Collate(u"AB", u"ab", false), 0);
}

}  // namespace
