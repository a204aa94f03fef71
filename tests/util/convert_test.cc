// Util::Convert: text to 32-bit numbers in both widths, and UTF-8 decoding.
#include <gtest/gtest.h>

#include <string>

#include <nimbic/util/convert.h>

namespace {

std::u16string Units(const CZTStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct DWordCase {
  const char* text;
  bool ok;
  DWORD value;
};

// Every case runs through both forms; ASCII text must give the same answer.
const DWordCase kDWordCases[] = {
    {"42", true, 42},
    {" 42 ", true, 42},
    {"\t\n\v\f\r 42\r\n", true, 42},
    {"+42", true, 42},
    {"  +7", true, 7},
    {"0", true, 0},
    {"000000000004294967295", true, 4294967295u},  // leading zeros never overflow
    {"4294967295", true, 4294967295u},
    {"4294967296", false, 0},                      // wraps to 0
    {"4294967299", false, 3},
    {"4294967290", true, 4294967290u},
    {"429496729", true, 429496729u},
    {"429496730", true, 429496730u},               // at the limit, but no further step
    {"42949672950", false, 4294967286u},           // old value 4294967295
    {"4294967300", false, 4},                      // old value 429496730 already too big
    {"10000000000", false, 1410065408u},           // no wrap in the last step, caught by the limit
    {"0x1F", true, 31},
    {"0X1f", true, 31},
    {"0xabcDEF", true, 0xABCDEF},
    {"+0x10", true, 16},
    {" 0x10 ", true, 16},
    {"0xFFFFFFFF", true, 0xFFFFFFFFu},
    {"0x0FFFFFFFF", true, 0xFFFFFFFFu},
    {"0x10000000", true, 0x10000000u},             // at the limit, but no further step
    {"0x0000000000000001", true, 1},
    {" \t+0X1f\n", true, 31},
    {"00x5", false, 0},                            // "0x" only right after the sign
    {"0x100000000", false, 0},
    {"0x1FFFFFFFF", false, 0xFFFFFFFFu},
    {"0x", true, 0},                               // hex with no digits reaches the end
    {"0x ", true, 0},
    {"0xg", false, 0},
    {"0x 5", false, 0},
    {"12ab", false, 12},
    {"12 3", false, 12},
    {"0b1", false, 0},
    {"x10", false, 0},
    {"-5", false, 0},
    {"++5", false, 0},
    {"+ 5", false, 0},
    {"+", true, 0},
    {"   ", true, 0},                              // only space: no digits, end reached
    {"", false, 0},
    {"1.5", false, 1},
    {"0x1F.", false, 31},
};

TEST(StringToDWord, NarrowAndWideTable) {
  for (const auto& c : kDWordCases) {
    SCOPED_TRACE(c.text);
    DWORD a = 12345, w = 12345;
    EXPECT_EQ(Util::Convert::StringToDWordA(c.text, a), c.ok);
    EXPECT_EQ(a, c.value);
    const std::u16string wide = Widen(c.text);
    EXPECT_EQ(Util::Convert::StringToDWordW(wide.c_str(), w), c.ok);
    EXPECT_EQ(w, c.value);
  }
}

TEST(StringToDWord, NullIsFalseAndClearsValue) {
  DWORD a = 7, w = 7;
  EXPECT_FALSE(Util::Convert::StringToDWordA(nullptr, a));
  EXPECT_FALSE(Util::Convert::StringToDWordW(nullptr, w));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(w, 0u);
}

// Wide units that only look like spaces or digits after narrowing, and
// non-ASCII spaces and digits, are other characters.
TEST(StringToDWord, WideUnitsOutsideAsciiAreNotSpaceOrDigits) {
  struct Case {
    std::u16string text;
    bool ok;
    DWORD value;
  } cases[] = {
      {u"\u00A042", false, 0},        // no-break space
      {u"42\u3000", false, 42},       // ideographic space
      {u"\uFF14\uFF12", false, 0},    // full-width digits
      {u"\u0130", false, 0},
      {u"\u0120" u"5", false, 0},     // low byte is ' '
      {u"1\u0130", false, 1},         // low byte is '0'
      {u"0\u0178" u"1", false, 0},    // low byte is 'x'
  };
  for (const auto& c : cases) {
    DWORD v = 99;
    EXPECT_EQ(Util::Convert::StringToDWordW(c.text.c_str(), v), c.ok);
    EXPECT_EQ(v, c.value);
  }
}

// Narrow bytes from 0x80 up (negative as char) are neither space nor digits.
TEST(StringToDWord, HighBytesAreOtherCharacters) {
  DWORD v = 99;
  EXPECT_FALSE(Util::Convert::StringToDWordA("\xA0" "5", v));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(Util::Convert::StringToDWordA("5\xB0", v));
  EXPECT_EQ(v, 5u);
}

TEST(Utf8ToWS, Table) {
  struct Case {
    const char* text;
    int length;
    std::u16string out;
  } cases[] = {
      {"abc", -1, u"abc"},
      {"abc", -7, u"abc"},
      {"abc\0def", -1, u"abc"},                      // negative: up to the first zero
      {"abc\0def", 7, std::u16string(u"abc\0def", 7)},  // explicit length keeps the zero
      {"abcdef", 2, u"ab"},
      {"abc", 0, u""},
      {nullptr, -1, u""},
      {nullptr, 5, u""},
      {"", -1, u""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", -1, u"\u00E9\u20AC\xD83D\xDE00"},
      {"a\xFFz", -1, u"a\uFFFDz"},                   // invalid byte
      {"\xC0\xAF", -1, u"\uFFFD\uFFFD"},             // overlong form
      {"\xED\xA0\x80", -1, u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
      {"\xE2\x82\xAC", 2, u"\uFFFD"},                // cut inside a sequence
      {"\xEF\xBB\xBF" "a", -1, u"\uFEFFa"},            // a byte-order mark is kept
      {"\xF4\x8F\xBF\xBF", -1, u"\xDBFF\xDFFF"},      // U+10FFFF
      {"\xF4\x90\x80\x80", -1, u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80" "a", -1, u"\uFFFDa"},                    // lone continuation byte
      {"ab\0\xFF", 4, std::u16string(u"ab\0\uFFFD", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(Units(Util::Convert::Utf8ToWS(c.text, c.length)), c.out);
  }
}

}  // namespace
