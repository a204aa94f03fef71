// Shared helpers of the log tests: a fresh log file per test through the
// logger's restart seam, hand-built descriptors, and file decoding.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/log/zt_log.h>

#include "log/logger.h"
#include "log/record_reader.h"
#include "support/log_capture.h"

namespace nimbic::log::testing {

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Decodes a whole file and expects it to end cleanly.
std::vector<LogRecord> ReadLogFile(const std::string& path);
// Records other than the first-call benchmark line.
std::vector<LogRecord> UserRecords(const std::string& path);
std::string Narrow(const std::u16string& text);

ZTLOG_DESCRIPTOR MakeDescriptor(int level, int line = 1, const char16_t* file = u"tests/log/file.cc",
                                const char16_t* function = u"TestFunction");
// Calls ZTLog_DoZTLogVW from this (test) module.
void LogWith(ZTLOG_DESCRIPTOR* desc, const char16_t* tag, const char16_t* format, ...);
void LogLevel(int level, const char16_t* tag, const char16_t* format, ...);

// Each test gets an empty folder and the logger restarted on <dir>/test.tsl.
class LogFileTest : public nimbic::testing::LogCaptureTest {
 protected:
  void Restart(const char16_t* commandLine = u"log_tests") { RestartLog(commandLine); }
  Logger& logger() { return *Logger::Get(); }
};

}  // namespace nimbic::log::testing
