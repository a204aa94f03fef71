/*
 * Converts ZD and ZA documents to JSON text and back. For reading, Read has DocWalker check the
 * records and build a JSON tree, then asks the library's reader about the same bytes and merges
 * the two verdicts; DocToJson prints the tree and CheckDoc drops it. For writing, PrepareJsonText
 * rewrites the text, nlohmann parses it and DocBuilder appends bytes to one vector, filling in
 * lengths and counts afterwards. Both directions share the type names, the path notation and a
 * marker form for lone surrogates, which must be put in before parsing and taken out after
 * dumping.
 */
#include "tools/doc_json.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/guid.h>

#include "data/doc_writer.h"

namespace nimbic::tools {
namespace {

using Json = nlohmann::ordered_json;
using data::kMaxDocDepth;
using data::ReadU16;
using data::ReadU32;
using data::Scramble;

// Indexed by type code, so the order is fixed: "str" stands at 8 and "buftyped" at 16. TypeName
// looks a code up here and ParseType searches the other way, which keeps the two directions in
// step.
constexpr const char* kTypeNames[] = {"none", "bool",      "byte", "char",  "word", "short", "dword",  "int",     "str",
                                      "buf",  "interface", "data", "array", "guid", "int64", "double", "buftyped"};
constexpr BYTE kLastType = ZT_DATA_TYPE_BUFTYPED;
constexpr std::size_t kMaxBagFields = 65518;   // a bag refuses to reserve more
constexpr std::size_t kMaxNameUnits = 0x7FFF;  // the name's byte length is 16-bit
// A bag level takes three brackets (bag, fields, field) and a buftyped value
// one more, so this bounds every JSON form within the document depth limit.
constexpr std::size_t kMaxJsonDepth = 3 * kMaxDocDepth + 1;
// The one bit pattern spelled plain "NaN". Other NaNs are spelled with their bits, so the sign and
// payload survive a round trip.
constexpr std::uint64_t kCanonicalNaN = 0x7FF8000000000000ull;

// A code past the table is given as its decimal number, so a message about an unknown type never
// indexes outside kTypeNames.
std::string TypeName(BYTE type) { return type <= kLastType ? kTypeNames[type] : std::to_string(type); }

// Values of the integer kinds (Bool: its stored 32-bit value).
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
    case ZT_DATA_TYPE_DWORD:
      return {0, UINT32_MAX};
    case ZT_DATA_TYPE_INT64:
      return {INT64_MIN, INT64_MAX};
    default:
      return {INT32_MIN, INT32_MAX};
  }
}

std::string LeftOver(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes") + " left over after the last record";
}

// Builds the paths shown in problems. The top level has an empty path and adds no dot, so nesting
// gives "fields", "fields[2].value" and then "fields[2].value.items[0]".
std::string Join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
std::string Index(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

// ---------------------------------------------------------------------------
// Text. nlohmann's strings are UTF-8, which has no room for lone surrogates.
// Between the text passes below and the UTF-16 conversions, a lone unit u
// travels as U+10FFFF followed by U+E000 + (u - 0xD800), and U+10FFFF itself
// as U+10FFFF twice.

constexpr char32_t kMark = 0x10FFFF;
// The 0x800 surrogates map onto U+E000 to U+E7FF, so 0xD83D travels as U+E03D. Such a character
// without the mark before it is ordinary text.
constexpr char32_t kLoneBase = 0xE000;
// U+10FFFF as raw UTF-8 bytes, for searching text directly.
constexpr char kMarkUtf8[] = "\xF4\x8F\xBF\xBF";
// The same code point as a JSON escape pair, for places where the pass writes escapes.
constexpr char kMarkEscape[] = "\\udbff\\udfff";

// Needs a code point outside the surrogate range: the three-byte branch would encode a surrogate
// without complaint, and nlohmann's dump throws on such bytes. U+20AC, for example, becomes E2 82
// AC.
void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Next code point of valid UTF-8 (as nlohmann hands out) at s[i].
char32_t NextUtf8(const std::string& s, std::size_t& i) {
  // Reads relative to the current i, so i must not change until the whole sequence is decoded.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  char32_t c;
  std::size_t n;
  if (b(0) < 0x80) {
    c = b(0), n = 1;
  } else if (b(0) < 0xE0) {
    c = b(0) & 0x1F, n = 2;
  } else if (b(0) < 0xF0) {
    c = b(0) & 0x0F, n = 3;
  } else {
    c = b(0) & 0x07, n = 4;
  }
  // The size test keeps a cut sequence from reading past the string. i still moves by the full n,
  // so callers must compare it with size() before the next read.
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (b(k) & 0x3F);
  i += n;
  return c;
}

std::string Utf16ToJsonString(const char16_t* u, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = u[i];
    // A high surrogate counts as half of a pair only if a low one follows; the i + 1 < n test lets
    // a high surrogate in last place fall through to the lone case.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      const char32_t cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      // Doubling a real U+10FFFF keeps it apart from the mark that announces a lone unit.
      if (cp == kMark) PutUtf8(out, kMark);
      PutUtf8(out, cp);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      PutUtf8(out, kMark);
      PutUtf8(out, kLoneBase + (c - 0xD800));
    } else {
      PutUtf8(out, c);
    }
  }
  return out;
}

