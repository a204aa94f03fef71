// Format, FormatV and AppendFormat on the string classes.
#include <gtest/gtest.h>

#include <string>

#include <nimbic/base/zt_string.h>

namespace {

// FormatV takes a va_list, which only a variadic function can set up. The result is held in a
// local so that va_end runs before the return.
CZTStringW ViaFormatV(const WCHAR* format, ...) {
  va_list ap;
  va_start(ap, format);
  CZTStringW s;
  s.FormatV(format, ap);
  va_end(ap);
  return s;
}

TEST(StringFormat, WindowsForms) {
  CZTStringW s;
  // The h size keeps the low 16 bits, so 70000 prints as 70000 - 65536 = 4464; the precision .8
  // pads CAFE with zeros.
  s.Format(u"%s:%d %I64u %#x %.8X %hu", u"user", -3, 12345678901234ULL, 26, 0xCAFEu, 70000);
  EXPECT_EQ(s, u"user:-3 12345678901234 0x1a 0000CAFE 4464");
  EXPECT_EQ(ViaFormatV(u"[%5s|%-5s]", u"ab", u"cd"), u"[   ab|cd   ]");
  CZTStringA a;
  a.Format("%s=%S %c", "k", u"\u4E2D", 'z');
  EXPECT_EQ(a, "k=\xE4\xB8\xAD z");
}

TEST(StringFormat, MalformedFormatLeavesTheText) {
  CZTStringW s(u"unchanged");
  // The whole result is dropped, including the part before the bad conversion.
  s.Format(u"bad %y", 1);
  EXPECT_EQ(s, u"unchanged");
  s.AppendFormat(u"%");
  EXPECT_EQ(s, u"unchanged");
  CZTStringA a("same");
  a.Format("%n", nullptr);
  EXPECT_EQ(a, "same");
  // Two fields of two billion characters pass INT_MAX together, though each alone stays below it.
  a.Format("%2000000000d%2000000000d", 1, 2);  // longer than a string can be
  EXPECT_EQ(a, "same");
}

TEST(StringFormat, EmptyResultAndAppend) {
  CZTStringW s(u"text");
  s.Format(u"");
  EXPECT_TRUE(s.IsEmpty());
  s.AppendFormat(u"%d", 1);
  s.AppendFormat(u"-%s", u"two");
  s.AppendFormat(u"");
  EXPECT_EQ(s, u"1-two");
}

TEST(StringFormat, LongOutputAndOwnTextAsArgument) {
  std::u16string big(3000, u'x');
  CZTStringW s;
  s.Format(u"<%s>", big.c_str());
  EXPECT_EQ(s.GetLength(), 3002);
  // The string's own text as an argument, with output longer than any stack buffer.
  s.AppendFormat(u"%s%s", s.GetString(), s.GetString());
  // The old 3002 characters plus two copies of them; the arguments must be read before the buffer
  // they point into is replaced.
  EXPECT_EQ(s.GetLength(), 3 * 3002);
  EXPECT_EQ(s.Mid(3002, 3), u"<xx");
  s.Format(u"%s!", s.GetString());
  EXPECT_EQ(s.GetLength(), 3 * 3002 + 1);
  EXPECT_EQ(s.Right(2), u">!");
}

TEST(StringFormat, CopyIsNotAffected) {
  CZTStringW a(u"orig");
  CZTStringW b = a;
  b.AppendFormat(u"+%d", 1);
  EXPECT_EQ(a, u"orig");
  EXPECT_EQ(b, u"orig+1");
}

}  // namespace
