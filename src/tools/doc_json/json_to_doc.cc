// Writing documents from the JSON form, with the library writer's rules:
// fields named "@..." and interface values are left out, names and the
// values of str, buf and buftyped in a bag are scrambled.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include <nimbic/platform/guid.h>

#include "data/doc_writer.h"
#include "tools/doc_json/doc_json.h"
#include "tools/doc_json/doc_types.h"
#include "tools/doc_json/json_text.h"
#include "tools/doc_json/json_values.h"

namespace nimbic::tools {
namespace {

// Key order does not matter here, and a sorted map keeps parsing an object
// of many keys n log n.
using Json = nlohmann::json;
using data::kMaxDocDepth;
using data::Scramble;

// Turns a parsed JSON tree into document bytes by recursive descent, appending to one buffer.
// Lengths and counts are not known in advance, so they are written as zeros and filled in once the
// content behind them is complete. The first problem stops the whole build.
class DocBuilder {
 public:
  bool WriteDocument(const Json& j, const std::string& path, int depth, const char* expected);

  // Holds a partial document after a failure, so it is to be used only when WriteDocument returned
  // true.
  std::vector<BYTE> out;
  std::string error;

 private:
  // Returns false so that a caller can report and leave in one statement.
  bool Fail(const std::string& path, const std::string& what) {
    error = (path.empty() ? "top level" : path) + ": " + what;
    return false;
  }
  void Put(const void* p, std::size_t n) {
    const BYTE* b = static_cast<const BYTE*>(p);
    out.insert(out.end(), b, b + n);
  }

  bool ExpectKeys(const Json& j, const std::string& path, std::initializer_list<const char*> keys);
  bool ParseType(const Json& j, const std::string& path, bool allowNone, BYTE* type);
  bool Integer(const Json& v, const std::string& path, BYTE type, std::int64_t* out);
  bool Hex(const Json& v, const std::string& path);
  bool Double(const Json& v, const std::string& path);
  bool Guid(const Json& v, const std::string& path);
  bool Str(const Json& v, const std::string& path);
  bool WriteValue(BYTE type, const Json& v, bool inBag, const std::string& path, int depth);
  bool WriteBag(const Json& j, const std::string& path, int depth);
  bool WriteArray(const Json& j, const std::string& path, int depth);
};

// A null expected accepts either kind; a nested value passes the kind its type demands. The
// recursion runs through WriteBag or WriteArray and WriteValue back to here, and the depth test
// bounds it. The top level counts as depth 1, so exactly kMaxDocDepth levels are accepted.
bool DocBuilder::WriteDocument(const Json& j, const std::string& path, int depth, const char* expected) {
  if (!j.is_object())
    return Fail(path, expected ? std::string("expected a ") + expected + " object" : "expected an object");
  const auto kind = j.find("kind");
  if (kind == j.end()) return Fail(path, "missing key \"kind\"");
  // A kind that is not a string compares unequal to both names and is reported like an unknown
  // one.
  const bool bag = *kind == "bag";
  if ((!bag && *kind != "array") || (expected && *kind != expected))
    return Fail(JoinPath(path, "kind"),
                expected ? std::string("must be \"") + expected + "\"" : "must be \"bag\" or \"array\"");
  if (depth > kMaxDocDepth) return Fail(path, "documents nest deeper than " + std::to_string(kMaxDocDepth) + " levels");
  return bag ? WriteBag(j, path, depth) : WriteArray(j, path, depth);
}

// Demands exactly the given keys, so a misspelled key is an error instead of being ignored.
// Callers depend on this check before they index a const object with [], which the library does
// not define for an absent key.
bool DocBuilder::ExpectKeys(const Json& j, const std::string& path, std::initializer_list<const char*> keys) {
  if (!j.is_object()) return Fail(path, "expected an object");
  for (const auto& item : j.items()) {
    bool allowed = false;
    for (const char* k : keys) allowed = allowed || item.key() == k;
    if (!allowed) return Fail(JoinPath(path, item.key()), "unknown key");
  }
  for (const char* k : keys) {
    if (!j.contains(k)) return Fail(path, std::string("missing key \"") + k + "\"");
  }
  return true;
}

bool DocBuilder::ParseType(const Json& j, const std::string& path, bool allowNone, BYTE* type) {
  if (j.is_string() && TypeFromName(j.get_ref<const std::string&>(), allowNone, type)) return true;
  // The dumped text may hold marks from PrepareJsonText; FinishJsonText turns them back, so the
  // message shows the name as it was written.
  return Fail(path, "unknown type name " + FinishJsonText(j.dump()));
}

// Here out is the parameter, which hides the byte buffer of the same name: this method stores a
// number and writes no bytes.
bool DocBuilder::Integer(const Json& v, const std::string& path, BYTE type, std::int64_t* out) {
  const auto [min, max] = IntegerRange(type);
  // The parser keeps non-negative integers as unsigned and negative ones as signed. Testing the
  // unsigned form first, against max as unsigned, keeps values above the int64 range from wrapping
  // into negative ones.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(max)) {
    *out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return true;
  }
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= min &&
      v.get<std::int64_t>() <= max) {
    *out = v.get<std::int64_t>();
    return true;
  }
  // A number with a fraction or an exponent, such as 3.0, is a float to the parser and ends here,
  // even when its value is whole.
  if (!v.is_number_integer()) return Fail(path, "expected an integer for type " + TypeName(type));
  return Fail(path, v.dump() + " is out of range for " + TypeName(type) + " (" + std::to_string(min) + " to " +
                        std::to_string(max) + ")");
}

