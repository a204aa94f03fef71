// The option reader and value parsers of the subcommands.
#include "tools/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbic::tools {
namespace {

TEST(ToolOptions, NumbersInDecimalOrHexWithinTheirRange) {
  struct Case {
    const char* text;
    unsigned long long max;
    bool ok;
    unsigned long long value;
  };
  // The limit itself is accepted and one more is not: 10 passes and 11 fails for a limit of 10.
  // 18446744073709551615 is the largest 64-bit value, so the number after it must be refused
  // rather than wrap to 0.
  const Case cases[] = {
      {"0", 10, true, 0},           {"10", 10, true, 10},       {"11", 10, false, 0},
      {"0x0a", 10, true, 10},       {"0XA", 10, true, 10},      {"0x", 10, false, 0},
      {"", 10, false, 0},           {"-1", 10, false, 0},       {"1 ", 10, false, 0},
      {"18446744073709551615", ~0ull, true, ~0ull},             {"18446744073709551616", ~0ull, false, 0},
      {"0x10000000000000000", ~0ull, false, 0},
  };
  for (const Case& c : cases) {
    unsigned long long v = 0;
    EXPECT_EQ(ParseNumber(c.text, 0, c.max, v), c.ok) << c.text;
    // On a refusal only the return value is checked, not what is left in v.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(ToolOptions, OptionsTakeValuesEitherWayAndDoubleDashEndsThem) {
  // The first element is the command's own name; the reader skips it and does not report it as an
  // operand.
  const char* args[] = {"call", "--a", "1", "op1", "--b=two", "--", "--c", "-"};
  OptionReader in(8, const_cast<char**>(args));
  std::string value;
  ASSERT_TRUE(in.Next());
  EXPECT_EQ(in.Name(), "--a");
  ASSERT_TRUE(in.Value(value));
  EXPECT_EQ(value, "1");
  ASSERT_TRUE(in.Next());
  EXPECT_EQ(in.Name(), "--b");
  ASSERT_TRUE(in.Value(value));
  EXPECT_EQ(value, "two");
  // "op1" was set aside on the way to --b. After "--" even "--c" is an operand, and a lone "-" is
  // one as well.
  EXPECT_FALSE(in.Next());
  EXPECT_EQ(in.Operands(), (std::vector<std::string>{"op1", "--c", "-"}));
  EXPECT_TRUE(in.Problem().empty());
}

TEST(ToolOptions, SwitchGivenAValueIsAProblem) {
  const char* args[] = {"log", "--json=1", "file"};
  OptionReader in(3, const_cast<char**>(args));
  ASSERT_TRUE(in.Next());
  EXPECT_EQ(in.Name(), "--json");
  // Value() was not called for --json, so the next call to Next() finds "1" unclaimed, stops, and
  // leaves the reason in Problem().
  EXPECT_FALSE(in.Next());
  EXPECT_EQ(in.Problem(), "--json takes no value");
}

}  // namespace
}  // namespace nimbic::tools
