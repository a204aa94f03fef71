// Text forms of the values that JSON has no type for: bytes as lowercase
// hex, identifiers in registry form, doubles in their shortest exact form or
// as "NaN", "Infinity", "-Infinity" and "NaN(0x<16 hex digits>)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nimbic/platform/types.h>

namespace nimbic::tools {

int HexDigit(char c);  // -1 for a non-digit; either case
std::string ToHex(const BYTE* p, std::size_t n);
std::string HexBytes(const BYTE* p, std::size_t n);  // "5a 44"

// "{00112233-4455-6677-8899-AABBCCDDEEFF}" of 16 bytes in memory layout.
std::string GuidText(const BYTE* p);

// The text of 8 bytes of a double. Finite (*isNumber): the shortest number
// that reads back to the same bits, always with a '.' or an exponent so that
// it stays a double; otherwise one of the strings below.
std::string DoubleValueText(const BYTE* p, bool* isNumber);
// The bits named by "NaN", "Infinity", "-Infinity" or "NaN(0x...)" with a
// NaN pattern; false for anything else.
bool DoubleFromName(const std::string& s, std::uint64_t* bits);

}  // namespace nimbic::tools
