/*
 * Serialises log records into one flat byte vector and holds the table that hides the tag and
 * message texts. BuildRecord fixes the size first, then PutText lays the three variable texts end
 * to end, and each offset is read off the moving write pointer. StampRecord works on a finished
 * record, replacing its process id and filling the session and start time that BuildRecord leaves
 * zero.
 */
#include "log/record_format.h"

#include <cstring>

namespace nimbic::log {

const std::uint16_t kScramble[kScrambleSize] = {
    0x3477, 0xE03F, 0x2C08, 0x446D, 0x0AEA, 0xAAF3, 0x5D1E, 0x56A3,
    0xE3EE, 0xF8D3, 0x6805, 0xA08A, 0x4525, 0xDC00, 0x9C07, 0xABBD,
    0x403B, 0x2382, 0x83E4, 0x1EED, 0xB1AD, 0xD698, 0x4658, 0x6163,
    0x4F91, 0x0C0C, 0xF576, 0x8768, 0x0EED, 0xE2B7, 0x6883, 0xEDFA,
    0x1E01, 0x6504, 0x15CF, 0x2CE5, 0x6C41, 0xB7C8, 0xE3A6, 0xB15F,
    0xFD36, 0x545B, 0x5165, 0xD8AF, 0xA854, 0xB4A3, 0x7BE1, 0x5882,
    0x0B0E, 0x9FF3, 0x6F1B, 0x9B8B, 0xD207, 0xAB46, 0x4A78, 0x55CE,
    0x8C86, 0x3C7D, 0x57CC, 0x65AD, 0xF165, 0x87EE, 0xC6A9, 0xFAF1,
};

// The table index restarts at 0 on each call, so a text has to be passed from its first unit; a
// text split over two calls would come out wrong.
void Scramble(char16_t* units, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) units[i] ^= kScramble[i % kScrambleSize];
}

namespace {

// Writes text plus a terminator as little-endian units; scrambles if asked.
std::uint8_t* PutText(std::uint8_t* p, std::u16string_view text, bool scramble) {
  // The extra round at i == size writes the terminator, so a two-unit text takes 6 bytes.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    std::uint16_t unit = i < text.size() ? text[i] : 0;
    if (scramble) unit ^= kScramble[i % kScrambleSize];
    StoreU16(p, unit);
    p += 2;
  }
  return p;
}

// Writes no padding: the rest of the field must already be zero.
void PutFixedName(std::uint8_t* p, std::u16string_view name, std::size_t units) {
  PutText(p, name.substr(0, units - 1), false);
}

}  // namespace

bool BuildRecord(const void* header48, const RecordText& text, std::vector<std::uint8_t>& out) {
  std::u16string_view message = text.message;
  std::size_t size = RecordSize(text.attachmentSize, text.function.size(), text.tag.size(), message.size());
  // Only the message gives way. With function 10, tag 5 and no attachment, the empty size is 168 +
  // 36 = 204, leaving (65532 - 204) / 2 = 32664 message units, which gives exactly 65532.
  if (size > kMaxRecordSize) {
    std::size_t empty = RecordSize(text.attachmentSize, text.function.size(), text.tag.size(), 0);
    if (empty > kMaxRecordSize) return false;
    message = message.substr(0, (kMaxRecordSize - empty) / 2);
    size = RecordSize(text.attachmentSize, text.function.size(), text.tag.size(), message.size());
  }

  std::vector<std::uint8_t> record(size, 0);
  std::uint8_t* base = record.data();
  // The descriptor copy goes first because the size, attachment length and reserved word below
  // overwrite parts of it.
  std::memcpy(base, header48, kRecordHeaderSize);
  StoreU32(base, static_cast<std::uint32_t>(size));
  StoreU32(base + 24, static_cast<std::uint32_t>(text.attachmentSize));
  std::memset(base + 28, 0, 4);
  PutFixedName(base + kExeNameOffset, text.exe, kExeNameUnits);
  PutFixedName(base + kSourceNameOffset, text.source, kSourceNameUnits);

  std::uint8_t* p = base + kRecordFixedSize;
  p = PutText(p, text.function, false);
  const std::size_t tagOffset = p - base;
  p = PutText(p, text.tag, true);
  const std::size_t messageOffset = p - base;
  p = PutText(p, message, true);
  const std::size_t attachmentOffset = p - base;
  if (text.attachmentSize) std::memcpy(p, text.attachment, text.attachmentSize);

  // The size cap keeps each of these offsets within 16 bits.
  StoreU16(base + 56, static_cast<std::uint16_t>(kRecordFixedSize));
  StoreU16(base + 58, static_cast<std::uint16_t>(tagOffset));
  StoreU16(base + 60, static_cast<std::uint16_t>(messageOffset));
  StoreU16(base + 62, static_cast<std::uint16_t>(attachmentOffset));
  out = std::move(record);
  return true;
}

void StampRecord(std::vector<std::uint8_t>& record, std::uint32_t processId, std::uint32_t session,
                 std::uint32_t processStart) {
  if (record.size() < kRecordFixedSize) return;
  StoreU32(record.data() + 12, processId);
  StoreU32(record.data() + 48, session);
  StoreU32(record.data() + 52, processStart);
}

}  // namespace nimbic::log
