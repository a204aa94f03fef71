/*
 * Translates type codes to the names in the JSON text and back, and gives the bounds of the
 * integer kinds. Both name lookups share one table.
 */
#include "tools/doc_json/doc_types.h"

namespace nimbic::tools {
namespace {

// Indexed by type code, so the order must follow the codes and the last entry must be kLastType:
// entry 7 is "int", entry 16 "buftyped".
constexpr const char* kTypeNames[] = {"none", "bool",      "byte", "char",  "word", "short", "dword",  "int",     "str",
                                      "buf",  "interface", "data", "array", "guid", "int64", "double", "buftyped"};

}  // namespace

std::string TypeName(BYTE type) { return type <= kLastType ? kTypeNames[type] : std::to_string(type); }

// A linear search; *type is written only on a match.
bool TypeFromName(const std::string& name, bool allowNone, BYTE* type) {
  for (BYTE t = allowNone ? 0 : 1; t <= kLastType; ++t) {
    if (name == kTypeNames[t]) {
      *type = t;
      return true;
    }
  }
  return false;
}

std::pair<std::int64_t, std::int64_t> IntegerRange(BYTE type) {
  switch (type) {
    case ZT_DATA_TYPE_BYTE:
      return {0, UINT8_MAX};
    case ZT_DATA_TYPE_CHAR:
      return {INT8_MIN, INT8_MAX};
    case ZT_DATA_TYPE_WORD:
      return {0, UINT16_MAX};
    case ZT_DATA_TYPE_SHORT:
      return {INT16_MIN, INT16_MAX};
    case ZT_DATA_TYPE_BOOL:
    case ZT_DATA_TYPE_DWORD:
      return {0, UINT32_MAX};
    case ZT_DATA_TYPE_INT64:
      return {INT64_MIN, INT64_MAX};
    // Int lands here, but so does any code without a case, so call this for integer kinds only.
    default:
      return {INT32_MIN, INT32_MAX};
  }
}

}  // namespace nimbic::tools
