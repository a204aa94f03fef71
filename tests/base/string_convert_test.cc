// Tagged conversions between the widths: UTF-8, GBK and the 7-bit form.
#include <gtest/gtest.h>

#include <string>

#include <nimbic/base/zt_string.h>

#include "base/utf8_encoder.h"

namespace {

// Passing the length keeps embedded zeros in the comparison; so does Units for the wide side.
std::string Bytes(const CZTStringA& s) { return std::string(s.GetString(), s.GetLength()); }
std::u16string Units(const CZTStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }

// A zero becomes the two bytes C0 80, so the output never contains a zero byte. A surrogate pair
// is joined into one 4-byte character: D83D DE00 is U+1F600, hence F0 9F 98 80. A surrogate
// without its partner is encoded by itself in 3 bytes.
TEST(Utf8Encoder, SpecialCases) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {std::u16string(1, u'\0'), "\xC0\x80"},
      {u"A", "A"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u07FF", "\xDF\xBF"},
      {u"\u0800", "\xE0\xA0\x80"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"\xD800", "\xED\xA0\x80"},              // lone high surrogate
      {u"\xDE00x", "\xED\xB8\x80x"},            // lone low surrogate
      {u"\xD83D\x0041", "\xED\xA0\xBD" "A"},    // high surrogate not followed by a low one
      {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // The length is passed because a search for the terminator would see the single-zero case as
    // empty.
    CZTStringA a(tagUTF8{}, c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(Bytes(a), c.out);
  }
}

// n counts UTF-16 units, with -1 meaning up to the terminator, and limit counts output bytes.
// Characters are written whole or not at all: the first three need 1 + 2 + 3 = 6 bytes, so limits
// 6 to 9 give the same text, and limit 5 stops before the euro sign.
TEST(Utf8Encoder, LengthAndByteLimit) {
  const WCHAR text[] = u"a\u00E9\u20AC\xD83D\xDE00";  // 1 + 2 + 3 + 4 bytes
  struct Case {
    int n, limit;
    std::string out;
  } cases[] = {
      {-1, 2147483647, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {-1, 10, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {-1, 9, "a\xC3\xA9\xE2\x82\xAC"},  // the pair does not fit: never half a character
      {-1, 6, "a\xC3\xA9\xE2\x82\xAC"},
      {-1, 5, "a\xC3\xA9"},
      {-1, 1, "a"},
      {-1, 0, ""},
      {-1, -5, ""},
      {0, 100, ""},
      {4, 100, "a\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD"},  // n cuts the pair: lone surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Bytes(nimbic::base::EncodeUtf8(text, c.n, c.limit)), c.out);
  EXPECT_EQ(Bytes(nimbic::base::EncodeUtf8(nullptr, 5, 100)), "");
}

// Malformed input gives U+FFFD instead of an error: one for a character cut off at the end, but
// one per byte for C0 80 and for ED A0 80. So the encoder's special forms for zero and lone
// surrogates do not decode back.
TEST(Utf8Decode, TaggedWideConstructor) {
  struct Case {
    std::string in;
    int n;
    std::u16string out;
  } cases[] = {
      {"plain", -1, u"plain"},
      {"\xE4\xB8\xAD\xE6\x96\x87", -1, u"\u4E2D\u6587"},
      {"\xF0\x9F\x98\x80", -1, u"\xD83D\xDE00"},
      {"abc", 2, u"ab"},
      {"abc", 0, u""},
      {std::string("a\0b", 3), 3, std::u16string(u"a\0b", 3)},
      {"\xE4\xB8", -1, u"\xFFFD"},       // truncated
      {"\xFFx", -1, u"\xFFFDx"},         // invalid byte
      {"\xC0\x80", -1, u"\xFFFD\xFFFD"}, // overlong zero
      {"\xED\xA0\x80", -1, u"\xFFFD\xFFFD\xFFFD"},  // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Units(CZTStringW(tagUTF8{}, c.in.data(), c.n)), c.out);
  EXPECT_TRUE(CZTStringW(tagUTF8{}, nullptr, 5).IsEmpty());
}

// The text has characters of 1, 2, 3 and 4 bytes but no zero or lone surrogate, as those would not
// survive the way back.
TEST(Utf8Decode, RoundTripsThroughTheEncoder) {
  const std::u16string text = u"Grüße, 中文, \xD83D\xDE00 und €";
  CZTStringA utf8(tagUTF8{}, text.c_str());
  CZTStringW back(tagUTF8{}, utf8.GetString(), utf8.GetLength());
  EXPECT_EQ(Units(back), text);
}

TEST(GbkConversion, ChineseTextBothWays) {
  struct Case {
    std::u16string wide;
    std::string gbk;
  } cases[] = {
      {u"中文测试，你好！", "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\xA3\xAC\xC4\xE3\xBA\xC3\xA3\xA1"},
      {u"abc中文", "abc\xD6\xD0\xCE\xC4"},
      {u"中a文b", "\xD6\xD0" "a\xCE\xC4" "b"},
      {u"\u20AC", "\x80"},
      {u"plain ascii", "plain ascii"},
  };
  for (const auto& c : cases) {
    CZTStringA a(tagGBK{}, c.wide.c_str());
    EXPECT_EQ(Bytes(a), c.gbk);
    // The buffer is sized for the worst case of two bytes per unit and is not shrunk: "plain
    // ascii" has 11 units and keeps a capacity of 22.
    EXPECT_EQ(a.GetAllocLength(), 2 * static_cast<int>(c.wide.size()));
    CZTStringW w(tagGBK{}, c.gbk.c_str());
    EXPECT_EQ(Units(w), c.wide);
  }
}

// What cannot be converted becomes '?' in both directions. A surrogate pair counts as one
// character, so the emoji gives one '?' and not two.
TEST(GbkConversion, UnmappableAndInvalidInput) {
  // No GBK form: an emoji pair, a lone surrogate.
  EXPECT_EQ(Bytes(CZTStringA(tagGBK{}, u"a\xD83D\xDE00" "b")), "a?b");
  EXPECT_EQ(Bytes(CZTStringA(tagGBK{}, u"\xD800x")), "?x");
  // Invalid lead byte, a lead byte cut off at the end, a lone 0xFF.
  EXPECT_EQ(Units(CZTStringW(tagGBK{}, "\xD6\xD0\xFF" "a")), u"中?a");
  EXPECT_EQ(Units(CZTStringW(tagGBK{}, "ab\xD6")), u"ab?");
  // The count of 1 splits the character, and its lead byte alone is invalid even though the trail
  // byte follows in memory.
  EXPECT_EQ(Units(CZTStringW(tagGBK{}, "\xD6\xD0", 1)), u"?");
  EXPECT_TRUE(CZTStringW(tagGBK{}, "\xD6\xD0", 0).IsEmpty());
  EXPECT_TRUE(CZTStringA(tagGBK{}, static_cast<const WCHAR*>(nullptr)).IsEmpty());
}

// The two directions are not symmetric. Narrowing keeps units up to 7F and turns others into '_'
// (5F), so U+00E9 is lost; widening maps a byte to the unit of the same value, so E9 becomes
// U+00E9.
TEST(SevenBitConversion, BothWays) {
  EXPECT_EQ(Bytes(CZTStringA(tagEN{}, u"\u00E9" "1")), "\x5F\x31");
  EXPECT_EQ(Bytes(CZTStringA(tagEN{}, u"ok\u4E2D\x7F")), "ok_\x7F");
  EXPECT_EQ(Units(CZTStringW(tagEN{}, "\xE9")), u"\u00E9");
  EXPECT_EQ(Units(CZTStringW(tagEN{}, "a\0\xFF", 3)), std::u16string(u"a\0\u00FF", 3));
  EXPECT_EQ(Units(CZTStringW(tagEN{}, "abc", 2)), u"ab");
}

}  // namespace
