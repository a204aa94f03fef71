// A fixture, and a capture object for fixtures with a base of their own, that
// send this process's log to an empty folder of the test's own for the length
// of one test and read back what was written meanwhile.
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

// The same, for a fixture that already has a base: Start() in SetUp,
// Stop() in TearDown.
class LogCapture {
 public:
  ~LogCapture() { Stop(); }

  // Returns false when no folder could be made.
  bool Start() {
    if (log::Logger::Get() == nullptr) return false;  // starts the logger on this thread
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbic-log-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    dir_ = pattern;
    path_ = (dir_ / "test.tsl").string();
    Restart();
    return true;
  }
  void Stop() {
    if (dir_.empty()) return;
    log::Logger::Get()->RestartForTesting(log::DefaultLogFilePath(), ProgramName());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }

  // Restarts the logger on the test's file with the switches of
  // commandLine, whose first word names the program (default: this one).
  void Restart(std::u16string_view commandLine = {}) {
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

  const std::filesystem::path& dir() const { return dir_; }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

class LogCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(capture_.Start());
    dir_ = capture_.dir();
    path_ = capture_.path();
  }
  void TearDown() override { capture_.Stop(); }

  void RestartLog(std::u16string_view commandLine = {}) { capture_.Restart(commandLine); }
  std::vector<log::LogRecord> Records(std::u16string_view tag = {}) { return capture_.Records(tag); }
  static std::u16string ProgramName() { return LogCapture::ProgramName(); }

  LogCapture capture_;
  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace nimbic::testing
