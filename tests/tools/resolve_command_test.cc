// `nimbic resolve` as a program, with localhost and 127.0.0.1 only: the
// lookup, the cached second answer, a wait cut short, and usage errors.
#include <string>

#include <gtest/gtest.h>

#include "tools/tool_test_fixture.h"

namespace nimbic::tools {
namespace {

class ResolveToolTest : public ToolTest {
 protected:
  ToolResult Run(const std::string& args) { return RunTool("resolve", args); }
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ResolveToolTest, LooksUpOnceThenAnswersFromTheCache) {
  // No port is given, so the line must show 80. The elapsed time differs between runs, hence only
  // the start and the end of the line are compared.
  ToolResult r = Run("localhost");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("localhost:80 127.0.0.1 from the lookup, result 0, ")) << r.out;
  EXPECT_TRUE(r.out.ends_with(" ms\n")) << r.out;

  // --twice prints one line for each answer. Both come from the same process, so the second can be
  // served from the cache that the first one filled.
  r = Run("--twice 127.0.0.1 8080");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t newline = r.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  // Cuts after the first newline, so each part keeps its own and can be checked for " ms\n".
  const std::string first = r.out.substr(0, newline + 1), second = r.out.substr(newline + 1);
  EXPECT_TRUE(first.starts_with("127.0.0.1:8080 127.0.0.1 from the lookup, result 0, ")) << r.out;
  EXPECT_TRUE(second.starts_with("127.0.0.1:8080 127.0.0.1 from the cache, result 0, ")) << r.out;
  EXPECT_TRUE(second.ends_with(" ms\n")) << r.out;
}

TEST_F(ResolveToolTest, OptionsTakeTheirValueAfterAnEqualsSignAndEndAtDoubleDash) {
  // 0x3a98 is 15000 and 0x1F90 is 8080; the output shows the port in decimal.
  const ToolResult r = Run("--timeout=0x3a98 -- localhost 0x1F90");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("localhost:8080 127.0.0.1 from the lookup, result 0, ")) << r.out;
}

TEST_F(ResolveToolTest, AnswerNotInTimeIsAFailedLookup) {
  // No answer can come before the resolver's first 100 ms tick.
  const ToolResult r = Run("--timeout 1 localhost");
  // Status 2 tells a lookup without an answer from a usage error, which gives 1.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, "localhost:80: no answer within 1 ms")) << r.err;
}

TEST_F(ResolveToolTest, UsageErrors) {
  // Ports run from 1 to 65535, so 0, 65536 and 0x10000 (also 65536) are refused, and 99999999999
  // must not be cut down to a port that fits. A sign or a stray letter spoils the number, as in
  // "+80" and "8o". The shell turns '' into an empty argument, which differs from a missing HOST
  // and has its own message. Several rows put --timeout after the host, so options are read there
  // too.
  struct Case {
    std::string args, message;
  } cases[] = {
      {"", "missing HOST"},
      {"localhost 0", "PORT: '0' is not a port number"},
      {"localhost 65536", "PORT: '65536' is not a port number"},
      {"localhost 8o", "PORT: '8o' is not a port number"},
      {"localhost +80", "PORT: '+80' is not a port number"},
      {"localhost 99999999999", "PORT: '99999999999' is not a port number"},
      {"localhost --timeout 0", "--timeout: '0' is not a number"},
      {"localhost --timeout 600001", "--timeout: '600001' is not a number"},
      {"localhost --timeout 1s", "--timeout: '1s' is not a number"},
      {"localhost --timeout", "--timeout needs a number"},
      {"--fast localhost", "unknown option '--fast'"},
      {"localhost 80 81", "unexpected argument '81'"},
      {"''", "HOST is empty"},
      {"--timeout=1x localhost", "--timeout: '1x' is not a number"},
      {"--timeout=0x0 localhost", "--timeout: '0x0' is not a number"},
      {"localhost 0x10000", "PORT: '0x10000' is not a port number"},
  };
  for (const Case& c : cases) {
    const ToolResult r = Run(c.args);
    // A refused command line gives status 1, with the reason on stderr and nothing on stdout.
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_TRUE(Contains(r.err, c.message)) << c.args << ": " << r.err;
    EXPECT_TRUE(Contains(r.err, "(see nimbic resolve --help)")) << c.args;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.args << ": one line, not the help text: " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args;
  }
  // Help that was asked for is a success and goes to stdout, unlike the one-line errors above.
  const ToolResult help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: nimbic resolve")) << help.out;
}

}  // namespace
}  // namespace nimbic::tools
