// GBK -> UTF-16 and UTF-16 -> GBK through the tagged constructors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <nimbic/base/zt_string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  int n = static_cast<int>(size);

  CZTStringW wide(tagGBK{}, bytes, n);
  if (wide.GetLength() > n) std::abort();
  CZTStringA narrow(tagGBK{}, wide.GetString(), wide.GetLength());
  if (narrow.GetLength() > 2 * wide.GetLength()) std::abort();
  // Text that came out of GBK goes back into GBK and out again unchanged.
  CZTStringW again(tagGBK{}, narrow.GetString(), narrow.GetLength());
  if (wide.Find(u'?') < 0 && wide.Find(u'\0') < 0 && again != wide.GetString()) std::abort();

  // Arbitrary units, lone surrogates included.
  WCHAR units[2048];
  std::memcpy(units, data, size / 2 * 2);
  CZTStringA fromUnits(tagGBK{}, units, static_cast<int>(size / 2));
  if (fromUnits.GetLength() > static_cast<int>(size)) std::abort();
  return 0;
}
