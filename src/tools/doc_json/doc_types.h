// Type names and value ranges shared by the document reader and writer of
// the JSON form: "none" (0) to "buftyped" (16), and the nesting bound of the
// JSON text that matches the documents' own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <nimbic/data/data_types.h>

#include "data/doc_writer.h"

namespace nimbic::tools {

constexpr BYTE kLastType = ZT_DATA_TYPE_BUFTYPED;
constexpr std::size_t kMaxBagFields = 65518;     // a bag refuses to reserve more
constexpr std::size_t kMaxSsoBagFields = 8160;   // 255 blocks of 32 slots
constexpr std::size_t kMaxNameUnits = 0x7FFF;    // the name's byte length is 16-bit
// A bag level takes three brackets (bag, fields, field) and a buftyped value
// one more, so this bounds every JSON form within the document depth limit.
constexpr std::size_t kMaxJsonDepth = 3 * data::kMaxDocDepth + 1;

// "int" for 7; the decimal code for codes past 16.
std::string TypeName(BYTE type);
// The code of a type name (0 "none" only when allowNone); false if unknown.
bool TypeFromName(const std::string& name, bool allowNone, BYTE* type);
// Values of the integer kinds; Bool is its stored 32-bit value, unsigned.
std::pair<std::int64_t, std::int64_t> IntegerRange(BYTE type);

// JSON paths in messages: "fields[3].value.items[0]".
inline std::string JoinPath(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}
inline std::string IndexPath(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

}  // namespace nimbic::tools
