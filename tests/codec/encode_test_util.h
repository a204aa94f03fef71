// Shared helpers of the encoding tests: byte vectors in and out of buffers,
// wide text from ASCII, and seeded random bytes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/data/zt_buffer.h>

namespace nimbic::codec::test {

using Bytes = std::vector<BYTE>;

// Empty input skips CopyFrom, so the result equals a default CZTBuffer, whose Peek the Decode16
// tests expect to be null.
inline CZTBuffer BufferOf(const Bytes& bytes) {
  CZTBuffer buf;
  if (!bytes.empty()) buf.CopyFrom(bytes.data(), static_cast<UINT>(bytes.size()));
  return buf;
}

// A template because the tests read both CZTBuffer and CZTSSOBuffer. Null data gives an empty
// vector.
template <class Buffer>
Bytes BytesOf(const Buffer& buf) {
  const BYTE* data = buf.GetData();
  return data ? Bytes(data, data + buf.GetSize()) : Bytes();
}

// Widens char by char, which is right for ASCII only.
inline CZTStringW Wide(const std::string& ascii) {
  std::u16string units(ascii.begin(), ascii.end());
  return CZTStringW(units.data(), static_cast<int>(units.size()));
}

// Reads by length and not up to a terminator, so embedded zeros are kept.
inline std::u16string Units(const CZTStringW& text) {
  return std::u16string(text.GetString(), static_cast<std::size_t>(text.GetLength()));
}

inline std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  // The standard fixes the output of mt19937, so a seed gives the same bytes on each platform and
  // a failure can be repeated.
  std::mt19937 gen(seed);
  Bytes out(n);
  for (BYTE& b : out) b = static_cast<BYTE>(gen());
  return out;
}

}  // namespace nimbic::codec::test
