// Fuzzes the .tsl record reader: any bytes must decode or be rejected
// without reading outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "log/record_format.h"
#include "log/record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nimbic::log::ReadResult result = nimbic::log::ReadRecords(data, size);
  std::size_t used = 0;
  for (const nimbic::log::LogRecord& record : result.records) {
    // A decoded record re-encodes to the same size.
    if (record.size != nimbic::log::RecordSize(record.attachment.size(), record.function.size(), record.tag.size(),
                                               record.message.size()))
      std::abort();
    used += record.size;
  }
  if (used > size || (result.tail == nimbic::log::ParseStatus::kRecord && used != size)) std::abort();
  return 0;
}