// Inverse of Utf16ToJsonString for strings taken from the parsed JSON. It undoes the marker form
// and splits code points from 0x10000 up into surrogate pairs.
std::u16string JsonStringToUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = NextUtf8(s, i);
    if (c == kMark && i < s.size()) {
      // Looks ahead with a separate index, so i moves past the second character only if it belongs
      // to the mark.
      std::size_t next = i;
      const char32_t d = NextUtf8(s, next);
      if (d >= kLoneBase && d < kLoneBase + 0x800) {
        out += static_cast<char16_t>(0xD800 + (d - kLoneBase));
        i = next;
        continue;
      }
      // Two marks stand for one U+10FFFF. After a mark followed by anything else, the mark itself
      // is kept and the next character is read normally.
      if (d == kMark) i = next;
    }
    // U+1F600 leaves 0xF600 after the subtraction: the top ten bits give D83D and the low ten give
    // DE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Accepts both cases and returns -1 for anything else, so callers must test the sign before using
// the value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The unit of a "\uXXXX" escape at in[i], or -1.
int EscapedUnit(std::string_view in, std::size_t i) {
  // The length test comes first and also covers an i beyond the end, which PrepareJsonText passes
  // when it looks for the second half of a pair.
  if (i + 6 > in.size() || in[i] != '\\' || in[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int h = HexDigit(in[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Input pass: lone surrogate escapes and U+10FFFF into the form above.
// False when brackets nest deeper than kMaxJsonDepth. Anything malformed is
// copied as it is, for the parser to report.
bool PrepareJsonText(std::string_view in, std::string* out) {
  out->reserve(in.size());
  // Counts only brackets outside strings, so "[[[" inside a string value does not use up the
  // limit.
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    // A quote that reaches this point opens or closes a string, because inside a string a
    // backslash is copied together with the character after it.
    if (!inString || c == '"') {
      if (c == '"') {
        inString = !inString;
      } else if (c == '[' || c == '{') {
        if (++depth > kMaxJsonDepth) return false;
      } else if ((c == ']' || c == '}') && depth > 0) {
        // An unmatched closing bracket must not take depth below zero: it is unsigned and would
        // wrap to a huge value, and the next opening bracket would then bring it back to zero.
        --depth;
      }
      *out += c;
      ++i;
      continue;
    }
    // A U+10FFFF written as raw bytes is doubled here; one written as an escape pair is doubled
    // further down.
    if (in.substr(i, 4) == kMarkUtf8) {
      *out += kMarkUtf8;
      *out += kMarkUtf8;
      i += 4;
      continue;
    }
    if (c != '\\') {
      *out += c;
      ++i;
      continue;
    }
    const int u1 = EscapedUnit(in, i);
    if (u1 < 0xD800 || u1 > 0xDFFF) {  // not a surrogate, or another escape
      const std::size_t n = u1 < 0 ? 2 : 6;
      *out += in.substr(i, n);
      i += n;
      continue;
    }
    // Only a high surrogate can start a pair, so a low one that comes first is lone whatever
    // follows it.
    const int u2 = u1 < 0xDC00 ? EscapedUnit(in, i + 6) : -1;
    if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
      if (u1 == 0xDBFF && u2 == 0xDFFF) *out += kMarkEscape;
      *out += in.substr(i, 12);
      i += 12;
      continue;
    }
    char lone[8];
    std::snprintf(lone, sizeof lone, "\\u%04x", static_cast<unsigned>(kLoneBase + (u1 - 0xD800)));
    *out += kMarkEscape;
    *out += lone;
    i += 6;
  }
  return true;
}

// Output pass: the form above back into JSON text.
std::string FinishJsonText(const std::string& dumped) {
  // Works on dumped text because a lone surrogate can be written as a JSON escape but cannot sit
  // in an nlohmann string. The search relies on dump leaving non-ASCII characters as raw UTF-8,
  // its default.
  std::string out;
  out.reserve(dumped.size());
  std::size_t i = 0;
  for (std::size_t at; (at = dumped.find(kMarkUtf8, i)) != std::string::npos;) {
    out.append(dumped, i, at - i);
    i = at + 4;
    // A doubled mark becomes a single U+10FFFF. Otherwise the next character is U+E000 plus an
    // offset, since the strings in the tree come from Utf16ToJsonString or are plain ASCII.
    if (dumped.compare(i, 4, kMarkUtf8) == 0) {
      out += kMarkUtf8;
      i += 4;
      continue;
    }
    std::size_t next = i;
    const char32_t d = NextUtf8(dumped, next);
    char lone[8];
    std::snprintf(lone, sizeof lone, "\\u%04x", static_cast<unsigned>(0xD800 + (d - kLoneBase)));
    out += lone;
    i = next;
  }
  out.append(dumped, i, std::string::npos);
  return out;
}

std::string ToHex(const BYTE* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[p[i] >> 4];
    s[2 * i + 1] = kDigits[p[i] & 0xF];
  }
  return s;
}

std::string HexBytes(const BYTE* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i ? " " : "") + ToHex(p + i, 1);
  return s;
}

Json GuidJson(const BYTE* p) {
  GUID g;
  std::memcpy(&g, p, sizeof g);
  // The braced form has 38 characters, and StringFromGUID2 also needs room for the terminator. The
  // characters are ASCII, so narrowing them one by one loses nothing.
  WCHAR text[39];
  StringFromGUID2(g, text, 39);
  return std::string(text, text + 38);
}

Json DoubleJson(const BYTE* p) {
  double d;
  std::memcpy(&d, p, 8);
  // JSON has no numbers for infinity and NaN, and nlohmann would dump them as null, so they become
  // strings that DocBuilder::Double reads back.
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  if (!std::isnan(d)) return d;
  std::uint64_t bits;
  std::memcpy(&bits, p, 8);
  if (bits == kCanonicalNaN) return "NaN";
  char text[32];
  std::snprintf(text, sizeof text, "NaN(0x%016llx)", static_cast<unsigned long long>(bits));
  return text;
}

// ---------------------------------------------------------------------------
// Reading: the library reader's checks, in its order, with the JSON form
// built on the way. Names and values are unscrambled in copies.

class DocWalker {
 public:
  // base must point to the start of the whole document. Nested documents are addressed as offsets
  // from it, so a problem deep inside is still reported with its position in the input.
  DocWalker(const BYTE* base, DocOptions options) : base_(base), options_(options) {}

  bool ReadTop(std::size_t size, Json* out) {
    // Input without the array magic goes to ReadBag, even if it is not a bag; ReadHeader then
    // produces the message for depth 1.
    if (size >= 2 && base_[0] == 'Z' && base_[1] == 'A') return ReadArray(0, size, "", 1, out);
    return ReadBag(0, size, "", 1, out);
  }

  DocProblem problem;

 private:
  // Returns false so that checks can end with return Fail(...). Callers pass the false up at once,
  // so the first problem found is the one kept.
  bool Fail(HRESULT code, std::size_t at, const std::string& path, std::string what) {
    problem = {code, at, path, std::move(what)};
    return false;
  }
  bool Malformed(std::size_t at, const std::string& path, std::string what) {
    return Fail(ZT_E_MALFORMED_DOCUMENT, at, path, std::move(what));
  }

  // Common to both readers: the size, the magic and the depth bound.
  bool ReadHeader(std::size_t at, std::size_t size, const std::string& path, int depth, char kind) {
    const bool bag = kind == 'D';
    // Both headers have four bytes before the count; a bag's count takes two bytes and an array's
    // four.
    const std::size_t header = bag ? 6 : 8;
    if (size < 4) return Fail(E_FAIL, at, path, "document of " + std::to_string(size) + " bytes is too short");
    const BYTE* p = base_ + at;
    // The magic is tested before the full header length, so five bytes starting with ZD are
    // reported as a bag header with 5 of 6 bytes, not as an unknown document.
    if (p[0] == 'Z' && p[1] == kind) {
      if (size < header)
        return Malformed(at, path,
                         std::string(bag ? "bag" : "array") + " header runs past the end (" + std::to_string(size) +
                             " of " + std::to_string(header) + " bytes)");
      if (depth > kMaxDocDepth)
        return Malformed(at, path, "documents nest deeper than " + std::to_string(kMaxDocDepth) + " levels");
      return true;
    }
    const std::string starts = "starts with " + HexBytes(p, 2);
    if (depth == 1)
      return Malformed(at, path, "not a document (" + starts + "; a bag starts with 5a 44, an array with 5a 41)");
    return Malformed(at, path, (bag ? "not a bag document (" : "not an array document (") + starts + ")");
  }

  bool CheckType(BYTE type, std::size_t at, const std::string& path) {
    // Interface has a code within the table, so it needs its own test before the range test.
    if (type == ZT_DATA_TYPE_INTERFACE) return Malformed(at, path, "interface values (type 10) have no document form");
    if (type == 0 || type > kLastType) return Malformed(at, path, "unknown type code " + std::to_string(type));
    if (options_.sso && (type == ZT_DATA_TYPE_DOUBLE || type == ZT_DATA_TYPE_BUFTYPED))
      return Malformed(
          at, path, "type code " + std::to_string(type) + " (" + TypeName(type) + ") is not known to the SSO reader");
    return true;
  }

  // Walks the records in order, with pos as the next offset and left as the bytes still unread.
  // Each length is tested against left before it is used, and nested documents get exactly their
  // value bytes, so an inner length cannot reach into the outer document.
  bool ReadBag(std::size_t at, std::size_t size, const std::string& path, int depth, Json* out) {
    if (!ReadHeader(at, size, path, depth, 'D')) return false;
    const unsigned n = ReadU16(base_ + at + 4);
    std::size_t left = size - 6;
    std::size_t pos = at + 6;
    Json fields = Json::array();
    std::unordered_map<std::u16string, std::pair<std::size_t, BYTE>> known;  // name -> JSON index, type
    const std::string fieldsPath = Join(path, "fields");
    for (unsigned k = 0; k < n; ++k) {
      const std::string fieldPath = Index(fieldsPath, k);
      const std::size_t record = pos;
      // Seven bytes are the least a record can take: one for the type, two for the name length and
      // four for the value length.
      if (left < 7)
        return Malformed(record, fieldPath,
                         "record header runs past the end (" + std::to_string(left) + " bytes left, 7 needed)");
      const BYTE type = base_[pos];
      const std::size_t nameLength = ReadU16(base_ + pos + 1);
      if (nameLength > left - 7)
        return Malformed(record, fieldPath,
                         "name length " + std::to_string(nameLength) + " runs past the end (" +
                             std::to_string(left - 7) + " bytes left)");
      const std::size_t valueLength = ReadU32(base_ + pos + 3 + nameLength);
      // Subtracting from left avoids the overflow that adding the lengths could cause, and the
      // earlier tests keep the difference from going negative. With 20 bytes left and a 6-byte
      // name, the value may have at most 7.
      if (valueLength > left - 7 - nameLength)
        return Malformed(record, fieldPath,
                         "value length " + std::to_string(valueLength) + " runs past the end (" +
                             std::to_string(left - 7 - nameLength) + " bytes left)");
      // An odd name length is rounded down, so 5 bytes give two units and the last byte is
      // ignored.
      std::u16string name(nameLength / 2, u'\0');
      std::vector<BYTE> nameBytes(base_ + pos + 3, base_ + pos + 3 + nameLength);
      // The name length is also the key, and the writer makes the same call, so one function
      // serves both ways. It must run over all the bytes before the units are copied out.
      Scramble(nameBytes.data(), nameLength, static_cast<std::uint32_t>(nameLength));
      if (!name.empty()) std::memcpy(name.data(), nameBytes.data(), 2 * name.size());
      const std::size_t valueAt = pos + 7 + nameLength;
      // Moves on to the next record now; from here on, problems use record, which still marks the
      // start of this one.
      left -= 7 + nameLength + valueLength;
      pos = valueAt + valueLength;
      // Comes after the length tests, so a record with both a bad length and an unknown type is
      // reported for its length.
      if (!CheckType(type, record, fieldPath)) return false;
      Json value;
      if (!ReadValue(type, record, valueAt, valueLength, true, Join(fieldPath, "value"), depth, &value)) return false;
      // Store: at most kMaxBagFields; a repeated name keeps its place and
      // takes the new value, unless the type differs.
      if (fields.size() >= kMaxBagFields)
        return Fail(E_FAIL, record, fieldPath, "a bag holds at most " + std::to_string(kMaxBagFields) + " fields");
      // The index stored is the place push_back fills next. For a=1, b=2, a=3, all of type int,
      // the third record finds index 0, and the result is a=3, b=2.
      auto [it, added] = known.try_emplace(name, fields.size(), type);
      if (added) {
        fields.push_back(Json{{"name", Utf16ToJsonString(name.data(), name.size())},
                              {"type", TypeName(type)},
                              {"value", std::move(value)}});
      } else if (it->second.second != type) {
        return Fail(E_FAIL, record, fieldPath,
                    "field \"" + Utf16ToJsonString(name.data(), name.size()) + "\" appears again as " + TypeName(type) +
                        " (was " + TypeName(it->second.second) + ")");
      } else {
        fields[it->second.first]["value"] = std::move(value);
      }
    }
    // Bytes remain when the header's count is lower than the number of records present.
    if (left != 0) return Malformed(pos, path, LeftOver(left));
    *out = Json{{"kind", "bag"}, {"fields", std::move(fields)}};
    return true;
  }

  bool ReadArray(std::size_t at, std::size_t size, const std::string& path, int depth, Json* out) {
    if (!ReadHeader(at, size, path, depth, 'A')) return false;
    // The count is not used to reserve memory. A huge one in a short document just fails at the
    // first record that is not there.
    const std::uint32_t n = ReadU32(base_ + at + 4);
    std::size_t left = size - 8;
    std::size_t pos = at + 8;
    // Stays 0 when there are no records, because the header carries no type; the JSON then says
    // "none".
    BYTE elementType = 0;
    Json items = Json::array();
    const std::string itemsPath = Join(path, "items");
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::string itemPath = Index(itemsPath, k);
      const std::size_t record = pos;
      // Array records have no name, so the header is one type byte and four length bytes.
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
      Json value;
      // Runs before the type comparison, so a malformed value is reported even in a record that
      // would be dropped. The index in itemPath counts records, including dropped ones.
      if (!ReadValue(type, record, record + 5, valueLength, false, itemPath, depth, &value)) return false;
      // The first record fixes the element type; records of another type are dropped.
      if (elementType == 0) elementType = type;
      if (type == elementType) items.push_back(std::move(value));
    }
    if (left != 0) return Malformed(pos, path, LeftOver(left));
    *out = Json{{"kind", "array"}, {"type", TypeName(elementType)}, {"items", std::move(items)}};
    return true;
  }

  bool ReadValue(BYTE type, std::size_t record, std::size_t at, std::size_t length, bool inBag, const std::string& path,
                 int depth, Json* out) {
    const BYTE* p = base_ + at;
    const UINT width = data::FixedWidth(type);
    // Only a value that is too short is refused. A longer one passes, and the fixed-width cases
    // use just its leading bytes.
    if (length < width)
      return Malformed(record, path,
                       "value length " + std::to_string(length) + " is too short for " + TypeName(type) + " (" +
                           std::to_string(width) + " bytes)");
    std::int32_t i32 = 0;
    // Copies nothing for narrower types, since their value may have fewer than four bytes.
    std::memcpy(&i32, p, width >= 4 ? 4 : 0);
    switch (type) {
      case ZT_DATA_TYPE_BOOL:
        *out = inBag ? i32 : (i32 != 0 ? 1 : 0);  // an array keeps 0 or 1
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
      // The same four bytes taken as unsigned: all bits set reads as 4294967295 here and as -1 for
      // int.
      case ZT_DATA_TYPE_DWORD:
        *out = static_cast<std::uint32_t>(i32);
        return true;
      case ZT_DATA_TYPE_INT:
        *out = i32;
        return true;
      case ZT_DATA_TYPE_INT64: {
        std::int64_t v;
        std::memcpy(&v, p, 8);
        *out = v;
        return true;
      }
      case ZT_DATA_TYPE_DOUBLE:
        *out = DoubleJson(p);
        return true;
      case ZT_DATA_TYPE_GUID:
        *out = GuidJson(p);
        return true;
      case ZT_DATA_TYPE_DATA:
        // A nested document starts one level deeper, and ReadHeader enforces the limit, which also
        // bounds this recursion.
        return ReadBag(at, length, path, depth + 1, out);
      case ZT_DATA_TYPE_ARRAY:
        return ReadArray(at, length, path, depth + 1, out);
      default:
        break;
    }
    // Scramble works in place, so it gets a copy and the input stays as it was. A buftyped value
    // of six bytes splits into a four-byte subtype and two bytes of hex; one of three bytes has no
    // room for a subtype and goes wholly into hex.
    std::vector<BYTE> bytes(p, p + length);  // Str, Buf, BufTyped
    // Only a bag scrambles these values; in an array the bytes are plain.
    if (inBag) Scramble(bytes.data(), length, static_cast<std::uint32_t>(length));
    if (type == ZT_DATA_TYPE_STR) {
      std::u16string units(length / 2, u'\0');
      if (!units.empty()) std::memcpy(units.data(), bytes.data(), 2 * units.size());
      *out = Utf16ToJsonString(units.data(), units.size());
    } else if (type == ZT_DATA_TYPE_BUF) {
      *out = ToHex(bytes.data(), length);
    } else if (length < 4) {
      *out = Json{{"subtype", nullptr}, {"hex", ToHex(bytes.data(), length)}};
    } else {
      *out = Json{{"subtype", ReadU32(bytes.data())}, {"hex", ToHex(bytes.data() + 4, length - 4)}};
    }
    return true;
  }

  const BYTE* base_;
  DocOptions options_;
};

