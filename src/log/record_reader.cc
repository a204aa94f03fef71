/*
 * Decodes a byte buffer into LogRecord values. ReadRecords walks the buffer and ParseRecord
 * decodes the record at its front, reporting how many bytes to step over. ParseRecord does its
 * checks in a fixed order, size, offsets, terminators, then the exact total, because each one
 * keeps the reads of the next inside the record. Fields are copied only after the checks have
 * passed.
 */
#include "log/record_reader.h"

#include "log/record_format.h"

namespace nimbic::log {
namespace {

// Reads a NUL-terminated text of units in [begin, end); the terminator must
// lie inside. Returns the number of units without the terminator, or -1.
long TextLength(const std::uint8_t* rec, std::size_t begin, std::size_t end, bool scrambled) {
  // Needs two whole bytes per unit, so an odd byte before end is not read. The index i counts from
  // the start of the text, matching the key position the writer used.
  for (std::size_t at = begin, i = 0; at + 2 <= end; at += 2, ++i) {
    std::uint16_t unit = LoadU16(rec + at);
    if (scrambled) unit ^= kScramble[i % kScrambleSize];
    if (unit == 0) return static_cast<long>(i);
  }
  return -1;
}

std::u16string Text(const std::uint8_t* rec, std::size_t begin, std::size_t units, bool scrambled) {
  std::u16string out(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(LoadU16(rec + begin + 2 * i));
  if (scrambled) Scramble(out.data(), out.size());
  return out;
}

// A fixed-size name field: up to the first NUL; the last unit must be NUL.
bool FixedName(const std::uint8_t* rec, std::size_t offset, std::size_t units, std::u16string& out) {
  // A NUL anywhere in the field is enough, and units behind it are ignored. Twenty nonzero units
  // in the executable name give -1 and fail.
  long n = TextLength(rec, offset, offset + 2 * units, false);
  if (n < 0) return false;
  out = Text(rec, offset, static_cast<std::size_t>(n), false);
  return true;
}

ParseResult Corrupt(const char* why) { return {ParseStatus::kCorrupt, 0, why}; }

}  // namespace

ParseResult ParseRecord(const std::uint8_t* data, std::size_t size, LogRecord& out) {
  if (size < 4) return {ParseStatus::kNeedMore, 0, "truncated record size"};
  const std::uint32_t word = LoadU32(data);
  if (word >> 16) return Corrupt("record size has nonzero upper bits");
  // The lower bound is what allows the fixed offsets below to be read without further checks.
  // Testing it before the available length reports a bad size at once instead of asking for more
  // input.
  if (word < kRecordFixedSize || word % 4) return Corrupt("record size is not a valid size");
  if (size < word) return {ParseStatus::kNeedMore, 0, "truncated record"};

  const std::uint8_t* rec = data;
  const std::size_t recSize = word;
  const std::uint32_t attachmentSize = LoadU32(rec + 24);
  const std::size_t fnOff = LoadU16(rec + 56), tagOff = LoadU16(rec + 58);
  const std::size_t msgOff = LoadU16(rec + 60), attOff = LoadU16(rec + 62);
  if (fnOff != kRecordFixedSize) return Corrupt("function name offset is not 168");
  if (!(fnOff < tagOff && tagOff < msgOff && msgOff < attOff && attOff <= recSize))
    return Corrupt("text offsets out of order or outside the record");
  // The check above guarantees attOff <= recSize, so this subtraction cannot wrap.
  if (attachmentSize > recSize - attOff) return Corrupt("attachment passes the end of the record");

  LogRecord r;
  if (!FixedName(rec, kExeNameOffset, kExeNameUnits, r.exe)) return Corrupt("executable name not terminated");
  if (!FixedName(rec, kSourceNameOffset, kSourceNameUnits, r.source)) return Corrupt("source name not terminated");

  const long fn = TextLength(rec, fnOff, tagOff, false);
  const long tag = TextLength(rec, tagOff, msgOff, true);
  const long msg = TextLength(rec, msgOff, attOff, true);
  if (fn < 0 || tag < 0 || msg < 0) return Corrupt("text field not terminated inside its range");
  // Each text must end right where the next begins: a function of 3 units needs a tag offset of
  // 168 + 2 * 4 = 176. A NUL inside a text shortens its measured length and fails here.
  if (tagOff != fnOff + 2 * (fn + 1) || msgOff != tagOff + 2 * (tag + 1) || attOff != msgOff + 2 * (msg + 1))
    return Corrupt("text offsets do not match the text lengths");
  if (recSize != RecordSize(attachmentSize, fn, tag, msg)) return Corrupt("record size does not match its contents");
  if (LoadU32(rec + 28) != 0) return Corrupt("reserved word is not zero");

  r.size = word;
  r.level = static_cast<std::int32_t>(LoadU32(rec + 4));
  r.line = static_cast<std::int32_t>(LoadU32(rec + 8));
  r.processId = LoadU32(rec + 12);
  r.threadId = LoadU32(rec + 16);
  r.tick = LoadU32(rec + 20);
  r.time = static_cast<std::int64_t>(LoadU64(rec + 32));
  r.counter = static_cast<std::int64_t>(LoadU64(rec + 40));
  r.session = LoadU32(rec + 48);
  r.processStart = LoadU32(rec + 52);
  r.function = Text(rec, fnOff, fn, false);
  r.tag = Text(rec, tagOff, tag, true);
  r.message = Text(rec, msgOff, msg, true);
  r.attachment.assign(rec + attOff, rec + attOff + attachmentSize);
  // Assigned last, so out is unchanged when the record is rejected.
  out = std::move(r);
  return {ParseStatus::kRecord, recSize, nullptr};
}

ReadResult ReadRecords(const std::uint8_t* data, std::size_t size) {
  ReadResult result;
  std::size_t at = 0;
  // Empty input skips the loop and keeps the default tail, a clean end. A decoded record uses at
  // least 168 bytes, so the loop always advances.
  while (at < size) {
    LogRecord record;
    ParseResult parsed = ParseRecord(data + at, size - at, record);
    if (parsed.status != ParseStatus::kRecord) {
      result.tail = parsed.status;
      result.tailOffset = at;
      result.error = parsed.error;
      break;
    }
    result.records.push_back(std::move(record));
    at += parsed.used;
  }
  return result;
}

}  // namespace nimbic::log
