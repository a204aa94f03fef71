// Text to number through VariantChangeType: exact values at every integer
// boundary, overflow just past it, and text that is no number.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <nimbic/platform/bstr.h>
#include <nimbic/platform/variant.h>

namespace {

// The converted value in decimal, exact for every integer type.
std::string ValueText(const VARIANT& v) {
  // 64 bytes leave room to spare: an unsigned 64-bit value has at most 20 digits, and a double at
  // 17 significant digits takes about 24 characters.
  char buf[64];
  // The tag decides which union member is read, so a result stored under the wrong type shows up
  // as wrong text.
  switch (v.vt) {
    case VT_I1: std::snprintf(buf, sizeof buf, "%d", v.cVal); break;
    case VT_I2: std::snprintf(buf, sizeof buf, "%d", v.iVal); break;
    case VT_I4: std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v.lVal)); break;
    case VT_INT: std::snprintf(buf, sizeof buf, "%d", v.intVal); break;
    case VT_I8: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.llVal)); break;
    case VT_UI1: std::snprintf(buf, sizeof buf, "%u", v.bVal); break;
    case VT_UI2: std::snprintf(buf, sizeof buf, "%u", v.uiVal); break;
    case VT_UI4: std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(v.ulVal)); break;
    case VT_UINT: std::snprintf(buf, sizeof buf, "%u", v.uintVal); break;
    case VT_UI8: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.ullVal)); break;
    // Nine significant digits are enough to tell any two floats apart. The nearest float to 3.4e38
    // therefore prints as 3.39999995e+38, and the table holds that form.
    case VT_R4: std::snprintf(buf, sizeof buf, "%.9g", v.fltVal); break;
    // Seventeen significant digits identify a double uniquely; %g drops trailing zeros, so 1.5
    // still prints as 1.5.
    case VT_R8: std::snprintf(buf, sizeof buf, "%.17g", v.dblVal); break;
    // A true VARIANT_BOOL is -1, not 1, which is why the table expects "-1" for true.
    case VT_BOOL: std::snprintf(buf, sizeof buf, "%d", v.boolVal); break;
    // An unexpected tag gives readable text that matches no expected value, so the comparison
    // fails with the type number in its message.
    default: std::snprintf(buf, sizeof buf, "<vt %u>", v.vt); break;
  }
  return buf;
}

using namespace std::string_view_literals;

// One row: the source text, the type to convert to, and the expected outcome.
struct TextCase {
  // The view carries its own length, so a row can hold an embedded NUL: u"5\0"sv is two units
  // long, where a plain pointer would end after the 5.
  std::u16string_view text;
  VARTYPE vt;
  HRESULT hr;
  // Failure rows hold nullptr here, so this must not be compared unless the row expects success.
  const char* value;  // when hr is S_OK
};

constexpr HRESULT kOk = S_OK;
// The text is a number but does not fit the target after rounding. A negative value for an
// unsigned type counts as this too, and so does "true" for VT_UI8, since true is -1.
constexpr HRESULT kOver = DISP_E_OVERFLOW;
// The text as a whole is no number: empty, blank, with trailing characters, with a doubled sign,
// or with non-ASCII digits.
constexpr HRESULT kBad = DISP_E_TYPEMISMATCH;