// The library's own verdict: SetDoc2 of a copy into a new bag or array.
HRESULT LibraryRead(const BYTE* doc, std::size_t size) {
  // SetDoc2 gets a writable pointer, so it is given a copy and the caller's bytes cannot change.
  std::vector<BYTE> copy(doc, doc + size);
  BYTE* p = copy.empty() ? nullptr : copy.data();
  const UINT n = static_cast<UINT>(size);
  // The same choice as in ReadTop, so both readers treat the input as the same kind.
  if (size >= 2 && doc[0] == 'Z' && doc[1] == 'A') {
    ComPtr<IZTArray> array;
    if (!Util::Data::CreateZTArray(&array)) return E_OUTOFMEMORY;
    return array->SetDoc2(n, p);
  }
  ComPtr<IZTData> bag;
  if (!Util::Data::CreateZTData(&bag)) return E_OUTOFMEMORY;
  return bag->SetDoc2(n, p);
}

DocProblem Read(const BYTE* doc, std::size_t size, DocOptions options, Json* out) {
  // SetDoc2 takes the size as a UINT, and a larger one would be cut off by the cast in
  // LibraryRead.
  if (size > std::numeric_limits<UINT>::max()) return {E_FAIL, 0, "", "documents are at most 4 GiB"};
  DocWalker walker(doc, options);
  // The return value is not needed, because a failure is recorded in problem.
  walker.ReadTop(size, out);
  const HRESULT library = LibraryRead(doc, size);
  DocProblem& p = walker.problem;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(library));
  // If the walker finds nothing but the library refuses, the library's code is passed on with
  // offset 0, since it gives no position. If both refuse with different codes, the walker's
  // finding stands and the library's code is added to the text. With the sso option a difference
  // is not noted.
  if (p.ok() && FAILED(library)) {
    p = {library, 0, "", "the library's reader refuses the document"};
  } else if (!p.ok() && library != p.code && !options.sso) {
    p.what += std::string(" (the library's reader answers ") + code + ")";
  }
  return p;
}

