// `nimbic --version` and `nimbic version`: the library's version from the
// function the shared library exports; usage errors of the top level.
#include <dlfcn.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include <nimbic/module/version.h>

#include "tool_test_fixture.h"

namespace nimbic::tools {
namespace {

TEST(LibraryVersion, SharedLibraryExportsItsVersion) {
  // RTLD_NOW resolves the library's functions while loading, so a missing one fails here and not
  // at the first call; RTLD_LOCAL keeps its symbols out of later lookups.
  void* lib = dlopen(NIMBIC_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Version = const char* (*)();
  // dlsym looks for this exact name, so the function must be exported without C++ name mangling.
  auto version = reinterpret_cast<Version>(dlsym(lib, "nimbic_version"));
  ASSERT_NE(version, nullptr) << dlerror();
  // Copied into a string while the library is loaded; the pointer may lead into its memory, which
  // dlclose can unmap.
  const std::string text = version();
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d+\.\d+)"))) << text;
  // The loaded library and the one this test is built with must report the same version.
  EXPECT_EQ(text, nimbic_version());
  dlclose(lib);
}

class ToolVersionTest : public ToolTest {
 protected:
  // The tool with its stdout on a full device.
  ToolResult RunToFull(const std::string& args) {
    const std::string err = (dir_ / "stderr").string();
    // On Linux every write to /dev/full fails for lack of space. Stdout has no file to read back,
    // so out stays empty.
    const int status = std::system((std::string(NIMBIC_TOOL) + " " + args + " >/dev/full 2>" + err).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", Read(err)};
  }
};

TEST_F(ToolVersionTest, PrintsTheLibraryVersion) {
  const std::string expected = std::string("nimbic ") + nimbic_version() + "\n";
  // Either spelling takes the command's place in RunTool and must give identical output.
  for (const char* spelling : {"--version", "version"}) {
    const ToolResult r = RunTool(spelling, "");
    EXPECT_EQ(r.status, 0) << spelling;
    EXPECT_EQ(r.out, expected) << spelling;
    EXPECT_EQ(r.err, "") << spelling;
  }
}

TEST_F(ToolVersionTest, FullStdoutFailsWithTheReason) {
  const ToolResult r = RunToFull("--version");
  // Losing the output counts as a failure with status 2, not as a usage error, and the system's
  // own reason is passed on.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

TEST_F(ToolVersionTest, UsageErrorsAreOneLine) {
  struct Case {
    const char* command;
    const char* args;
    const char* says;
  };
  // In the first row both parts are empty, and the shell drops the extra blanks, so the tool
  // starts with no arguments at all.
  const Case cases[] = {
      {"", "", "missing command"},
      {"frobnicate", "", "unknown command 'frobnicate'"},
      {"--version", "extra", "unexpected argument 'extra'"},
  };
  for (const Case& c : cases) {
    const ToolResult r = RunTool(c.command, c.args);
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    // The first newline must be the last character: one line that points to --help, not the help
    // text itself.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace nimbic::tools