// Fractions are rounded before the range check. For VT_I4, 2147483647.5 lies halfway and goes to
// the even 2147483648, which overflows, while -2147483648.5 goes to the even -2147483648, which
// fits. The row 1.8446744073709551615e19 overflows although the same digits without an exponent
// fit: the nearest double is 2^64, one past the VT_UI8 maximum.
const TextCase kTextCases[] = {
    // 64-bit unsigned: the whole range exactly, from decimal and hex.
    {u"0"sv, VT_UI8, kOk, "0"},
    {u"18446744073709551615"sv, VT_UI8, kOk, "18446744073709551615"},
    {u"18446744073709551614"sv, VT_UI8, kOk, "18446744073709551614"},
    {u"9223372036854775807"sv, VT_UI8, kOk, "9223372036854775807"},
    {u"9223372036854775808"sv, VT_UI8, kOk, "9223372036854775808"},
    {u"9223372036854775809"sv, VT_UI8, kOk, "9223372036854775809"},
    {u"+18446744073709551615"sv, VT_UI8, kOk, "18446744073709551615"},
    {u" \t18446744073709551615 \t"sv, VT_UI8, kOk, "18446744073709551615"},
    {u"00018446744073709551615"sv, VT_UI8, kOk, "18446744073709551615"},
    {u"0xFFFFFFFFFFFFFFFF"sv, VT_UI8, kOk, "18446744073709551615"},
    {u"0x8000000000000001"sv, VT_UI8, kOk, "9223372036854775809"},
    {u"1e19"sv, VT_UI8, kOk, "10000000000000000000"},
    {u"-0"sv, VT_UI8, kOk, "0"},
    {u"18446744073709551616"sv, VT_UI8, kOver, nullptr},
    {u"18446744073709551617"sv, VT_UI8, kOver, nullptr},
    {u"99999999999999999999999"sv, VT_UI8, kOver, nullptr},
    {u"0x10000000000000000"sv, VT_UI8, kOver, nullptr},
    {u"1.8446744073709551615e19"sv, VT_UI8, kOver, nullptr},
    {u"-1"sv, VT_UI8, kOver, nullptr},
    {u"-18446744073709551615"sv, VT_UI8, kOver, nullptr},
    // 64-bit signed.
    {u"9223372036854775807"sv, VT_I8, kOk, "9223372036854775807"},
    {u"-9223372036854775808"sv, VT_I8, kOk, "-9223372036854775808"},
    {u"-9223372036854775807"sv, VT_I8, kOk, "-9223372036854775807"},
    {u"-0x8000000000000000"sv, VT_I8, kOk, "-9223372036854775808"},
    {u"0x7FFFFFFFFFFFFFFF"sv, VT_I8, kOk, "9223372036854775807"},
    {u"9223372036854775808"sv, VT_I8, kOver, nullptr},
    {u"18446744073709551615"sv, VT_I8, kOver, nullptr},
    {u"-9223372036854775809"sv, VT_I8, kOver, nullptr},
    {u"-9223372036854776832"sv, VT_I8, kOver, nullptr},
    {u"-18446744073709551616"sv, VT_I8, kOver, nullptr},
    {u"0x8000000000000000"sv, VT_I8, kOver, nullptr},
    {u"-0x8000000000000001"sv, VT_I8, kOver, nullptr},
    {u"9.3e18"sv, VT_I8, kOver, nullptr},
    {u"-9.3e18"sv, VT_I8, kOver, nullptr},
    // 32-bit.
    {u"2147483647"sv, VT_I4, kOk, "2147483647"},
    {u"-2147483648"sv, VT_I4, kOk, "-2147483648"},
    {u"2147483648"sv, VT_I4, kOver, nullptr},
    {u"-2147483649"sv, VT_I4, kOver, nullptr},
    {u"2147483647.4"sv, VT_I4, kOk, "2147483647"},
    {u"2147483647.5"sv, VT_I4, kOver, nullptr},
    {u"-2147483648.5"sv, VT_I4, kOk, "-2147483648"},
    {u"-2147483649.5"sv, VT_I4, kOver, nullptr},
    {u"2147483648"sv, VT_INT, kOver, nullptr},
    {u"-2147483648"sv, VT_INT, kOk, "-2147483648"},
    {u"4294967295"sv, VT_UI4, kOk, "4294967295"},
    {u"0xFFFFFFFF"sv, VT_UI4, kOk, "4294967295"},
    {u"4294967296"sv, VT_UI4, kOver, nullptr},
    {u"4294967295.5"sv, VT_UI4, kOver, nullptr},
    {u"-1"sv, VT_UI4, kOver, nullptr},
    {u"-0.4"sv, VT_UI4, kOk, "0"},
    {u"4294967296"sv, VT_UINT, kOver, nullptr},
    {u"4294967295"sv, VT_UINT, kOk, "4294967295"},
    // 16- and 8-bit.
    {u"32767"sv, VT_I2, kOk, "32767"},
    {u"-32768"sv, VT_I2, kOk, "-32768"},
    {u"32768"sv, VT_I2, kOver, nullptr},
    {u"-32769"sv, VT_I2, kOver, nullptr},
    {u"0x7fff"sv, VT_I2, kOk, "32767"},
    {u"0x8000"sv, VT_I2, kOver, nullptr},
    {u"65535"sv, VT_UI2, kOk, "65535"},
    {u"65536"sv, VT_UI2, kOver, nullptr},
    {u"255"sv, VT_UI1, kOk, "255"},
    {u"256"sv, VT_UI1, kOver, nullptr},
    {u"-1"sv, VT_UI1, kOver, nullptr},
    {u"255.4"sv, VT_UI1, kOk, "255"},
    {u"255.5"sv, VT_UI1, kOver, nullptr},
    {u"127"sv, VT_I1, kOk, "127"},
    {u"-128"sv, VT_I1, kOk, "-128"},
    {u"128"sv, VT_I1, kOver, nullptr},
    {u"-129"sv, VT_I1, kOver, nullptr},
    // Rounding of reals is to the nearest even integer.
    {u"2.5"sv, VT_I4, kOk, "2"},
    {u"3.5"sv, VT_I4, kOk, "4"},
    {u"-2.5"sv, VT_I4, kOk, "-2"},
    {u"1.5e3"sv, VT_I2, kOk, "1500"},
    // Reals keep the nearest double, also past the 64-bit range.
    {u"18446744073709551615"sv, VT_R8, kOk, "1.8446744073709552e+19"},
    {u"-9223372036854775809"sv, VT_R8, kOk, "-9.2233720368547758e+18"},
    {u"99999999999999999999"sv, VT_R8, kOk, "1e+20"},
    {u"0x10"sv, VT_R8, kOk, "16"},
    {u"1.5"sv, VT_R8, kOk, "1.5"},
    {u" -1.25E-3 "sv, VT_R8, kOk, "-0.00125"},
    {u"1e308"sv, VT_R8, kOk, "1e+308"},
    {u"1e309"sv, VT_R8, kOver, nullptr},
    {u"-1e309"sv, VT_R8, kOver, nullptr},
    {u"3.4e38"sv, VT_R4, kOk, "3.39999995e+38"},
    {u"3.5e38"sv, VT_R4, kOver, nullptr},
    // Bools and text that is no number.
    {u"true"sv, VT_I4, kOk, "-1"},
    {u" FALSE "sv, VT_UI8, kOk, "0"},
    {u"true"sv, VT_UI8, kOver, nullptr},
    {u"18446744073709551616"sv, VT_BOOL, kOk, "-1"},
    {u"0"sv, VT_BOOL, kOk, "0"},
    {u""sv, VT_I8, kBad, nullptr},
    {u"   "sv, VT_UI8, kBad, nullptr},
    {u"abc"sv, VT_I4, kBad, nullptr},
    {u"12abc"sv, VT_UI8, kBad, nullptr},
    {u"18446744073709551615x"sv, VT_UI8, kBad, nullptr},
    {u"1 2"sv, VT_I4, kBad, nullptr},
    {u"--1"sv, VT_I4, kBad, nullptr},
    {u"+-1"sv, VT_I4, kBad, nullptr},
    {u"- 1"sv, VT_I4, kBad, nullptr},
    {u"0x"sv, VT_UI8, kBad, nullptr},
    {u"0xg"sv, VT_UI8, kBad, nullptr},
    {u"1\u00e9"sv, VT_I4, kBad, nullptr},
    {u"\uff11"sv, VT_I4, kBad, nullptr},
    {u"5\0"sv, VT_I4, kBad, nullptr},
    {u"1.5\0x"sv, VT_R8, kBad, nullptr},
    {u"true\0"sv, VT_BOOL, kBad, nullptr},
};