// ---------------------------------------------------------------------------
// Writing, with the library writer's rules.

class DocBuilder {
 public:
  // Entry point for the top level and for nested values. expected is null at the top, where either
  // kind will do; WriteValue passes "bag" or "array", so a field of type data cannot hold an
  // array. After a false return, out may hold part of a document and must not be used.
  bool WriteDocument(const Json& j, const std::string& path, int depth, const char* expected) {
    if (!j.is_object())
      return Fail(path, expected ? std::string("expected a ") + expected + " object" : "expected an object");
    const auto kind = j.find("kind");
    if (kind == j.end()) return Fail(path, "missing key \"kind\"");
    const bool bag = *kind == "bag";
    if ((!bag && *kind != "array") || (expected && *kind != expected))
      return Fail(Join(path, "kind"),
                  expected ? std::string("must be \"") + expected + "\"" : "must be \"bag\" or \"array\"");
    if (depth > kMaxDocDepth)
      return Fail(path, "documents nest deeper than " + std::to_string(kMaxDocDepth) + " levels");
    return bag ? WriteBag(j, path, depth) : WriteArray(j, path, depth);
  }

  std::vector<BYTE> out;
  std::string error;

 private:
  bool Fail(const std::string& path, const std::string& what) {
    error = (path.empty() ? "top level" : path) + ": " + what;
    return false;
  }

