/*
 * Walks a binary document record by record and builds its JSON form, stopping at the first
 * problem. ReadTop picks the bag or array reader; each checks its header, then bounds every record
 * and passes its value to ReadValue, which calls the readers again for nested documents. Offsets
 * count from base_ at every level, so a nested problem is located in the whole document. A failing
 * step stores problem_ and returns false, and callers must pass that false straight up to keep the
 * first problem.
 */
#include "tools/doc_json/doc_walker.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/doc_writer.h"
#include "tools/doc_json/doc_objects.h"
#include "tools/doc_json/doc_types.h"
#include "tools/doc_json/json_text.h"
#include "tools/doc_json/json_values.h"

namespace nimbic::tools {
namespace {

using data::kMaxDocDepth;
using data::ReadU16;
using data::ReadU32;
using data::Scramble;

std::string LeftOver(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes") + " left over after the last record";
}

std::string Quoted(const std::u16string& name) { return "\"" + Utf16ToJsonString(name.data(), name.size()) + "\""; }

}  // namespace

bool DocWalker::ReadTop(std::size_t size, OrderedJson* out) {
  if (IsArrayDoc(base_, size)) return ReadArray(0, size, "", 1, out);
  return ReadBag(0, size, "", 1, out);
}

// Returns false so that a check can report and leave in one statement.
bool DocWalker::Fail(HRESULT code, std::size_t at, const std::string& path, std::string what) {
  problem_ = {code, at, path, std::move(what)};
  return false;
}

bool DocWalker::Malformed(std::size_t at, const std::string& path, std::string what) {
  return Fail(ZT_E_MALFORMED_DOCUMENT, at, path, std::move(what));
}

// Common to both readers: the size, the magic and the depth bound.
bool DocWalker::ReadHeader(std::size_t at, std::size_t size, const std::string& path, int depth, char kind) {
  const bool bag = kind == 'D';
  const std::size_t header = bag ? 6 : 8;
  // This comes before the first look at the bytes, and answers E_FAIL where the later header
  // checks answer the malformed code.
  if (size < 4) return Fail(E_FAIL, at, path, "document of " + std::to_string(size) + " bytes is too short");
  const BYTE* p = base_ + at;
  if (p[0] == 'Z' && p[1] == kind) {
    if (size < header)
      return Malformed(at, path,
                       std::string(bag ? "bag" : "array") + " header runs past the end (" + std::to_string(size) +
                           " of " + std::to_string(header) + " bytes)");
    // ReadValue adds one to depth per nested document, so this check also bounds the recursion.
    if (depth > kMaxDocDepth)
      return Malformed(at, path, "documents nest deeper than " + std::to_string(kMaxDocDepth) + " levels");
    return true;
  }
  const std::string starts = "starts with " + HexBytes(p, 2);
  // At the top, anything that does not start as an array arrives here as a bag, so the message
  // names both beginnings.
  if (depth == 1)
    return Malformed(at, path, "not a document (" + starts + "; a bag starts with 5a 44, an array with 5a 41)");
  return Malformed(at, path, (bag ? "not a bag document (" : "not an array document (") + starts + ")");
}

bool DocWalker::CheckType(BYTE type, std::size_t at, const std::string& path) {
  if (type == ZT_DATA_TYPE_INTERFACE) return Malformed(at, path, "interface values (type 10) have no document form");
  if (type == 0 || type > kLastType) return Malformed(at, path, "unknown type code " + std::to_string(type));
  if (options_.sso && (type == ZT_DATA_TYPE_DOUBLE || type == ZT_DATA_TYPE_BUFTYPED))
    return Malformed(at, path,
                     "type code " + std::to_string(type) + " (" + TypeName(type) + ") is not known to the SSO reader");
  return true;
}

bool DocWalker::ReadBag(std::size_t at, std::size_t size, const std::string& path, int depth, OrderedJson* out) {
  if (!ReadHeader(at, size, path, depth, 'D')) return false;
  const unsigned n = ReadU16(base_ + at + 4);
  // left and pos move together: left is what remains of this document alone, so a nested record
  // cannot reach into the bytes of its parent.
  std::size_t left = size - 6;
  std::size_t pos = at + 6;
  OrderedJson fields = OrderedJson::array();
  std::unordered_map<std::u16string, std::pair<std::size_t, BYTE>> known;  // name -> JSON index, type
  const std::string fieldsPath = JoinPath(path, "fields");
  const std::size_t maxFields = options_.sso ? kMaxSsoBagFields : kMaxBagFields;
  for (unsigned k = 0; k < n; ++k) {
    // k counts records, not stored fields. After a repeated or skipped field, the index in a
    // message is higher than the position in the JSON.
    const std::string fieldPath = IndexPath(fieldsPath, k);
    const std::size_t record = pos;
    // The fixed part is 7 bytes: type (1), name length (2) and value length (4).
    if (left < 7)
      return Malformed(record, fieldPath,
                       "record header runs past the end (" + std::to_string(left) + " bytes left, 7 needed)");
    const BYTE type = base_[pos];
    const std::size_t nameLength = ReadU16(base_ + pos + 1);
    // Compared by subtraction, which cannot wrap since left is at least 7. With 20 bytes left, 13
    // remain for name and value; a 6-byte name leaves 7 for the value.
    if (nameLength > left - 7)
      return Malformed(record, fieldPath,
                       "name length " + std::to_string(nameLength) + " runs past the end (" +
                           std::to_string(left - 7) + " bytes left)");
    // The value length stands behind the name, so it can be read only after the name is known to
    // fit.
    const std::size_t valueLength = ReadU32(base_ + pos + 3 + nameLength);
    if (valueLength > left - 7 - nameLength)
      return Malformed(record, fieldPath,
                       "value length " + std::to_string(valueLength) + " runs past the end (" +
                           std::to_string(left - 7 - nameLength) + " bytes left)");
    // Scramble works in place, hence the copy. It must run over the full byte length, before an
    // odd last byte is cut off.
    std::vector<BYTE> nameBytes(base_ + pos + 3, base_ + pos + 3 + nameLength);
    Scramble(nameBytes.data(), nameLength, static_cast<std::uint32_t>(nameLength));
    std::u16string name(nameLength / 2, u'\0');  // an odd last byte is ignored
    if (!name.empty()) std::memcpy(name.data(), nameBytes.data(), 2 * name.size());
    const std::size_t valueAt = pos + 7 + nameLength;
    // The cursor moves past the record before the field is judged, so each continue below already
    // stands at the next one.
    left -= 7 + nameLength + valueLength;
    pos = valueAt + valueLength;
    if (!CheckType(type, record, fieldPath)) return false;
    OrderedJson value;
    // The value is read before deciding whether to store it, so a malformed value fails the
    // document even in a field that would be skipped.
    if (!ReadValue(type, record, valueAt, valueLength, true, JoinPath(fieldPath, "value"), depth, &value))
      return false;
    // Store: a full bag refuses every record; a repeated name keeps its
    // place and takes the new value unless the type differs. The SSO reader
    // skips a field it cannot store.
    const auto found = known.find(name);
    const bool full = fields.size() >= maxFields;
    // With "a" as int and then "a" as str, the general reader fails at the second record, while
    // the SSO reader keeps the int and goes on.
    if (full || (found != known.end() && found->second.second != type)) {
      if (options_.sso) continue;
      if (full)
        return Fail(E_FAIL, record, fieldPath, "a bag holds at most " + std::to_string(maxFields) + " fields");
      return Fail(E_FAIL, record, fieldPath,
                  "field " + Quoted(name) + " appears again as " + TypeName(type) + " (was " +
                      TypeName(found->second.second) + ")");
    }
    if (found != known.end()) {
      fields[found->second.first]["value"] = std::move(value);
      continue;
    }
    known.emplace(name, std::make_pair(fields.size(), type));
    fields.push_back(OrderedJson{{"name", Utf16ToJsonString(name.data(), name.size())},
                                 {"type", TypeName(type)},
                                 {"value", std::move(value)}});
  }
  if (left != 0) return Malformed(pos, path, LeftOver(left));
  *out = OrderedJson{{"kind", "bag"}, {"fields", std::move(fields)}};
  return true;
}

bool DocWalker::ReadArray(std::size_t at, std::size_t size, const std::string& path, int depth, OrderedJson* out) {
  if (!ReadHeader(at, size, path, depth, 'A')) return false;
  const std::uint32_t n = ReadU32(base_ + at + 4);
  std::size_t left = size - 8;
  std::size_t pos = at + 8;
  BYTE elementType = 0;
  OrderedJson items = OrderedJson::array();
  const std::string itemsPath = JoinPath(path, "items");
  // A count far beyond the data ends early: each record takes at least 5 bytes from left, and the
  // first that does not fit fails.
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::string itemPath = IndexPath(itemsPath, k);
    const std::size_t record = pos;
    if (left < 5)
      return Malformed(record, itemPath,
                       "record header runs past the end (" + std::to_string(left) + " bytes left, 5 needed)");
    const BYTE type = base_[pos];
    const std::size_t valueLength = ReadU32(base_ + pos + 1);
    left -= 5;
    if (valueLength > left)
      return Malformed(record, itemPath,
                       "value length " + std::to_string(valueLength) + " runs past the end (" + std::to_string(left) +
                           " bytes left)");
    left -= valueLength;
    pos += 5 + valueLength;
    if (!CheckType(type, record, itemPath)) return false;
    OrderedJson value;
    if (!ReadValue(type, record, record + 5, valueLength, false, itemPath, depth, &value)) return false;
    // The first record fixes the element type; records of another type are dropped.
    if (elementType == 0) elementType = type;
    if (type == elementType) items.push_back(std::move(value));
  }
  if (left != 0) return Malformed(pos, path, LeftOver(left));
  *out = OrderedJson{{"kind", "array"}, {"type", TypeName(elementType)}, {"items", std::move(items)}};
  return true;
}