// Each row goes through a real BSTR and VariantChangeType, then the result code, the type tag and
// the printed value are checked in turn.
TEST(VariantTextToNumber, ConvertsExactlyOrReportsOverflow) {
  for (const TextCase& c : kTextCases) {
    std::u16string text(c.text);
    // Each 16-bit unit is narrowed to one char here. That garbles non-ASCII rows, but the text
    // serves only to label a failure.
    SCOPED_TRACE(std::string(text.begin(), text.end()) + " -> vt " + std::to_string(c.vt));
    VARIANT src;
    VariantInit(&src);
    src.vt = VT_BSTR;
    // The length is passed explicitly so that an embedded NUL reaches the converter. An allocation
    // that stopped at the first NUL would turn "5\0" into a valid "5", and the row would no longer
    // test anything.
    src.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    VARIANT out;
    // Starting from VT_EMPTY gives the check after a failed conversion its meaning: the
    // destination must still be empty, not half written.
    VariantInit(&out);
    const HRESULT hr = VariantChangeType(&out, &src, 0, c.vt);
    EXPECT_EQ(hr, c.hr);
    // Both codes must be S_OK before the value is compared, because c.value is null on failure
    // rows and a std::string cannot be compared with a null pointer.
    if (hr == S_OK && c.hr == S_OK) {
      EXPECT_EQ(out.vt, c.vt);
      EXPECT_EQ(ValueText(out), c.value);
    }
    if (FAILED(hr)) {
      // A failed conversion must leave nothing in the destination that a caller could mistake for
      // a result.
      EXPECT_EQ(out.vt, VT_EMPTY);
    }
    VariantClear(&out);
    // Clearing the source frees the BSTR allocated above, since a VT_BSTR variant owns its string.
    VariantClear(&src);
  }
}

