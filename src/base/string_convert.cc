// The tagged constructors that change width: UTF-8, GBK and the 7-bit form.
#include <nimbic/base/zt_string.h>

#include "base/string_core.h"
#include "base/utf8_encoder.h"

namespace {

using nimbic::base::StringCore;

// Source length: n < 0 means up to the first zero; null text is empty.
template <class T>
int SourceLength(const T* p, int n) {
  if (!p) return 0;
  return n < 0 ? StringCore<T>::TextLength(p) : n;
}

// Leading characters below 0x80, which the GBK conversions copy one for one.
template <class T>
int AsciiPrefix(const T* p, int n) {
  int i = 0;
  while (i < n && static_cast<std::make_unsigned_t<T>>(p[i]) < 0x80) ++i;
  return i;
}

// A new buffer of capacity cap holding what fill(buffer) writes (it returns
// the length); the shared empty buffer when cap is 0.
template <class T, class Fill>
T* Build(long long cap, Fill fill) {
  if (cap <= 0) return StringCore<T>::Nil();
  if (cap > StringCore<T>::kMaxChars) nimbic::base::ThrowStringError(E_OUTOFMEMORY);
  T* s = StringCore<T>::Allocate(static_cast<int>(cap));
  StringCore<T>::SetLength(s, fill(s));
  return s;
}

WCHAR* FromUtf8(const char* src, int n) {
  int units = nimbic::platform::Utf8ToUtf16(src, n, nullptr, 0);
  return Build<WCHAR>(units, [&](WCHAR* s) { return nimbic::platform::Utf8ToUtf16(src, n, s, units); });
}

WCHAR* FromGbk(const char* src, int n) {
  return Build<WCHAR>(n, [&](WCHAR* s) {
    int prefix = AsciiPrefix(src, n);
    std::copy(src, src + prefix, s);
    int rest = nimbic::platform::GbkToUtf16(src + prefix, n - prefix, s + prefix, n - prefix);
    if (rest >= 0) return prefix + rest;
    // No converter: ASCII stays, each byte from 0x80 up with its follower becomes one '?'.
    int out = prefix;
    for (int i = prefix; i < n; ++i) {
      auto b = static_cast<unsigned char>(src[i]);
      s[out++] = b < 0x80 ? b : u'?';
      if (b >= 0x80) ++i;
    }
    return out;
  });
}

WCHAR* FromBytes(const char* src, int n) {
  return Build<WCHAR>(n, [&](WCHAR* s) {
    for (int i = 0; i < n; ++i) s[i] = static_cast<unsigned char>(src[i]);
    return n;
  });
}

char* ToGbk(const WCHAR* src, int n) {
  long long cap = 2LL * n;
  return Build<char>(cap, [&](char* s) {
    int prefix = AsciiPrefix(src, n);
    std::copy(src, src + prefix, s);
    int rest = nimbic::platform::Utf16ToGbk(src + prefix, n - prefix, s + prefix, static_cast<int>(cap) - prefix);
    if (rest >= 0) return prefix + rest;
    int out = prefix;
    for (int i = prefix; i < n; ++i) s[out++] = src[i] < 0x80 ? static_cast<char>(src[i]) : '?';
    return out;
  });
}

char* ToSevenBit(const WCHAR* src, int n) {
  return Build<char>(n, [&](char* s) {
    for (int i = 0; i < n; ++i) s[i] = src[i] < 0x80 ? static_cast<char>(src[i]) : '_';
    return n;
  });
}

}  // namespace

CZTStringW::CZTStringW(tagUTF8, const char* psz, int n) : data_(FromUtf8(psz, SourceLength(psz, n))) {}
CZTStringW::CZTStringW(tagGBK, const char* psz, int n) : data_(FromGbk(psz, SourceLength(psz, n))) {}
CZTStringW::CZTStringW(tagEN, const char* psz, int n) : data_(FromBytes(psz, SourceLength(psz, n))) {}

CZTStringA::CZTStringA(tagUTF8, const WCHAR* psz, int n) : data_(StringCore<char>::Nil()) {
  *this = nimbic::base::EncodeUtf8(psz, n, INT_MAX);
}
CZTStringA::CZTStringA(tagGBK, const WCHAR* psz, int n) : data_(ToGbk(psz, SourceLength(psz, n))) {}
CZTStringA::CZTStringA(tagEN, const WCHAR* psz, int n) : data_(ToSevenBit(psz, SourceLength(psz, n))) {}
