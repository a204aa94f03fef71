// Decodes .tsl log records (layout in record_format.h) from a byte stream,
// for the `nimbic log` tool and the tests. Every length and offset is checked
// against the record before it is used; nothing outside the input is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nimbic::log {

struct LogRecord {
  std::uint32_t size = 0;
  std::int32_t level = 0;
  std::int32_t line = 0;
  std::uint32_t processId = 0;
  std::uint32_t threadId = 0;
  std::uint32_t tick = 0;
  std::int64_t time = 0;
  std::int64_t counter = 0;
  std::uint32_t session = 0;
  std::uint32_t processStart = 0;
  std::u16string exe;
  std::u16string source;
  std::u16string function;
  std::u16string tag;      // descrambled
  std::u16string message;  // descrambled
  std::vector<std::uint8_t> attachment;
};

enum class ParseStatus {
  kRecord,    // one record decoded; `used` bytes consumed
  kNeedMore,  // the input ends inside a record (or is empty)
  kCorrupt,   // the bytes at the start are not a valid record
};

struct ParseResult {
  ParseStatus status;
  std::size_t used = 0;  // bytes of the record, for kRecord
  const char* error = nullptr;  // what is wrong, for kCorrupt and kNeedMore
};

// Decodes the record at the start of data.
ParseResult ParseRecord(const std::uint8_t* data, std::size_t size, LogRecord& out);

// Decodes a whole file image. Stops at the first truncated or corrupt record
// and does not try to resynchronise: the rest of the input is skipped.
struct ReadResult {
  std::vector<LogRecord> records;
  ParseStatus tail = ParseStatus::kRecord;  // kRecord: the input ended cleanly
  std::size_t tailOffset = 0;               // where the bad tail starts
  const char* error = nullptr;
};
ReadResult ReadRecords(const std::uint8_t* data, std::size_t size);

}  // namespace nimbic::log
