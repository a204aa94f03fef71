// UTF-8 -> UTF-16 -> UTF-8 through the tagged constructors, and the encoder
// with a byte limit taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <nimbic/base/zt_string.h>

#include "base/utf8_encoder.h"

namespace {

bool HasZero(const CZTStringW& s) {
  for (int i = 0; i < s.GetLength(); ++i)
    if (s[i] == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  int n = static_cast<int>(size);

  CZTStringW wide(tagUTF8{}, text, n);
  CZTStringA utf8(tagUTF8{}, wide.GetString(), wide.GetLength());
  CZTStringW again(tagUTF8{}, utf8.GetString(), utf8.GetLength());
  // Decoded text is valid UTF-16, so it survives a second round unchanged
  // (zero units excepted: the encoder writes them as C0 80).
  if (!HasZero(wide) &&
      (again.GetLength() != wide.GetLength() ||
       std::memcmp(again.GetString(), wide.GetString(), 2 * static_cast<size_t>(wide.GetLength())) != 0))
    std::abort();

  // The encoder on arbitrary units (lone surrogates included) with a limit.
  int limit = size ? data[0] * 3 - 20 : 0;
  const auto* units = reinterpret_cast<const WCHAR*>(data);
  std::size_t count = size / 2;
  WCHAR aligned[2048];
  std::memcpy(aligned, units, count * 2);
  CZTStringA bounded = nimbic::base::EncodeUtf8(aligned, static_cast<int>(count), limit);
  CZTStringA full = nimbic::base::EncodeUtf8(aligned, static_cast<int>(count), 2147483647);
  if (bounded.GetLength() > (limit < 0 ? 0 : limit) || bounded.GetLength() > full.GetLength() ||
      std::memcmp(bounded.GetString(), full.GetString(), bounded.GetLength()) != 0)
    std::abort();
  for (int i = 0; i < full.GetLength(); ++i)
    if (full[i] == 0) std::abort();  // zeros are written as C0 80
  return 0;
}
