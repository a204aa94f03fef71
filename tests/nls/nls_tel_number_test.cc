/*
 * Checks how NLS::FormatTelNumber turns a dialled number into grouped text. Punctuation in the
 * number is dropped, the remaining digits are split by their count and leading digits, and
 * country, area and extension are put around the result. A table drives the first test, and the
 * second probes the length limit. On failure the result is 0 and the output is emptied.
 */
#include <string>

#include <gtest/gtest.h>

#include <nimbic/nls/nls.h>

#include "nls/test_locales.h"

namespace {
using nimbic::testing::Utf8;

struct TelCase {
  const char16_t* number;
  // A null separator acts as "-", while an empty one joins the groups: 5551234 gives "555-1234" or
  // "5551234". Three characters are accepted, nine are refused.
  const char16_t* separator;
  // Country, area and extension may be null or empty, which both leave the part out. With "1",
  // "212" and "42" the text is "+1 212 555-1234 x42"; anything like "+1" or "(212)" fails, as the
  // signs are not stripped here.
  const char16_t* country;
  const char16_t* area;
  const char16_t* extension;
  const char* expected;  // nullptr: fails
};

// The digit count picks the split: 7 give 3 and 4, 10 give 3, 3 and 4. Eleven digits depend on the
// start: 138... gives 3, 4 and 4, 010... gives 3 and 8, and 234... stays whole.
TEST(NlsFormatTelNumber, Patterns) {
  const TelCase cases[] = {
      {u"110", u"-", nullptr, nullptr, nullptr, "110"},
      {u"1234", u"-", nullptr, nullptr, nullptr, "1234"},
      {u"12345", u"-", nullptr, nullptr, nullptr, "12-345"},
      {u"123456", u".", nullptr, nullptr, nullptr, "12.3456"},
      {u"5551234", u"-", nullptr, nullptr, nullptr, "555-1234"},
      {u"87654321", u"-", nullptr, nullptr, nullptr, "8765-4321"},
      {u"123456789", u"-", nullptr, nullptr, nullptr, "12-3456789"},
      {u"(555) 123-4567", u"-", nullptr, nullptr, nullptr, "555-123-4567"},
      {u"13800138000", u" ", nullptr, nullptr, nullptr, "138 0013 8000"},
      {u"01087654321", u"-", nullptr, nullptr, nullptr, "010-87654321"},
      {u"02187654321", u"-", nullptr, nullptr, nullptr, "021-87654321"},
      {u"075512345678", u"-", nullptr, nullptr, nullptr, "0755-12345678"},
      {u"0571.8765.4321", u"-", nullptr, nullptr, nullptr, "0571-87654321"},
      {u"23456789012", u"-", nullptr, nullptr, nullptr, "23456789012"},
      {u"1234567890123", u"-", nullptr, nullptr, nullptr, "1234567890123"},
      {u"5551234", nullptr, nullptr, nullptr, nullptr, "555-1234"},
      {u"5551234", u"", nullptr, nullptr, nullptr, "5551234"},
      {u"5551234", u" - ", nullptr, nullptr, nullptr, "555 - 1234"},
      {u"5551234", u"-", u"1", u"212", u"42", "+1 212 555-1234 x42"},
      {u"87654321", u"-", u"86", u"", u"", "+86 8765-4321"},
      // Dial characters other than digits keep the body as it is.
      {u"555*123#", u"-", nullptr, nullptr, nullptr, "555*123#"},
      {u"9W5551234", u"-", nullptr, nullptr, nullptr, "9W5551234"},
      {u"0123456789AaBbCcDdPpTtWw*#!@$?", u"-", nullptr, nullptr, nullptr,
       "0123456789AaBbCcDdPpTtWw*#!@$?"},
      // Failures.
      {u"555x1234", u"-", nullptr, nullptr, nullptr, nullptr},
      {u"+15551234", u"-", nullptr, nullptr, nullptr, nullptr},
      {u"", u"-", nullptr, nullptr, nullptr, nullptr},
      {u"-- ()", u"-", nullptr, nullptr, nullptr, nullptr},
      {u"5551234", u"-", u"+1", nullptr, nullptr, nullptr},
      {u"5551234", u"-", nullptr, u"(212)", nullptr, nullptr},
      {u"5551234", u"-", nullptr, nullptr, u"ext", nullptr},
      {u"5551234", u"---------", nullptr, nullptr, nullptr, nullptr},
      {nullptr, u"-", nullptr, nullptr, nullptr, nullptr},
  };
  for (const TelCase& c : cases) {
    // The old text must be gone after a failure and replaced after a success.
    CZTStringW out(u"stale");
    int n = NLS::FormatTelNumber(out, c.number, c.separator, c.country, c.area, c.extension);
    // A null number is one of the cases, and a string can't be built from it, so it gets its own
    // label.
    std::string label = c.number ? Utf8(CZTStringW(c.number)) : "(null)";
    if (c.expected) {
      EXPECT_EQ(Utf8(out), c.expected) << label;
      EXPECT_EQ(n, out.GetLength() + 1) << label;
    } else {
      EXPECT_EQ(n, 0) << label;
      EXPECT_TRUE(out.IsEmpty()) << label;
    }
  }
}

// 64 digits are the most accepted. They stay unsplit, so the result is 64 and the terminator, 65.
TEST(NlsFormatTelNumber, LongInputFails) {
  std::u16string digits(65, u'1');
  CZTStringW out;
  EXPECT_EQ(NLS::FormatTelNumber(out, digits.c_str(), u"-", nullptr, nullptr, nullptr), 0);
  digits.pop_back();
  EXPECT_EQ(NLS::FormatTelNumber(out, digits.c_str(), u"-", nullptr, nullptr, nullptr), 65);
  // The limit applies to what is kept, not to the raw input: the spaces are dropped and "555-1234"
  // gives 8 + 1.
  std::u16string spaced(100000, u' ');
  EXPECT_EQ(NLS::FormatTelNumber(out, (spaced + u"5551234").c_str(), u"-", nullptr, nullptr,
                                 nullptr),
            9);
}
}  // namespace
