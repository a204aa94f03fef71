/*
 * Converts digits, bytes, GUIDs and doubles to and from the text used in the JSON form.
 * DoubleValueText and DoubleFromName share the spellings for NaN and the infinities, so a new
 * spelling needs a change in both. The functions keep no state.
 */
#include "tools/doc_json/json_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <nimbic/platform/guid.h>

namespace nimbic::tools {
namespace {

constexpr std::uint64_t kCanonicalNaN = 0x7FF8000000000000ull;
// All exponent bits set and no fraction bits; with the sign cleared, any larger pattern is a NaN.
constexpr std::uint64_t kInfinity = 0x7FF0000000000000ull;
constexpr std::uint64_t kSign = 0x8000000000000000ull;

}  // namespace

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

std::string GuidText(const BYTE* p) {
  GUID g;
  std::memcpy(&g, p, sizeof g);
  // 38 characters and the terminator, which the returned string leaves out.
  WCHAR text[39];
  StringFromGUID2(g, text, 39);
  return std::string(text, text + 38);
}

std::string DoubleValueText(const BYTE* p, bool* isNumber) {
  double d;
  std::uint64_t bits;
  std::memcpy(&d, p, 8);
  std::memcpy(&bits, p, 8);
  *isNumber = std::isfinite(d);
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  if (std::isnan(d)) {
    // Only this pattern gets the short name; other NaNs, including negative ones, spell out their
    // bits so that none are lost.
    if (bits == kCanonicalNaN) return "NaN";
    char text[32];
    std::snprintf(text, sizeof text, "NaN(0x%016llx)", static_cast<unsigned long long>(bits));
    return text;
  }
  char text[40];
  // Without a precision, to_chars gives the shortest text that reads back exactly: 1.0 comes out
  // as "1" and gains ".0" below, while "1e+22" stays as it is.
  const auto end = std::to_chars(text, text + sizeof text, d).ptr;
  std::string s(text, end);
  // "1" and "-0" would read back as integers: keep them doubles.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

bool DoubleFromName(const std::string& s, std::uint64_t* bits) {
  if (s == "NaN") {
    *bits = kCanonicalNaN;
    return true;
  }
  if (s == "Infinity" || s == "-Infinity") {
    *bits = s[0] == '-' ? kInfinity | kSign : kInfinity;
    return true;
  }
  // "NaN(0x" 16 hex digits ")": any other NaN bit pattern.
  if (s.size() != 23 || s.compare(0, 6, "NaN(0x") != 0 || s[22] != ')') return false;
  std::uint64_t v = 0;
  for (std::size_t i = 6; i < 22; ++i) {
    const int h = HexDigit(s[i]);
    if (h < 0) return false;
    v = v * 16 + static_cast<unsigned>(h);
  }
  // Refuses finite values and infinity: 7ff0000000000000 fails, 7ff0000000000001 passes, and the
  // sign bit makes no difference.
  if ((v & ~kSign) <= kInfinity) return false;  // not a NaN
  *bits = v;
  return true;
}

}  // namespace nimbic::tools