bool DocBuilder::Hex(const Json& v, const std::string& path) {
  if (!v.is_string()) return Fail(path, "expected a string of hex digits");
  const std::string& s = v.get_ref<const std::string&>();
  // Two digits make a byte, so "5a44" appends 5A 44 and an empty string appends nothing.
  if (s.size() % 2) return Fail(path, "odd number of hex digits (" + std::to_string(s.size()) + ")");
  out.reserve(out.size() + s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return Fail(path, "not a hex digit at position " + std::to_string(hi < 0 ? i : i + 1));
    out.push_back(static_cast<BYTE>(hi * 16 + lo));
  }
  return true;
}

// Accepts any JSON number, so the integer 1 is stored as 1.0. Values that JSON cannot express come
// as text and are handled as bits, which preserves the exact pattern of a NaN.
bool DocBuilder::Double(const Json& v, const std::string& path) {
  std::uint64_t bits;
  if (v.is_number()) {
    const double d = v.get<double>();
    std::memcpy(&bits, &d, 8);
  } else if (!v.is_string() || !DoubleFromName(v.get_ref<const std::string&>(), &bits)) {
    const std::string s = v.is_string() ? v.get<std::string>() : "";
    // The length is 6 characters of prefix, 16 digits and the closing parenthesis. Text of that
    // shape was meant as a bit pattern, so it gets the narrower message.
    if (s.size() == 23 && s.compare(0, 6, "NaN(0x") == 0) return Fail(path, v.dump() + " is not a NaN bit pattern");
    return Fail(path,
                "expected for type double a number, \"NaN\", \"Infinity\", \"-Infinity\" or \"NaN(0x<16 hex digits>)\"");
  }
  Put(&bits, 8);
  return true;
}

bool DocBuilder::Guid(const Json& v, const std::string& path) {
  GUID g;
  const std::string s = v.is_string() ? v.get<std::string>() : "";
  // Widening each byte is enough because valid GUID text is plain ASCII. The 38 characters are 32
  // digits, 4 hyphens and 2 braces; a value that is not a string becomes empty text and fails that
  // length test.
  const std::u16string text(s.begin(), s.end());
  if (s.size() != 38 || FAILED(GUIDFromString(text.c_str(), &g)))
    return Fail(path, "expected for type guid text like \"{00112233-4455-6677-8899-AABBCCDDEEFF}\"");
  Put(&g, 16);
  return true;
}

bool DocBuilder::Str(const Json& v, const std::string& path) {
  if (!v.is_string()) return Fail(path, "expected a string for type str");
  const std::u16string units = JsonStringToUtf16(v.get_ref<const std::string&>());
  // The size is in bytes, two for each UTF-16 unit, and no terminator is added.
  Put(units.data(), 2 * units.size());
  return true;
}

