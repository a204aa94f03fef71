// Fuzzes the .tsl record reader: any bytes must decode or be rejected
// without reading outside the input, and every record it accepts must come
// back unchanged when the writer builds it again from the decoded fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "log/record_format.h"
#include "log/record_reader.h"

namespace {

bool SameFields(const nimbic::log::LogRecord& a, const nimbic::log::LogRecord& b) {
  return a.size == b.size && a.level == b.level && a.line == b.line && a.processId == b.processId &&
         a.threadId == b.threadId && a.tick == b.tick && a.time == b.time && a.counter == b.counter &&
         a.session == b.session && a.processStart == b.processStart && a.exe == b.exe && a.source == b.source &&
         a.function == b.function && a.tag == b.tag && a.message == b.message && a.attachment == b.attachment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbic::log;
  const ReadResult result = ReadRecords(data, size);
  std::size_t used = 0;
  for (const LogRecord& record : result.records) {
    // The size depends on these four lengths alone; exe and source do not enter into it.
    if (record.size != RecordSize(record.attachment.size(), record.function.size(), record.tag.size(),
                                  record.message.size()))
      std::abort();
    RecordText text;
    text.exe = record.exe;
    text.source = record.source;
    text.function = record.function;
    text.tag = record.tag;
    text.message = record.message;
    // Only a pointer into the record, which must stay alive until BuildRecord returns.
    text.attachment = record.attachment.data();
    text.attachmentSize = record.attachment.size();
    std::vector<std::uint8_t> rebuilt;
    // The record's original bytes go in as well: level, line, thread, tick, time and counter are
    // set neither in the text nor by the stamp, yet SameFields compares them. This is why used
    // must still point at the current record.
    if (!BuildRecord(data + used, text, rebuilt)) std::abort();
    // Must come before parsing, since SameFields also compares these three values.
    StampRecord(rebuilt, record.processId, record.session, record.processStart);
    LogRecord again;
    const ParseResult parsed = ParseRecord(rebuilt.data(), rebuilt.size(), again);
    if (parsed.status != ParseStatus::kRecord || parsed.used != rebuilt.size() || !SameFields(record, again))
      std::abort();
    used += record.size;
  }
  // A tail of kRecord means the input ended on a record boundary: records of 100 and 120 bytes
  // then need a size of exactly 220. With another status, bytes may be left over.
  if (used > size || (result.tail == ParseStatus::kRecord && used != size)) std::abort();
  return 0;
}