  // Demands exactly the given keys, so a misspelled one is reported instead of being ignored.
  // Callers depend on success here before they use j["..."], because nlohmann's const operator[]
  // must not be given a missing key.
  bool ExpectKeys(const Json& j, const std::string& path, std::initializer_list<const char*> keys) {
    if (!j.is_object()) return Fail(path, "expected an object");
    for (const auto& item : j.items()) {
      bool allowed = false;
      for (const char* k : keys) allowed = allowed || item.key() == k;
      if (!allowed) return Fail(Join(path, item.key()), "unknown key");
    }
    for (const char* k : keys) {
      if (!j.contains(k)) return Fail(path, std::string("missing key \"") + k + "\"");
    }
    return true;
  }

  bool ParseType(const Json& j, const std::string& path, bool allowNone, BYTE* type) {
    if (j.is_string()) {
      // Starting at 1 makes "none" an unknown name for a field; only an array may have it.
      for (BYTE t = allowNone ? 0 : 1; t <= kLastType; ++t) {
        if (j == kTypeNames[t]) {
          *type = t;
          return true;
        }
      }
    }
    return Fail(path, "unknown type name " + j.dump());
  }

  bool Integer(const Json& v, const std::string& path, BYTE type, std::int64_t min, std::int64_t max,
               std::int64_t* out) {
    // nlohmann keeps non-negative integers as unsigned, so they are compared with max alone; that
    // suffices because no range starts above 0. Negative ones take the next test. For type byte,
    // 300 is reported as out of range, while 1.0 is a floating-point number and is reported as not
    // an integer.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(max)) {
      *out = static_cast<std::int64_t>(v.get<std::uint64_t>());
      return true;
    }
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= min &&
        v.get<std::int64_t>() <= max) {
      *out = v.get<std::int64_t>();
      return true;
    }
    if (!v.is_number_integer()) return Fail(path, "expected an integer for type " + TypeName(type));
    return Fail(path, v.dump() + " is out of range for " + TypeName(type) + " (" + std::to_string(min) + " to " +
                          std::to_string(max) + ")");
  }

  bool Hex(const Json& v, const std::string& path) {
    if (!v.is_string()) return Fail(path, "expected a string of hex digits");
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() % 2) return Fail(path, "odd number of hex digits (" + std::to_string(s.size()) + ")");
    for (std::size_t i = 0; i < s.size(); i += 2) {
      const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
      // Positions count from zero within the string, so "0g" is reported at position 1.
      if (hi < 0 || lo < 0) return Fail(path, "not a hex digit at position " + std::to_string(hi < 0 ? i : i + 1));
      out.push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
  }

  bool Double(const Json& v, const std::string& path) {
    double d;
    // Integers are accepted too, so 1 and 1.0 write the same eight bytes.
    if (v.is_number()) {
      d = v.get<double>();
    } else if (v == "NaN") {
      std::memcpy(&d, &kCanonicalNaN, 8);
    } else if (v == "Infinity" || v == "-Infinity") {
      d = v == "Infinity" ? HUGE_VAL : -HUGE_VAL;
    } else {
      // "NaN(0x" 16 hex digits ")": any other NaN bit pattern.
      const std::string s = v.is_string() ? v.get<std::string>() : "";
      std::uint64_t bits = 0;
      // 23 characters are the 6 of "NaN(0x", 16 digits and the closing bracket.
      bool pattern = s.size() == 23 && s.compare(0, 6, "NaN(0x") == 0 && s[22] == ')';
      for (std::size_t i = 6; pattern && i < 22; ++i) {
        pattern = HexDigit(s[i]) >= 0;
        bits = bits * 16 + static_cast<unsigned>(HexDigit(s[i]));
      }
      if (!pattern)
        return Fail(
            path,
            "expected for type double a number, \"NaN\", \"Infinity\", \"-Infinity\" or \"NaN(0x<16 hex digits>)\"");
      std::memcpy(&d, &bits, 8);
      // Bits that spell a number or an infinity are refused: NaN(0x3ff0000000000000) would be 1.0.
      if (!std::isnan(d)) return Fail(path, v.dump() + " is not a NaN bit pattern");
    }
    const BYTE* p = reinterpret_cast<const BYTE*>(&d);
    out.insert(out.end(), p, p + 8);
    return true;
  }

  bool Guid(const Json& v, const std::string& path) {
    GUID g;
    const std::string s = v.is_string() ? v.get<std::string>() : "";
    // Widening byte by byte is enough, because valid GUID text is ASCII.
    const std::u16string text(s.begin(), s.end());
    if (s.size() != 38 || FAILED(GUIDFromString(text.c_str(), &g)))
      return Fail(path, "expected for type guid text like \"{00112233-4455-6677-8899-AABBCCDDEEFF}\"");
    const BYTE* p = reinterpret_cast<const BYTE*>(&g);
    out.insert(out.end(), p, p + 16);
    return true;
  }

  bool Str(const Json& v, const std::string& path) {
    if (!v.is_string()) return Fail(path, "expected a string for type str");
    const std::u16string units = JsonStringToUtf16(v.get_ref<const std::string&>());
    const BYTE* p = reinterpret_cast<const BYTE*>(units.data());
    // No terminator is written; the length before the value tells where the text ends.
    out.insert(out.end(), p, p + 2 * units.size());
    return true;
  }

  void Put(const void* p, std::size_t n) {
    const BYTE* b = static_cast<const BYTE*>(p);
    out.insert(out.end(), b, b + n);
  }

  // V and the value bytes; scrambled in a bag for Str, Buf and BufTyped.
  bool WriteValue(BYTE type, const Json& v, bool inBag, const std::string& path, int depth) {
    // An index and not a pointer, because out may move in memory as the value is appended. The
    // four bytes stay reserved until the length is known.
    const std::size_t lengthAt = out.size();
    out.resize(lengthAt + 4);
    // Holds integers of each kind as 64 bits. Put copies its first bytes, which are the low ones
    // on a little-endian host, so -2 as short is written as FE FF.
    std::int64_t x = 0;
    bool ok = true;
    switch (type) {
      case ZT_DATA_TYPE_BOOL:
        if (v.is_boolean()) {
          x = v.get<bool>();
          Put(&x, 4);
          break;
        }
        [[fallthrough]];
      case ZT_DATA_TYPE_BYTE:
      case ZT_DATA_TYPE_CHAR:
      case ZT_DATA_TYPE_WORD:
      case ZT_DATA_TYPE_SHORT:
      case ZT_DATA_TYPE_DWORD:
      case ZT_DATA_TYPE_INT:
      case ZT_DATA_TYPE_INT64: {
        const auto [min, max] = IntegerRange(type);
        if (!Integer(v, path, type, min, max, &x)) return false;
        // ReadValue reduces an array's bool to 0 or 1, so another number would not read back as it
        // was written.
        if (type == ZT_DATA_TYPE_BOOL && !inBag && x != 0 && x != 1)
          return Fail(path, "an array stores bool items as 0 or 1");
        Put(&x, data::FixedWidth(type));  // the low bytes
        break;
      }
      case ZT_DATA_TYPE_DOUBLE:
        ok = Double(v, path);
        break;
      case ZT_DATA_TYPE_GUID:
        ok = Guid(v, path);
        break;
      case ZT_DATA_TYPE_STR:
        ok = Str(v, path);
        break;
      case ZT_DATA_TYPE_BUF:
        ok = Hex(v, path);
        break;
      case ZT_DATA_TYPE_BUFTYPED:
        if (!ExpectKeys(v, path, {"subtype", "hex"})) return false;
        if (!v["subtype"].is_null() &&
            !Integer(v["subtype"], Join(path, "subtype"), ZT_DATA_TYPE_DWORD, 0, UINT32_MAX, &x))
          return false;
        if (!v["subtype"].is_null()) Put(&x, 4);
        if (!Hex(v["hex"], Join(path, "hex"))) return false;
        // With four bytes or more, the reader would take the first four as the subtype, so null
        // could not come back.
        if (v["subtype"].is_null() && out.size() - lengthAt - 4 >= 4)
          return Fail(Join(path, "subtype"), "null only for a value shorter than 4 bytes");
        break;
      case ZT_DATA_TYPE_DATA:
        ok = WriteDocument(v, path, depth + 1, "bag");
        break;
      case ZT_DATA_TYPE_ARRAY:
        ok = WriteDocument(v, path, depth + 1, "array");
        break;
    }
    if (!ok) return false;
    const std::size_t n = out.size() - lengthAt - 4;
    if (n > std::numeric_limits<std::uint32_t>::max()) return Fail(path, "value longer than 4 GiB");
    const auto v32 = static_cast<std::uint32_t>(n);
    // Must come after the value is complete. A nested document has by then patched its own lengths
    // in the same way, from the inside out.
    std::memcpy(out.data() + lengthAt, &v32, 4);
    if (inBag && (type == ZT_DATA_TYPE_STR || type == ZT_DATA_TYPE_BUF || type == ZT_DATA_TYPE_BUFTYPED))
      Scramble(out.data() + lengthAt + 4, n, v32);
    return true;
  }

  bool WriteBag(const Json& j, const std::string& path, int depth) {
    if (!ExpectKeys(j, path, {"kind", "fields"})) return false;
    const std::string fieldsPath = Join(path, "fields");
    const Json& fields = j["fields"];
    if (!fields.is_array()) return Fail(fieldsPath, "expected an array");
    // A nested bag begins in the middle of out, so its count must be patched relative to start.
    const std::size_t start = out.size();
    Put("ZD\x01\x01\x00\x00", 6);
    std::size_t count = 0;
    std::unordered_set<std::u16string> seen;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string fieldPath = Index(fieldsPath, i);
      const Json& f = fields[i];
      BYTE type = 0;
      if (!ExpectKeys(f, fieldPath, {"name", "type", "value"}) ||
          !ParseType(f["type"], Join(fieldPath, "type"), false, &type))
        return false;
      if (!f["name"].is_string()) return Fail(Join(fieldPath, "name"), "a field name must be a string");
      const std::u16string name = JsonStringToUtf16(f["name"].get_ref<const std::string&>());
      // The limit of 32767 units makes 65534 bytes, which still fits the 16-bit length.
      if (name.size() > kMaxNameUnits)
        return Fail(Join(fieldPath, "name"), "longer than " + std::to_string(kMaxNameUnits) + " code units");
      // The reader keeps one field per name, so a second one would be lost on reading. The test
      // also covers fields that are left out below.
      if (!seen.insert(name).second) return Fail(Join(fieldPath, "name"), "duplicate field name " + f["name"].dump());
      if (type == ZT_DATA_TYPE_INTERFACE) {
        if (!f["value"].is_null())
          return Fail(Join(fieldPath, "value"), "an interface value has no document form; write null");
        continue;
      }
      const std::size_t record = out.size();
      const auto nameLength = static_cast<std::uint16_t>(2 * name.size());
      out.push_back(type);
      Put(&nameLength, 2);
      Put(name.data(), nameLength);
      Scramble(out.data() + record + 3, nameLength, nameLength);
      if (!WriteValue(type, f["value"], true, Join(fieldPath, "value"), depth)) return false;
      // Like the library's writer, leave out names that begin with '@'.
      if (!name.empty() && name[0] == u'@') {
        // The value has been written by now, so its errors are reported even for a field that is
        // left out. Cutting back to record removes type, name and value together.
        out.resize(record);
        continue;
      }
      if (++count > kMaxBagFields)
        return Fail(fieldsPath, "a bag holds at most " + std::to_string(kMaxBagFields) + " fields");
    }
    // Cannot be cut off, since the loop stops above kMaxBagFields, which is below 65536.
    const auto n16 = static_cast<std::uint16_t>(count);
    std::memcpy(out.data() + start + 4, &n16, 2);
    return true;
  }

  bool WriteArray(const Json& j, const std::string& path, int depth) {
    BYTE type = 0;
    if (!ExpectKeys(j, path, {"kind", "type", "items"}) || !ParseType(j["type"], Join(path, "type"), true, &type))
      return false;
    const std::string itemsPath = Join(path, "items");
    const Json& items = j["items"];
    if (!items.is_array()) return Fail(itemsPath, "expected an array");
    if (type == 0 && !items.empty()) return Fail(itemsPath, "an array of type \"none\" has no items");
    const std::size_t start = out.size();
    // The element type has no place in the header and is repeated in each record. An array of type
    // "word" with no items therefore reads back as type "none".
    Put("ZA\x01\x01\x00\x00\x00\x00", 8);
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (type == ZT_DATA_TYPE_INTERFACE) {
        if (!items[i].is_null()) return Fail(Index(itemsPath, i), "an interface item has no document form; write null");
        // Items of this type are neither written nor counted, so such an array comes out empty.
        continue;
      }
      out.push_back(type);
      if (!WriteValue(type, items[i], false, Index(itemsPath, i), depth)) return false;
      ++count;
    }
    std::memcpy(out.data() + start + 4, &count, 4);
    return true;
  }
};

}  // namespace