// V and the value bytes; scrambled in a bag for Str, Buf and BufTyped.
bool DocBuilder::WriteValue(BYTE type, const Json& v, bool inBag, const std::string& path, int depth) {
  // An offset, not a pointer, since appending the value may move the buffer. The 4 bytes reserved
  // here receive the length at the end.
  const std::size_t lengthAt = out.size();
  out.resize(lengthAt + 4);
  std::int64_t x = 0;
  bool ok = true;
  switch (type) {
    case ZT_DATA_TYPE_BOOL:
      if (v.is_boolean()) {
        x = v.get<bool>();
        Put(&x, 4);
        break;
      }
      // A bool may also be given as a number, which lets a bag keep a value other than 0 and 1.
      [[fallthrough]];
    case ZT_DATA_TYPE_BYTE:
    case ZT_DATA_TYPE_CHAR:
    case ZT_DATA_TYPE_WORD:
    case ZT_DATA_TYPE_SHORT:
    case ZT_DATA_TYPE_DWORD:
    case ZT_DATA_TYPE_INT:
    case ZT_DATA_TYPE_INT64:
      if (!Integer(v, path, type, &x)) return false;
      if (type == ZT_DATA_TYPE_BOOL && !inBag && x != 0 && x != 1)
        return Fail(path, "an array stores bool items as 0 or 1");
      // Copying from the start of x takes its low bytes on a little-endian machine: at a width of
      // 2, -2 is written as FE FF.
      Put(&x, data::FixedWidth(type));  // the low bytes
      break;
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
    case ZT_DATA_TYPE_BUFTYPED: {
      if (!ExpectKeys(v, path, {"subtype", "hex"})) return false;
      const Json& subtype = v["subtype"];
      // The subtype forms the first 4 value bytes: subtype 1 with hex "aabb" gives 01 00 00 00 AA
      // BB, a length of 6. Null stands for a value too short to hold a subtype, so 3 bytes of hex
      // pass below and 4 are refused.
      if (!subtype.is_null()) {
        if (!Integer(subtype, JoinPath(path, "subtype"), ZT_DATA_TYPE_DWORD, &x)) return false;
        Put(&x, 4);
      }
      if (!Hex(v["hex"], JoinPath(path, "hex"))) return false;
      if (subtype.is_null() && out.size() - lengthAt - 4 >= 4)
        return Fail(JoinPath(path, "subtype"), "null only for a value shorter than 4 bytes");
      break;
    }
    case ZT_DATA_TYPE_DATA:
      // The nested document goes straight into the same buffer, header included, and the length
      // filled in below covers all of it.
      ok = WriteDocument(v, path, depth + 1, "bag");
      break;
    case ZT_DATA_TYPE_ARRAY:
      ok = WriteDocument(v, path, depth + 1, "array");
      break;
  }
  if (!ok) return false;
  // Counts only the value, without the 4 length bytes themselves.
  const std::size_t n = out.size() - lengthAt - 4;
  if (n > std::numeric_limits<std::uint32_t>::max()) return Fail(path, "value longer than 4 GiB");
  const auto v32 = static_cast<std::uint32_t>(n);
  std::memcpy(out.data() + lengthAt, &v32, 4);
  // Scrambling has to wait until here because it takes the finished length. Nested documents are
  // not scrambled as a whole; the fields of an inner bag were already treated when they were
  // written.
  if (inBag && (type == ZT_DATA_TYPE_STR || type == ZT_DATA_TYPE_BUF || type == ZT_DATA_TYPE_BUFTYPED))
    Scramble(out.data() + lengthAt + 4, n, v32);
  return true;
}