// The same bounds from real sources: 2^63 and 2^64 are the first values
// past the signed and unsigned 64-bit ranges.
TEST(VariantRealToInteger, BoundsArePastTheLargestValue) {
  struct Case {
    double r;
    VARTYPE vt;
    HRESULT hr;
    const char* value;
  };
  // The passing values are the doubles next to each limit. Just below 2^63 doubles are 1024 apart,
  // so 9223372036854774784 is the largest that fits VT_I8; just below 2^64 they are 2048 apart,
  // giving 18446744073709549568 for VT_UI8. The limit -2^63 itself fits, and the next double below
  // it, -9223372036854777856, does not. NaN and the infinities are expected to report overflow,
  // not a type mismatch.
  const Case cases[] = {
      {9223372036854775808.0, VT_I8, kOver, nullptr},
      {9223372036854774784.0, VT_I8, kOk, "9223372036854774784"},
      {-9223372036854775808.0, VT_I8, kOk, "-9223372036854775808"},
      {-9223372036854777856.0, VT_I8, kOver, nullptr},
      {18446744073709551616.0, VT_UI8, kOver, nullptr},
      {18446744073709549568.0, VT_UI8, kOk, "18446744073709549568"},
      {4294967296.0, VT_UI4, kOver, nullptr},
      {4294967295.0, VT_UI4, kOk, "4294967295"},
      {2147483648.0, VT_I4, kOver, nullptr},
      {-1.0, VT_UI8, kOver, nullptr},
      {__builtin_nan(""), VT_I8, kOver, nullptr},
      {__builtin_inf(), VT_UI8, kOver, nullptr},
      {-__builtin_inf(), VT_I4, kOver, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.r) + " -> vt " + std::to_string(c.vt));
    VARIANT src;
    VariantInit(&src);
    src.vt = VT_R8;
    // A VT_R8 variant holds its value inline and owns no memory, so this test has nothing to
    // clear.
    src.dblVal = c.r;
    VARIANT out;
    VariantInit(&out);
    const HRESULT hr = VariantChangeType(&out, &src, 0, c.vt);
    EXPECT_EQ(hr, c.hr);
    // As in the text test, the null value of an overflow row must not reach the comparison.
    if (hr == S_OK && c.hr == S_OK) {
      EXPECT_EQ(ValueText(out), c.value);
    }
  }
}

}  // namespace
