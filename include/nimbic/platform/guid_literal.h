// Compile-time GUID literals: MakeGuid("XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")
// turns the registry text form (braces optional) into a GUID constant, so
// identifiers are written exactly as they are published.
#pragma once

#include <nimbic/platform/guid.h>

namespace nimbic::platform {

namespace internal {

consteval unsigned HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  throw "GUID literal: not a hex digit";  // a compile error in a consteval context
}

consteval std::uint64_t Hex(const char* s, int digits) {
  std::uint64_t v = 0;
  for (int i = 0; i < digits; ++i) v = (v << 4) | HexDigit(s[i]);
  return v;
}

}  // namespace internal

// Text is "8-4-4-4-12" hex digits, optionally inside braces; anything else
// fails to compile.
template <std::size_t N>
consteval GUID MakeGuid(const char (&text)[N]) {
  using namespace internal;
  static_assert(N == 37 || N == 39, "GUID literal must be 36 characters, or 38 with braces");
  const char* s = text;
  if constexpr (N == 39) {
    if (text[0] != '{' || text[37] != '}') throw "GUID literal: braces expected";
    s = text + 1;
  }
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "GUID literal: dashes expected";
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(Hex(s, 8));
  g.Data2 = static_cast<std::uint16_t>(Hex(s + 9, 4));
  g.Data3 = static_cast<std::uint16_t>(Hex(s + 14, 4));
  g.Data4[0] = static_cast<std::uint8_t>(Hex(s + 19, 2));
  g.Data4[1] = static_cast<std::uint8_t>(Hex(s + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(Hex(s + 24 + 2 * i, 2));
  return g;
}

}  // namespace nimbic::platform
