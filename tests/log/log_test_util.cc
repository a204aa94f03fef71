/*
 * Decodes log files and issues log calls for the log tests. A path goes through ReadBytes and the
 * record reader to decoded records, and each such read also checks that the file ends on a whole
 * record. The logging helpers pack their variable arguments into a va_list and pass it to the
 * logger's own entry point, with a descriptor the caller holds or one built for the single call.
 */
#include "log_test_util.h"

#include <fstream>
#include <iterator>

#include "log/log_descriptor.h"

namespace nimbic::log::testing {

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<LogRecord> ReadLogFile(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  ReadResult result = ReadRecords(bytes.data(), bytes.size());
  // A bad tail fails the test without stopping it, so the decoded records are still returned.
  EXPECT_EQ(result.tail, ParseStatus::kRecord) << (result.error ? result.error : "") << " at " << result.tailOffset;
  // The move is spelled out because a member of a local is not moved implicitly on return.
  return std::move(result.records);
}

std::vector<LogRecord> UserRecords(const std::string& path) {
  std::vector<LogRecord> out;
  for (LogRecord& record : ReadLogFile(path))
    if (record.tag != u"PerfBenchmark") out.push_back(std::move(record));
  return out;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

ZTLOG_DESCRIPTOR MakeDescriptor(int level, int line, const char16_t* file, const char16_t* function) {
  return MakeLogDescriptor(level, line, file, function);
}

void LogWith(ZTLOG_DESCRIPTOR* desc, const char16_t* tag, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  ZTLog_DoZTLogVW(desc, tag, format, args);
  va_end(args);
}

void LogLevel(int level, const char16_t* tag, const char16_t* format, ...) {
  ZTLOG_DESCRIPTOR desc = MakeDescriptor(level);
  va_list args;
  va_start(args, format);
  ZTLog_DoZTLogVW(&desc, tag, format, args);
  va_end(args);
}

}  // namespace nimbic::log::testing
