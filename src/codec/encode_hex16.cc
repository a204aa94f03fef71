// Upper-case hexadecimal text of bytes and of UTF-16LE text, and its reverse.
#include <climits>

#include <nimbic/base/zt_string.h>
#include <nimbic/codec/encode.h>

#include "codec/wide_output.h"

namespace nimbic::codec {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two digits of each byte value, high nibble first, as one 32-bit store.
struct HexPairs {
  char16_t pair[256][2];
  constexpr HexPairs() : pair{} {
    for (int b = 0; b < 256; ++b) {
      pair[b][0] = static_cast<char16_t>(kHexDigits[b >> 4]);
      pair[b][1] = static_cast<char16_t>(kHexDigits[b & 15]);
    }
  }
};
constexpr HexPairs kPairs;

inline WCHAR* PutByte(WCHAR* out, unsigned b) {
  out[0] = kPairs.pair[b][0];
  out[1] = kPairs.pair[b][1];
  return out + 2;
}

// Nibble value of a character by its low 8 bits with bit 5 set, or -1.
// Setting bit 5 folds upper-case letters onto lower-case ones.
constexpr signed char kNoDigit = -1;
struct NibbleTable {
  signed char value[256];
  constexpr NibbleTable() : value{} {
    for (int c = 0; c < 256; ++c) {
      int folded = c | 0x20;
      value[c] = folded >= '0' && folded <= '9'   ? static_cast<signed char>(folded - '0')
                 : folded >= 'a' && folded <= 'f' ? static_cast<signed char>(folded - 'a' + 10)
                                                  : kNoDigit;
    }
  }
};
constexpr NibbleTable kNibbles;

}  // namespace
}  // namespace nimbic::codec

namespace Util::Encode {

using nimbic::codec::kNibbles;
using nimbic::codec::PutByte;
using nimbic::codec::MakeText;

CZTStringW Encode16(const CZTBuffer& buf) {
  const BYTE* data = buf.GetData();
  UINT size = buf.GetSize();
  if (!data || size == 0) return CZTStringW();
  return MakeText(2 * static_cast<std::size_t>(size), [&](WCHAR* out) {
    for (UINT i = 0; i < size; ++i) out = PutByte(out, data[i]);
  });
}

CZTStringW Encode16(const CZTStringW& source) {
  int length = source.GetLength();
  if (length == 0) return CZTStringW();
  const WCHAR* chars = source.GetString();
  return MakeText(4 * static_cast<std::size_t>(length), [&](WCHAR* out) {
    for (int i = 0; i < length; ++i) {
      unsigned ch = chars[i];
      out = PutByte(out, ch & 0xFF);  // little-endian: low byte first
      out = PutByte(out, ch >> 8);
    }
  });
}

int Decode16(const CZTStringW& text, CZTBuffer& buf) {
  int length = text.GetLength();
  if (length % 2 != 0) return 0;
  if (length == 0) return 1;
  const WCHAR* chars = text.GetString();
  for (int i = 0; i < length; ++i)
    if (kNibbles.value[chars[i] & 0xFF] < 0) return 0;

  UINT old = buf.GetSize();
  UINT count = static_cast<UINT>(length / 2);
  if (count > UINT_MAX - old) return 0;
  BYTE* data = buf.Resize(old + count);
  if (!data || buf.GetSize() != old + count) return 0;
  BYTE* out = data + old;
  for (UINT i = 0; i < count; ++i)
    out[i] = static_cast<BYTE>(kNibbles.value[chars[2 * i] & 0xFF] << 4 | kNibbles.value[chars[2 * i + 1] & 0xFF]);
  return 1;
}

}  // namespace Util::Encode
