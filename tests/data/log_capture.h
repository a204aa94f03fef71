// A fixture that sends this process's log to a file of the test's own for
// the length of one test, and reads back what was written meanwhile.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log/logger.h"
#include "log/record_reader.h"

namespace nimbic::data::testing {

class LogCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = (std::filesystem::temp_directory_path() /
             ("nimbic-" + std::string(test->name()) + "-" + std::to_string(::getpid()) + ".tsl"))
                .string();
    std::filesystem::remove(path_);
    nimbic::log::Logger::Get()->RestartForTest(path_, u"data_tests");
  }
  void TearDown() override {
    nimbic::log::Logger::Get()->RestartForTest(nimbic::log::DefaultLogFilePath(), u"data_tests");
    std::filesystem::remove(path_);
  }
  // The records written so far; with a tag, only those of that module tag.
  std::vector<nimbic::log::LogRecord> Records(std::u16string_view tag = {}) {
    nimbic::log::Logger::Get()->Flush();
    std::vector<std::uint8_t> bytes;
    if (FILE* f = std::fopen(path_.c_str(), "rb")) {
      int c;
      while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
      std::fclose(f);
    }
    std::vector<nimbic::log::LogRecord> out;
    for (auto& r : nimbic::log::ReadRecords(bytes.data(), bytes.size()).records)
      if (tag.empty() || r.tag == tag) out.push_back(std::move(r));
    return out;
  }

 private:
  std::string path_;
};

}  // namespace nimbic::data::testing