std::string DocProblem::Message() const {
  char head[64];
  // Gives, for instance, "0x80004005 at offset 12 (fields[0].value): ..."; the bracketed path is
  // left out when it is empty.
  std::snprintf(head, sizeof head, "0x%08X at offset %zu", static_cast<unsigned>(code), offset);
  return std::string(head) + (path.empty() ? "" : " (" + path + ")") + ": " + what;
}

DocProblem CheckDoc(const BYTE* doc, std::size_t size, DocOptions options) {
  // Builds the tree and drops it, so check and decode cannot disagree about a document.
  Json ignored;
  return Read(doc, size, options, &ignored);
}

DocProblem DocToJson(const BYTE* doc, std::size_t size, std::string* json, DocOptions options) {
  Json out;
  DocProblem p = Read(doc, size, options, &out);
  // On failure *json is left untouched. FinishJsonText has to run after dump, since its result may
  // hold escapes that nlohmann itself would refuse.
  if (p.ok()) *json = FinishJsonText(out.dump(2)) + "\n";
  return p;
}

bool JsonToDoc(std::string_view json, std::vector<BYTE>* doc, std::string* error) {
  std::string text;
  // Runs before the parser, which would refuse lone surrogate escapes. Text that is both too deep
  // and malformed is therefore reported as too deep.
  if (!PrepareJsonText(json, &text)) {
    *error = "JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // nlohmann puts its exception name in square brackets at the start of the message; only the
    // words after it are shown.
    const std::size_t tag = what.find("] ");
    *error = "not JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2));
    return false;
  }
  DocBuilder builder;
  // *doc is assigned only after the whole build succeeds, so a failure leaves the caller's vector
  // as it was.
  if (!builder.WriteDocument(j, "", 1, nullptr)) {
    *error = builder.error;
    return false;
  }
  *doc = std::move(builder.out);
  return true;
}

}  // namespace nimbic::tools
