// User-number validation.
#include <gtest/gtest.h>
#include <nimbic/util/sys.h>

#include "util/sys_test_util.h"

namespace nimbic::util::testing {
namespace {

// Runs CheckUinValid over a table in which 0 accepts the number, 2 means a wrong length, 1 a
// character that is no ASCII digit and 3 nothing but zeros.
TEST(SysCheckUin, ResultInOrderOfTheChecks) {
  // Surrounding white space is dropped before measuring, so five blanks have length 0 and give 2.
  // Lengths 5 to 10 pass.
  struct Case {
    const char16_t* uin;
    int expected;
  } cases[] = {
      {u"12345", 0},
      {u"  12345  ", 0},
      {u"\t\r\n\v\f12345 \n", 0},
      {u"4294967295", 0},
      {u"9999999999", 0},  // above 32 bits
      {u"0000000001", 0},
      {u"1234", 2},
      {u"12345678901", 2},
      {u"", 2},
      {u"     ", 2},
      {u"12a", 2},          // length first
      {u"12a45", 1},
      {u"12 45", 1},
      {u"+1234", 1},
      {u"-1234", 1},
      {u"\uFF11\uFF12\uFF13\uFF14\uFF15", 1},  // full-width digits
      {u"\u300012345", 1},                      // ideographic space is no white space here
      {u"00000", 3},
      {u"0000000000", 3},
      {u"  00000 ", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(Util::Extend::CheckUinValid(c.uin), c.expected) << Utf8(c.uin);
}

}  // namespace
}  // namespace nimbic::util::testing