// record is the offset named in problems, at the start of the value itself. inBag matters twice:
// bools keep their stored number, and strings and buffers are scrambled.
bool DocWalker::ReadValue(BYTE type, std::size_t record, std::size_t at, std::size_t length, bool inBag,
                          const std::string& path, int depth, OrderedJson* out) {
  const BYTE* p = base_ + at;
  const UINT width = data::FixedWidth(type);
  // Only a minimum: a longer fixed-width value passes and its extra bytes are ignored.
  if (length < width)
    return Malformed(record, path,
                     "value length " + std::to_string(length) + " is too short for " + TypeName(type) + " (" +
                         std::to_string(width) + " bytes)");
  // Read only when the width check has assured four bytes; a byte or word value may end sooner.
  const std::uint32_t u32 = width >= 4 ? ReadU32(p) : 0;
  switch (type) {
    case ZT_DATA_TYPE_BOOL:
      *out = inBag ? u32 : (u32 != 0 ? 1u : 0u);  // an array keeps 0 or 1
      return true;
    case ZT_DATA_TYPE_BYTE:
      *out = p[0];
      return true;
    case ZT_DATA_TYPE_CHAR:
      *out = static_cast<std::int8_t>(p[0]);
      return true;
    case ZT_DATA_TYPE_WORD:
      *out = ReadU16(p);
      return true;
    case ZT_DATA_TYPE_SHORT:
      *out = static_cast<std::int16_t>(ReadU16(p));
      return true;
    case ZT_DATA_TYPE_DWORD:
      *out = u32;
      return true;
    case ZT_DATA_TYPE_INT:
      *out = static_cast<std::int32_t>(u32);
      return true;
    case ZT_DATA_TYPE_INT64: {
      std::int64_t v;
      // Copied because the value can start at any offset, aligned or not.
      std::memcpy(&v, p, 8);
      *out = v;
      return true;
    }
    case ZT_DATA_TYPE_DOUBLE: {
      bool number = false;
      // Text that is not a plain number, such as "NaN", goes out as a JSON string.
      const std::string text = DoubleValueText(p, &number);
      *out = number ? NumberLiteral(text) : text;
      return true;
    }
    case ZT_DATA_TYPE_GUID:
      *out = GuidText(p);
      return true;
    case ZT_DATA_TYPE_DATA:
      // The nested document gets exactly the value's length, so bytes it does not use are reported
      // as left over.
      return ReadBag(at, length, path, depth + 1, out);
    case ZT_DATA_TYPE_ARRAY:
      return ReadArray(at, length, path, depth + 1, out);
    default:
      break;
  }
  std::vector<BYTE> bytes(p, p + length);  // Str, Buf, BufTyped
  // In a bag the whole value is scrambled, subtype included, so this must come before the subtype
  // is read below.
  if (inBag) Scramble(bytes.data(), length, static_cast<std::uint32_t>(length));
  if (type == ZT_DATA_TYPE_STR) {
    std::u16string units(length / 2, u'\0');  // an odd last byte is dropped
    if (!units.empty()) std::memcpy(units.data(), bytes.data(), 2 * units.size());
    *out = Utf16ToJsonString(units.data(), units.size());
  } else if (type == ZT_DATA_TYPE_BUF) {
    *out = ToHex(bytes.data(), length);
  } else if (length < 4) {
    *out = OrderedJson{{"subtype", nullptr}, {"hex", ToHex(bytes.data(), length)}};
  } else {
    *out = OrderedJson{{"subtype", ReadU32(bytes.data())}, {"hex", ToHex(bytes.data() + 4, length - 4)}};
  }
  return true;
}

}  // namespace nimbic::tools
