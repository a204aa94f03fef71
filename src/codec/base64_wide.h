// The pieces of Base64 encoding into UTF-16 text: the text length, whole
// 3-byte groups (portable, and eight at a time with AVX2 where the
// processor has it), and the final partial group.
#pragma once

#include <cstddef>

#include <nimbic/platform/types.h>

namespace nimbic::codec {

// Characters of the encoding of n bytes, with or without "=" padding.
std::size_t Base64Length(std::size_t n, bool pad);
// Encodes groups * 3 bytes into groups * 4 characters.
void Base64Groups(const BYTE* in, std::size_t groups, WCHAR* out);
// Encodes the leading groups of n bytes with vector instructions, as many
// as it handles (0 without AVX2); returns their number. Reads only inside
// the n bytes.
std::size_t Base64GroupsWide(const BYTE* in, std::size_t n, WCHAR* out);
// The last rest (0..2) bytes: rest + 1 symbols, then "=" to 4 when pad.
void Base64Tail(const BYTE* in, std::size_t rest, bool pad, WCHAR* out);

}  // namespace nimbic::codec
