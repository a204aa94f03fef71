#include "base/utf8_encoder.h"

#include "base/string_core.h"

namespace nimbic::base {
namespace {

bool IsHigh(WCHAR u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(WCHAR u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Bytes and units of the character at src[i].
int Measure(const WCHAR* src, int i, int n, int* units) {
  WCHAR u = src[i];
  *units = 1;
  if (u == 0) return 2;
  if (u < 0x80) return 1;
  if (u < 0x800) return 2;
  if (IsHigh(u) && i + 1 < n && IsLow(src[i + 1])) {
    *units = 2;
    return 4;
  }
  return 3;
}

}  // namespace

CZTStringA EncodeUtf8(const WCHAR* src, int n, int limit) {
  if (!src) return CZTStringA();
  if (n < 0) n = StringCore<WCHAR>::TextLength(src);
  if (limit < 1 || n == 0) return CZTStringA();

  int total = 0;
  int end = 0;
  while (end < n) {
    int units;
    int bytes = Measure(src, end, n, &units);
    if (bytes > limit - total) break;
    total += bytes;
    end += units;
  }

  CZTStringA out;
  if (total == 0) return out;
  auto* p = reinterpret_cast<unsigned char*>(out.GetBufferSetLength(total));
  for (int i = 0; i < end; ++i) {
    unsigned u = src[i];
    if (u == 0) {
      *p++ = 0xC0;
      *p++ = 0x80;
    } else if (u < 0x80) {
      *p++ = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      *p++ = static_cast<unsigned char>(0xC0 | (u >> 6));
      *p++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else if (IsHigh(static_cast<WCHAR>(u)) && i + 1 < end && IsLow(src[i + 1])) {
      unsigned cp = ((u - 0xD800) << 10) + (src[i + 1] - 0xDC00u) + 0x10000;
      ++i;
      *p++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
      *p++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
      *p++ = static_cast<unsigned char>(0xE0 | (u >> 12));
      *p++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace nimbic::base
