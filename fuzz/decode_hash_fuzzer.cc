// DecodeHash on arbitrary UTF-16 text: success gives 16 bytes whose
// EncodeHash is the text upper-cased; failure leaves the out pointer alone
// and happens only for text that is not 23 alphabet characters or whose
// value exceeds that of 2^128 - 1. The first 16 input bytes round-trip
// through EncodeHash too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/codec/encode.h>

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ~@$%`(){}[]_";
constexpr char kLargest[] = "F5N9WVN]T51V`UH9QDDB$1Z";  // 2^128 - 1

char16_t Upper(char16_t ch) { return ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 32) : ch; }

int DigitOf(char16_t ch) {
  ch = Upper(ch);
  if (ch == 0 || ch > 127) return -1;
  const char* at = std::strchr(kAlphabet, static_cast<char>(ch));
  return at ? static_cast<int>(at - kAlphabet) : -1;
}

// Whether 23 digits, least significant first, exceed those of 2^128 - 1.
bool TooLarge(const std::vector<char16_t>& units) {
  for (int k = 22; k >= 0; --k) {
    int d = DigitOf(units[static_cast<size_t>(k)]), m = DigitOf(static_cast<char16_t>(kLargest[k]));
    if (d != m) return d > m;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  std::vector<char16_t> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  CZTStringW text(units.data(), static_cast<int>(units.size()));

  auto* const sentinel = reinterpret_cast<IZTBuffer*>(0x10);
  IZTBuffer* out = sentinel;
  int ok = Util::Encode::DecodeHash(&out, text);

  bool valid = units.size() == 23;
  for (char16_t ch : units) valid = valid && DigitOf(ch) >= 0;
  valid = valid && !TooLarge(units);
  if (ok != (valid ? 1 : 0)) std::abort();
  if (!ok) {
    if (out != sentinel) std::abort();
  } else {
    CZTBuffer bytes(out);
    out->Release();
    CZTStringW again = Util::Encode::EncodeHash(bytes);
    if (bytes.GetSize() != 16 || again.GetLength() != 23) std::abort();
    for (int i = 0; i < 23; ++i)
      if (again[i] != Upper(units[static_cast<size_t>(i)])) std::abort();
  }

  if (size >= 16) {
    CZTBuffer value(data, 16);
    CZTStringW hash = Util::Encode::EncodeHash(value);
    IZTBuffer* back = nullptr;
    if (Util::Encode::DecodeHash(&back, hash) != 1) std::abort();
    CZTBuffer held(back);
    back->Release();
    if (held.GetSize() != 16 || std::memcmp(held.GetData(), data, 16) != 0) std::abort();
  }
  return 0;
}