bool DocBuilder::WriteBag(const Json& j, const std::string& path, int depth) {
  if (!ExpectKeys(j, path, {"kind", "fields"})) return false;
  const std::string fieldsPath = JoinPath(path, "fields");
  const Json& fields = j["fields"];
  if (!fields.is_array()) return Fail(fieldsPath, "expected an array");
  const std::size_t start = out.size();
  // The size is passed explicitly because the header contains zero bytes. The last two are the
  // field count, filled in at the end.
  Put("ZD\x01\x01\x00\x00", 6);
  std::size_t count = 0;
  // Compares decoded UTF-16 names and includes fields that are later left out, so a duplicate is
  // refused even if it would not reach the output.
  std::unordered_set<std::u16string> seen;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string fieldPath = IndexPath(fieldsPath, i);
    const Json& f = fields[i];
    BYTE type = 0;
    if (!ExpectKeys(f, fieldPath, {"name", "type", "value"}) ||
        !ParseType(f["type"], JoinPath(fieldPath, "type"), false, &type))
      return false;
    if (!f["name"].is_string()) return Fail(JoinPath(fieldPath, "name"), "a field name must be a string");
    const std::u16string name = JsonStringToUtf16(f["name"].get_ref<const std::string&>());
    if (name.size() > kMaxNameUnits)
      return Fail(JoinPath(fieldPath, "name"), "longer than " + std::to_string(kMaxNameUnits) + " code units");
    if (!seen.insert(name).second)
      return Fail(JoinPath(fieldPath, "name"),
                  "duplicate field name " + FinishJsonText(f["name"].dump()));
    // The name and type have been checked by now, so a field that is dropped must still be well
    // formed.
    if (type == ZT_DATA_TYPE_INTERFACE) {
      if (!f["value"].is_null())
        return Fail(JoinPath(fieldPath, "value"), "an interface value has no document form; write null");
      continue;
    }
    const std::size_t record = out.size();
    // The length is in bytes, so the name "ab" gives 4. The limit on name units above has to keep
    // this product within 16 bits.
    const auto nameLength = static_cast<std::uint16_t>(2 * name.size());
    out.push_back(type);
    Put(&nameLength, 2);
    Put(name.data(), nameLength);
    // The name starts 3 bytes into the record, after the type byte and the 2 length bytes, which
    // stay readable.
    Scramble(out.data() + record + 3, nameLength, nameLength);
    if (!WriteValue(type, f["value"], true, JoinPath(fieldPath, "value"), depth)) return false;
    // Like the library's writer, leave out names that begin with '@'.
    if (!name.empty() && name[0] == u'@') {
      // The record was written in full first, so that a bad value is reported even in a field that
      // is dropped; cutting the buffer back removes it.
      out.resize(record);
      continue;
    }
    // Counted after the fields that are left out, so those don't use up the limit.
    if (++count > kMaxBagFields)
      return Fail(fieldsPath, "a bag holds at most " + std::to_string(kMaxBagFields) + " fields");
  }
  const auto n16 = static_cast<std::uint16_t>(count);
  std::memcpy(out.data() + start + 4, &n16, 2);
  return true;
}

// The type is not part of the array header but is repeated before each item. An empty array
// therefore writes the same 8 bytes whatever its type.
bool DocBuilder::WriteArray(const Json& j, const std::string& path, int depth) {
  BYTE type = 0;
  if (!ExpectKeys(j, path, {"kind", "type", "items"}) || !ParseType(j["type"], JoinPath(path, "type"), true, &type))
    return false;
  const std::string itemsPath = JoinPath(path, "items");
  const Json& items = j["items"];
  if (!items.is_array()) return Fail(itemsPath, "expected an array");
  if (type == 0 && !items.empty()) return Fail(itemsPath, "an array of type \"none\" has no items");
  const std::size_t start = out.size();
  Put("ZA\x01\x01\x00\x00\x00\x00", 8);
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Null items are checked but neither written nor counted, so an array of interfaces comes out
    // empty.
    if (type == ZT_DATA_TYPE_INTERFACE) {
      if (!items[i].is_null()) return Fail(IndexPath(itemsPath, i), "an interface item has no document form; write null");
      continue;
    }
    out.push_back(type);
    if (!WriteValue(type, items[i], false, IndexPath(itemsPath, i), depth)) return false;
    ++count;
  }
  // Fills the 4 count bytes that follow the first 4 header bytes.
  std::memcpy(out.data() + start + 4, &count, 4);
  return true;
}

}  // namespace

// Leaves *doc untouched on failure and sets *error. The nesting limit is applied to the raw text,
// before the parser and the recursive builder see it.
bool JsonToDoc(std::string_view json, std::vector<BYTE>* doc, std::string* error) {
  std::string text;
  if (!PrepareJsonText(json, kMaxJsonDepth, &text)) {
    *error = "JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // The library's messages start with a bracketed exception tag; only the text after it is
    // useful to the user.
    const std::size_t tag = what.find("] ");
    *error = "not JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2));
    return false;
  }
  DocBuilder builder;
  if (!builder.WriteDocument(j, "", 1, nullptr)) {
    *error = builder.error;
    return false;
  }
  *doc = std::move(builder.out);
  return true;
}

}  // namespace nimbic::tools
