// Decode16 on arbitrary UTF-16 text: success appends half as many bytes as
// characters, whose Encode16 is the text with each character read by its
// low 8 bits, bit 5 set, upper-cased; failure leaves the buffer as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/codec/encode.h>

namespace {

// The digit a character stands for, or 0 when it is none.
char16_t Canonical(char16_t ch) {
  unsigned folded = (ch & 0xFFu) | 0x20u;
  if (folded >= '0' && folded <= '9') return static_cast<char16_t>(folded);
  if (folded >= 'a' && folded <= 'f') return static_cast<char16_t>(folded - 'a' + 'A');
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::vector<char16_t> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  CZTStringW text(units.data(), static_cast<int>(units.size()));

  const BYTE prior[] = {0x5A, 0xA5};
  CZTBuffer buf(prior, sizeof prior);
  int ok = Util::Encode::Decode16(text, buf);

  bool valid = units.size() % 2 == 0;
  for (char16_t ch : units) valid = valid && Canonical(ch) != 0;
  if (ok != (valid ? 1 : 0)) std::abort();
  if (buf.GetSize() != sizeof prior + (ok ? units.size() / 2 : 0)) std::abort();
  if (std::memcmp(buf.GetData(), prior, sizeof prior) != 0) std::abort();
  if (!ok) return 0;

  CZTBuffer appended(buf.GetData() + sizeof prior, static_cast<UINT>(units.size() / 2));
  CZTStringW hex = Util::Encode::Encode16(appended);
  if (hex.GetLength() != static_cast<int>(units.size())) std::abort();
  for (size_t i = 0; i < units.size(); ++i)
    if (hex[static_cast<int>(i)] != Canonical(units[i])) std::abort();
  return 0;
}
