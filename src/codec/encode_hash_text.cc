// A 16-byte value as 23 base-48 digits, least significant first, and back.
#include <cstring>

#include <nimbic/base/zt_string.h>
#include <nimbic/codec/encode.h>
#include <nimbic/data/data_util.h>

#include "codec/wide_output.h"

namespace nimbic::codec {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ~@$%`(){}[]_";
constexpr int kBase = 48;
constexpr int kDigits = 23;  // 48^23 > 2^128
static_assert(sizeof(kAlphabet) - 1 == kBase);

using U128 = unsigned __int128;

// Digit of each ASCII character (lower-case letters as upper-case), or -1.
struct DigitTable {
  signed char value[128];
  constexpr DigitTable() : value{} {
    for (signed char& v : value) v = -1;
    for (int d = 0; d < kBase; ++d) {
      auto c = static_cast<unsigned char>(kAlphabet[d]);
      value[c] = static_cast<signed char>(d);
      if (c >= 'A' && c <= 'Z') value[c - 'A' + 'a'] = static_cast<signed char>(d);
    }
  }
};
constexpr DigitTable kDigitOf;

}  // namespace
}  // namespace nimbic::codec

namespace Util::Encode {

using namespace nimbic::codec;

CZTStringW EncodeHash(const CZTBuffer& buf) {
  const BYTE* data = buf.GetData();
  if (!data || buf.GetSize() != 16) return CZTStringW();
  U128 value = 0;
  for (int i = 15; i >= 0; --i) value = value << 8 | data[i];  // byte 0 least significant
  return MakeText(kDigits, [&](WCHAR* out) {
    for (int k = 0; k < kDigits; ++k) {
      out[k] = static_cast<WCHAR>(kAlphabet[static_cast<unsigned>(value % kBase)]);
      value /= kBase;
    }
  });
}

int DecodeHash(IZTBuffer** ppBuf, const CZTStringW& text) {
  if (!ppBuf || text.GetLength() != kDigits) return 0;
  const WCHAR* chars = text.GetString();
  U128 value = 0;
  for (int k = kDigits - 1; k >= 0; --k) {  // most significant digit last in the text
    WCHAR ch = chars[k];
    int digit = ch < 128 ? kDigitOf.value[ch] : -1;
    if (digit < 0) return 0;
    // A value of 2^128 or more does not fit the 16 bytes.
    if (__builtin_mul_overflow(value, static_cast<U128>(kBase), &value) ||
        __builtin_add_overflow(value, static_cast<U128>(digit), &value))
      return 0;
  }
  BYTE bytes[16];
  for (BYTE& b : bytes) {
    b = static_cast<BYTE>(value);
    value >>= 8;
  }
  IZTBuffer* created = nullptr;
  if (!Util::Data::CreateZTBuffer(&created) || !created) return 0;
  if (FAILED(created->CopyFrom(bytes, sizeof bytes))) {
    created->Release();
    return 0;
  }
  *ppBuf = created;
  return 1;
}

}  // namespace Util::Encode
