// The binary log record: the unit the logger appends to .tsl files and sends
// to a viewer, and that the reader decodes. Writer and reader share this file
// so the layout and the scramble table exist in one place only.
//
// Record layout (little-endian, total size a multiple of 4, at most 0xFFFF):
//
//   offset  width  content
//   0       4      record size (low 16 bits; upper 16 bits zero)
//   4       4      level, signed
//   8       4      source line
//   12      4      process id
//   16      4      thread id
//   20      4      tick count (ms)
//   24      4      attachment length n
//   28      4      reserved, zero
//   32      8      wall-clock seconds since 1970 UTC, signed
//   40      8      performance counter (level >= 4 only, else zero)
//   48      4      session number
//   52      4      process start time as a tick value
//   56      2      offset of the function name (= 168)
//   58      2      offset of the module tag
//   60      2      offset of the message
//   62      2      offset of the attachment
//   64      40     executable module file name, UTF-16, <= 19 units + NUL
//   104     64     source file name, UTF-16, <= 31 units + NUL
//   168     ...    function name, UTF-16 + NUL, plain
//   ...     ...    module tag, UTF-16 + NUL, scrambled
//   ...     ...    message, UTF-16 + NUL, scrambled
//   ...     n      attachment bytes
//
// Scrambled text: unit i (terminator included) is XORed with kScramble[i % 64].
// Total size = 168 + ((n + 2 * (function + tag + message lengths) + 9) & ~3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbic::log {

inline constexpr std::size_t kRecordHeaderSize = 48;  // copied from the descriptor
inline constexpr std::size_t kRecordFixedSize = 168;
inline constexpr std::size_t kExeNameOffset = 64;
inline constexpr std::size_t kExeNameUnits = 20;     // 19 + terminator
inline constexpr std::size_t kSourceNameOffset = 104;
inline constexpr std::size_t kSourceNameUnits = 32;  // 31 + terminator
inline constexpr std::size_t kMaxRecordSize = 0xFFFC;

inline constexpr std::size_t kScrambleSize = 64;
extern const std::uint16_t kScramble[kScrambleSize];

// XORs units in place with the scramble table from index 0 (its own inverse).
void Scramble(char16_t* units, std::size_t count);

// Size of a record with the given text lengths (units, no terminators).
constexpr std::size_t RecordSize(std::size_t attachment, std::size_t function, std::size_t tag,
                                 std::size_t message) {
  return kRecordFixedSize + ((attachment + 2 * (function + tag + message) + 9) & ~std::size_t{3});
}

// What goes into a record besides the 48 descriptor bytes.
struct RecordText {
  std::u16string_view exe;       // cut to 19 units
  std::u16string_view source;    // directory already removed; cut to 31 units
  std::u16string_view function;
  std::u16string_view tag;       // already trimmed
  std::u16string_view message;   // already trimmed
  const void* attachment = nullptr;
  std::size_t attachmentSize = 0;
};

// Builds a record from the first 48 descriptor bytes and the texts; writes
// the size word and the four offsets. Session and start time stay zero.
// A message too long for kMaxRecordSize is cut to fit; returns false (out
// untouched) when the record does not fit even with an empty message.
bool BuildRecord(const void* header48, const RecordText& text, std::vector<std::uint8_t>& out);

// Stamps process id, session number and process start time into a record.
void StampRecord(std::vector<std::uint8_t>& record, std::uint32_t processId, std::uint32_t session,
                 std::uint32_t processStart);

// Little-endian accessors shared by writer and reader.
inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint64_t LoadU64(const std::uint8_t* p) {
  return std::uint64_t{LoadU32(p)} | std::uint64_t{LoadU32(p + 4)} << 32;
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void StoreU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace nimbic::log
