// Runs the nimbic tool as a program in a private temporary folder.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace nimbic::tools {

// Outcome of one run: status is the exit code, or -1 when the shell did not exit normally; out and
// err hold the complete output.
struct ToolResult {
  int status;
  std::string out;
  std::string err;
};

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/nimbic_tool_test.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A file that cannot be opened reads as an empty string.
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // "nimbic <command> <args>"; args are passed through the shell (quote them there).
  ToolResult RunTool(const std::string& command, const std::string& args) {
    // Every run in a test reuses these two files and the redirection empties them first, so the
    // contents are copied into the result.
    const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    const int status =
        std::system((std::string(NIMBIC_TOOL) + " " + command + " " + args + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(out), Read(err)};
  }

  std::filesystem::path dir_;
};

}  // namespace nimbic::tools
