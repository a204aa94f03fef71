// The printf dialect of the formatter, wide and narrow.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/wformat.h"

namespace {

// Formats in two passes, first measuring with no buffer and then filling a string of exactly that
// size, so every wide case also checks that the two passes agree.
std::u16string W(const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list count;
  // A va_list cannot be read again once a callee has consumed it, so the measuring pass gets a
  // copy and the original stays fresh for the second pass.
  va_copy(count, ap);
  int n = nimbic::platform::VFormat(nullptr, 0, format, count);
  va_end(count);
  // A negative count must not reach the string constructor, where it would become a huge size. The
  // marker text lets malformed formats be compared like any other result.
  if (n < 0) {
    va_end(ap);
    return u"<error>";
  }
  // The '#' filling makes units that the second pass fails to write visible in the comparison.
  std::u16string out(n, u'#');
  // The capacity equals the measured length, with no extra unit for a terminator.
  int m = nimbic::platform::VFormat(out.data(), out.size(), format, ap);
  va_end(ap);
  EXPECT_EQ(m, n);
  return out;
}

// The measuring pass alone (no output buffer).
int Count(const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = nimbic::platform::VFormat(nullptr, 0, format, ap);
  va_end(ap);
  return n;
}

// Narrow counterpart of W in a single pass. The returned count covers the whole output even past
// the capacity, so a format used here must produce at most 512 bytes; 1e300 under %f needs about
// 308.
std::string A(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[512];
  int n = nimbic::platform::VFormat(buf, sizeof buf, format, ap);
  va_end(ap);
  return n < 0 ? "<error>" : std::string(buf, n);
}

TEST(WideFormat, Conversions) {
  // A fixed address makes the %p row predictable: sixteen uppercase hex digits, zero-padded and
  // without a 0x prefix.
  const void* ptr = reinterpret_cast<const void*>(std::uintptr_t{0x12FF7C});
  // Each row stores a finished string, because the variadic arguments have to be passed where the
  // row is written. Length modifiers cut the argument down: %hu keeps the low 16 bits of 65537,
  // giving 1, and %hd reads 65535 as -1. A negative star width means left alignment, so -4 with 9
  // gives "9" and three spaces.
  struct Case {
    std::u16string got;
    const char16_t* want;
  } cases[] = {
      {W(u"plain"), u"plain"},
      {W(u"%d|%i|%u", -5, 7, 4000000000u), u"-5|7|4000000000"},
      {W(u"%I64d %I64u", -9000000000LL, 18000000000000000000ULL), u"-9000000000 18000000000000000000"},
      {W(u"%lld %llu %I32d", LLONG_MIN, ULLONG_MAX, -1), u"-9223372036854775808 18446744073709551615 -1"},
      {W(u"%ld %lu", -7, 4294967295u), u"-7 4294967295"},
      {W(u"%hu %hd %hhu", 65537, 65535, 257), u"1 -1 1"},
      {W(u"%zu %Iu %jd %td", size_t{1} << 40, size_t{5}, intmax_t{-3}, ptrdiff_t{-4}), u"1099511627776 5 -3 -4"},
      {W(u"%x %X %#x %o %#o", 255, 255, 255, 8, 8), u"ff FF 0xff 10 010"},
      {W(u"%.8X", 0xBEEF), u"0000BEEF"},
      {W(u"%08.3f|%-6d|%+d|% d|%5s", 3.14159, 42, 3, 4, u"ab"), u"0003.142|42    |+3| 4|   ab"},
      {W(u"%*d|%-*d|%.*f", 4, 1, 3, 2, 2, 1.005), u"   1|2  |1.00"},
      {W(u"%*d", -4, 9), u"9   "},
      {W(u"%e %E %g %G", 12345.678, 0.00012, 0.0001, 1e20), u"1.234568e+04 1.200000E-04 0.0001 1E+20"},
      {W(u"%Lf", 1.5L), u"1.500000"},
      {W(u"%p", ptr), u"000000000012FF7C"},
      {W(u"%s and %S", u"wide", "narrow"), u"wide and narrow"},
      {W(u"%hs %ls %ws", "h", u"l", u"w"), u"h l w"},
      {W(u"%s|%S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)), u"(null)|(null)"},
      {W(u"%.2s|%.3S|%-4.1s|", u"abcdef", "abcdef", u"xyz"), u"ab|abc|x   |"},
      {W(u"%S", "\xE4\xB8\xAD"), u"\u4E2D"},
      {W(u"%c%C%lc", u'\u4E2D', 'a', u'z'), u"\u4E2Daz"},
      {W(u"%3c|%-3c|", u'x', u'y'), u"  x|y  |"},
      {W(u"100%%"), u"100%"},
      {W(u"%s", u"\xD83D\xDE00"), u"\xD83D\xDE00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WideFormat, MalformedFormatsReportMinusOne) {
  // Gives every format a real argument, so %n is refused while a valid pointer is there for it to
  // use.
  int n = 0;
  const char16_t* bad[] = {u"%", u"abc%", u"%y", u"%n", u"%5", u"%.", u"%l", u"%99999999999d"};
  for (const char16_t* f : bad) EXPECT_EQ(W(f, &n), u"<error>");
  // The casts pick the wide form of VFormat, since a bare nullptr has no character type.
  EXPECT_EQ(nimbic::platform::VFormat(static_cast<char16_t*>(nullptr), 0, static_cast<const char16_t*>(nullptr), nullptr), -1);
}

TEST(WideFormat, TruncatesToCapacityButCountsAll) {
  // The fourth unit is a guard beyond the capacity of three; it must stay '#', so neither text nor
  // a terminator may be written there.
  char16_t buf[4] = {u'#', u'#', u'#', u'#'};
  // An empty list is enough because the format contains no conversions and so reads no arguments.
  va_list none{};
  EXPECT_EQ(nimbic::platform::VFormat(buf, 3, u"abcdef", none), 6);
  EXPECT_EQ(std::u16string(buf, 4), u"abc#");
}

TEST(WideFormat, HugeFieldsAreMeasuredWithoutBeingWritten) {
  // Written out, this field would take a billion units; the measuring pass has only to add up the
  // width.
  EXPECT_EQ(Count(u"%1000000000d", 5), 1000000000);
  EXPECT_EQ(Count(u"%-1000000000s|", u"x"), 1000000001);
  EXPECT_EQ(Count(u"%1000000000f", 1.5), 1000000000);
  // Each field fits an int, but their sum of 4000000000 does not, so the running total has to be
  // checked as well as each width.
  EXPECT_EQ(Count(u"%2000000000d%2000000000d", 1, 2), -1);  // past INT_MAX
}

TEST(WideFormat, LongOutput) {
  std::u16string wide(5000, u'w');
  EXPECT_EQ(W(u"[%s]", wide.c_str()).size(), 5002u);
  EXPECT_EQ(W(u"%300d", 1).size(), 300u);
  // The length is one digit, the point and 400 decimals.
  EXPECT_EQ(W(u"%.400f", 1.0).size(), 402u);
}

TEST(NarrowFormat, Conversions) {
  // Here %s takes narrow text and %S wide text, the reverse of the wide formatter. Wide input
  // comes out as UTF-8, so U+4E2D becomes three bytes and U+00E9 two.
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {A("%s=%d", "key", 5), "key=5"},
      {A("%S|%ls", u"\u4E2D", u"w"), "\xE4\xB8\xAD|w"},
      {A("%I64u %#x %.8X", 5ULL, 16, 0xABCu), "5 0x10 00000ABC"},
      {A("%s", static_cast<const char*>(nullptr)), "(null)"},
      {A("%c%C", 'a', u'\u00E9'), "a\xC3\xA9"},
      {A("%5.1f%%", 99.44), " 99.4%"},
      {A("%q"), "<error>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace

namespace {

// Integer conversions agree with the C library on every flag combination.
TEST(NarrowFormat, IntegersMatchSnprintf) {
  const char* specs[] = {"%d", "%5d", "%-5d", "%05d", "%+d", "% d", "%.3d", "%8.3d", "%-+8.3d", "%.0d",
                         "%x", "%#x", "%#X", "%#010x", "%o", "%#o", "%#.0o", "%u", "%08u", "%+.0d", "%-08d"};
  const long long values[] = {0, 1, -1, 7, -42, 255, 65535, 2147483647, -2147483647 - 1};
  for (const char* form : specs) {
    for (long long v : values) {
      char want[64];
      std::snprintf(want, sizeof want, form, static_cast<int>(v));
      EXPECT_EQ(A(form, static_cast<int>(v)), want) << form << " " << v;
      // Inserts "ll" after the flags, width and precision, just before the conversion letter:
      // "%-+8.3d" becomes "%-+8.3lld".
      std::string wide = std::string(form).insert(1 + std::strspn(form + 1, "-+ #0123456789."), "ll");
      // The factor pushes the larger values past 32 bits, so dropping the upper half would show:
      // 65535 becomes 65535196605.
      std::snprintf(want, sizeof want, wide.c_str(), v * 1000003);
      EXPECT_EQ(A(wide.c_str(), v * 1000003), want) << wide;
    }
  }
}

}  // namespace

// Field widths of floating-point conversions are padded by the formatter
// itself (sign and "0x" before the zeros, spaces around inf and nan).
TEST(NarrowFormat, FloatsMatchSnprintf) {
  const char* specs[] = {"%f", "%12f", "%-12f|", "%012f", "%+012.3f", "% 012.2e", "%-+12.1E|", "%#.0f",
                         "%015a", "%-15A|", "%010g", "%+010G", "%.3f", "%8.0e"};
  // Covers negative zero, whose sign must be kept, and infinities and NaN, which must not be
  // padded with zeros even under the 0 flag.
  const double values[] = {0.0, -0.0, 1.5, -2.25, 1e300, -1e-300, 12345.678, HUGE_VAL, -HUGE_VAL, NAN};
  for (const char* form : specs) {
    for (double v : values) {
      char want[512];
      std::snprintf(want, sizeof want, form, v);
      EXPECT_EQ(A(form, v), want) << form << " " << v;
    }
  }
}
