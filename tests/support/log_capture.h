// A fixture that sends this process's log to an empty folder of the test's
// own for the length of one test, and reads back what was written meanwhile.
#pragma once

#include <errno.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "log/logger.h"
#include "log/record_reader.h"

namespace nimbic::testing {

class LogCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(log::Logger::Get(), nullptr);  // starts the logger on this thread
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbic-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "test.tsl").string();
    RestartLog();
  }
  void TearDown() override {
    log::Logger::Get()->RestartForTesting(log::DefaultLogFilePath(), ProgramName());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Restarts the logger on the test's file with the switches of
  // commandLine, whose first word names the program (default: this one).
  void RestartLog(std::u16string_view commandLine = {}) {
    const std::u16string program = ProgramName();
    log::Logger::Get()->RestartForTesting(path_, commandLine.empty() ? std::u16string_view(program) : commandLine);
  }

  // The records written so far, without the logger's first-call benchmark
  // line; with a tag, only those of that module tag.
  std::vector<log::LogRecord> Records(std::u16string_view tag = {}) {
    log::Logger::Get()->Flush();
    std::ifstream in(path_, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<log::LogRecord> out;
    for (log::LogRecord& r : log::ReadRecords(bytes.data(), bytes.size()).records)
      if (r.tag != u"PerfBenchmark" && (tag.empty() || r.tag == tag)) out.push_back(std::move(r));
    return out;
  }

  static std::u16string ProgramName() {
    const std::string_view name = program_invocation_short_name;
    return std::u16string(name.begin(), name.end());
  }

  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace nimbic::testing
