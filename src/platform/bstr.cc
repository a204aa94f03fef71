// System string allocation: a 32-bit byte length, the units, a zero unit.
#include <nimbic/platform/bstr.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Allocates room for byteLength bytes plus a zero unit; the prefix is set.
BSTR AllocBytes(std::size_t byteLength) {
  if (byteLength > std::numeric_limits<std::uint32_t>::max() - 16) return nullptr;
  auto* block = static_cast<char*>(std::malloc(kPrefix + byteLength + sizeof(WCHAR) + 1));
  if (!block) return nullptr;
  auto len = static_cast<std::uint32_t>(byteLength);
  std::memcpy(block, &len, kPrefix);
  char* chars = block + kPrefix;
  // Zero unit after the text, plus one byte for odd byte lengths.
  chars[byteLength] = 0;
  chars[byteLength + 1] = 0;
  chars[byteLength + 2] = 0;
  return reinterpret_cast<BSTR>(chars);
}

char* BlockOf(BSTR bstr) { return reinterpret_cast<char*>(bstr) - kPrefix; }

std::size_t UnitLength(const OLECHAR* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(UnitLength(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT count) {
  BSTR b = AllocBytes(std::size_t{count} * sizeof(WCHAR));
  if (!b) return nullptr;
  if (text)
    std::memmove(b, text, std::size_t{count} * sizeof(WCHAR));
  else
    std::memset(b, 0, std::size_t{count} * sizeof(WCHAR));
  return b;
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) {
  BSTR b = AllocBytes(byteLength);
  if (!b) return nullptr;
  if (bytes)
    std::memcpy(b, bytes, byteLength);
  else
    std::memset(b, 0, byteLength);
  return b;
}

BOOL SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT count) {
  if (!bstr) return FALSE;
  // The source may lie inside the old string, so copy before freeing.
  BSTR fresh = SysAllocStringLen(text, count);
  if (!fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

BOOL SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  return SysReAllocStringLen(bstr, text, text ? static_cast<UINT>(UnitLength(text)) : 0);
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(BlockOf(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  std::uint32_t len;
  std::memcpy(&len, BlockOf(bstr), kPrefix);
  return len;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(WCHAR); }
