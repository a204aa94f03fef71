// `nimbic demo`: every exchange told, and a zero exit status.
#include <gtest/gtest.h>

#include <string>

#include "tools/tool_test_fixture.h"

namespace nimbic::tools {
namespace {

using NimbicDemo = ToolTest;

TEST_F(NimbicDemo, TellsEveryExchangeAndSucceeds) {
  const ToolResult r = RunTool("demo", "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* line : {"<- reply cmd 0x0101 seq ", "the echo handler answered", "opened with the command's own key",
                           "timed out after", "the silent port received 3 copies",
                           "every exchange went as expected"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(RunTool("demo", "--frobnicate").status, 1);
}

}  // namespace
}  // namespace nimbic::tools
