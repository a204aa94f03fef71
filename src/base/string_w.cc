// CZTStringW: the common members, the BSTR slot and its take-in, VARIANT
// and GUID text, and the wide-only members.
#include <nimbic/base/zt_string.h>

#include "base/string_core.h"
#include "platform/wformat.h"

namespace {

using nimbic::base::HeaderOf;
using nimbic::base::ThrowStringError;
using Core = nimbic::base::StringCore<WCHAR>;

void DropPending(WCHAR* s) {
  ZtStringData* h = HeaderOf(s);
  if (BSTR b = h->pendingBstr) {
    h->pendingBstr = nullptr;
    SysFreeString(b);
  }
}

int WideVFormat(WCHAR* out, size_t cap, const WCHAR* format, va_list args) {
  return nimbic::platform::VFormat(out, cap, format, args);
}

}  // namespace

#define ZT_STRING CZTStringW
#define ZT_CHAR WCHAR
// The pending slot is checked inline; taking in is the rare case.
#define ZT_TAKE_IN(str)                                     \
  do {                                                      \
    if (HeaderOf((str).m_pszData)->pendingBstr) (str).TakeIn(); \
  } while (0)
#define ZT_DROP() DropPending(m_pszData)
#define ZT_VFORMAT WideVFormat
#include "base/string_members.inc"
#undef ZT_VFORMAT
#undef ZT_DROP
#undef ZT_TAKE_IN
#undef ZT_CHAR
#undef ZT_STRING

namespace {

// Calls use(text, length) with a VARIANT's text (up to its first zero).
template <class Use>
void WithVariantText(const VARIANT& var, Use use) {
  VARIANT tmp;
  VariantInit(&tmp);
  HRESULT hr = VariantChangeType(&tmp, &var, 0, VT_BSTR);
  if (FAILED(hr)) {
    VariantClear(&tmp);
    ThrowStringError(hr);
  }
  struct Clear {
    VARIANT* v;
    ~Clear() { VariantClear(v); }
  } clear{&tmp};
  use(tmp.bstrVal, Core::TextLength(tmp.bstrVal));
}

}  // namespace

void CZTStringW::TakeIn() const {
  ZtStringData* h = HeaderOf(m_pszData);
  BSTR b = h->pendingBstr;
  if (!b) return;
  h->pendingBstr = nullptr;
  struct Free {
    BSTR b;
    ~Free() { SysFreeString(b); }
  } free{b};
  UINT n = SysStringLen(b);
  if (n > static_cast<UINT>(Core::kMaxChars)) ThrowStringError(E_OUTOFMEMORY);
  Core::SetString(const_cast<WCHAR*&>(m_pszData), b, static_cast<int>(n));
}

CZTStringW::CZTStringW(int nLength) : m_pszData(Core::Nil()) {
  if (nLength < 0) {
    Core::Release(m_pszData);
    ThrowStringError(E_OUTOFMEMORY);
  }
  if (nLength > 0) Core::SetLength(Core::Prepare(m_pszData, nLength), nLength);
}

CZTStringW::CZTStringW(const GUID& guid) : m_pszData(Core::Nil()) {
  WCHAR text[39];
  int n = StringFromGUID2(guid, text, 39);
  Core::SetString(m_pszData, text, n);
}

CZTStringW::CZTStringW(const VARIANT& var) : m_pszData(Core::Nil()) {
  try {
    WithVariantText(var, [this](const WCHAR* p, int n) { Core::SetString(m_pszData, p, n); });
  } catch (...) {
    Core::Release(m_pszData);
    throw;
  }
}

int CZTStringW::GetByteLength() const { return GetLength() * 2; }

CZTStringW& CZTStringW::MakeUpper() {
  TakeIn();
  int len = Core::Len(m_pszData);
  if (len) nimbic::platform::UpperInPlace(Core::Prepare(m_pszData, len), len);
  return *this;
}

CZTStringW& CZTStringW::MakeLower() {
  TakeIn();
  int len = Core::Len(m_pszData);
  if (len) nimbic::platform::LowerInPlace(Core::Prepare(m_pszData, len), len);
  return *this;
}

int CZTStringW::CompareNoCase(const WCHAR* psz) const {
  TakeIn();
  if (!psz) return 1;
  return nimbic::platform::CompareNoCase(m_pszData, psz);
}

int CZTStringW::Collate(const WCHAR* psz) const {
  TakeIn();
  if (!psz) return 1;
  return nimbic::platform::Collate(m_pszData, psz, false);
}

int CZTStringW::CollateNoCase(const WCHAR* psz) const {
  TakeIn();
  if (!psz) return 1;
  return nimbic::platform::Collate(m_pszData, psz, true);
}

CZTStringW& CZTStringW::operator=(const VARIANT& var) {
  DropPending(m_pszData);
  WithVariantText(var, [this](const WCHAR* p, int n) { Core::SetString(m_pszData, p, n); });
  return *this;
}

CZTStringW& CZTStringW::operator+=(const VARIANT& var) {
  TakeIn();
  WithVariantText(var, [this](const WCHAR* p, int n) { Core::Append(m_pszData, p, n); });
  return *this;
}

void CZTStringW::AppendBSTR(BSTR bstr) {
  TakeIn();
  UINT n = SysStringLen(bstr);
  if (n > static_cast<UINT>(Core::kMaxChars)) ThrowStringError(E_OUTOFMEMORY);
  Core::Append(m_pszData, bstr, static_cast<int>(n));
}

CZTStringW CZTStringW::Tokenize(const WCHAR* pszTokens, int& iStart) const {
  TakeIn();
  if (iStart < 0) ThrowStringError(E_INVALIDARG);
  int len = Core::Len(m_pszData);
  if (pszTokens && *pszTokens) {
    Core::InSet inSet{pszTokens};
    int i = iStart;
    while (i < len && inSet(m_pszData[i])) ++i;
    if (i < len) {
      int end = i;
      while (end < len && !inSet(m_pszData[end])) ++end;
      iStart = end + 1;
      return CZTStringW(m_pszData + i, end - i);
    }
  } else if (iStart < len) {
    return Mid(iStart);
  }
  iStart = -1;
  return CZTStringW();
}

CZTStringW CZTStringW::SpanIncluding(const WCHAR* pszCharSet) const {
  TakeIn();
  if (!pszCharSet) ThrowStringError(E_INVALIDARG);
  Core::InSet inSet{pszCharSet};
  int len = Core::Len(m_pszData);
  int n = 0;
  while (n < len && inSet(m_pszData[n])) ++n;
  return Left(n);
}

void CZTStringW::AppendFormat(const WCHAR* pszFormat, ...) {
  TakeIn();
  va_list args;
  va_start(args, pszFormat);
  try {
    Core::FormatAt(m_pszData, Core::Len(m_pszData), pszFormat, args, WideVFormat);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

int CZTStringW::LoadString(void*, UINT) {
  DropPending(m_pszData);
  return 0;
}

int CZTStringW::LoadString(void*, UINT, WORD) {
  DropPending(m_pszData);
  return 0;
}

BSTR CZTStringW::GetBSTR() const {
  TakeIn();
  return m_pszData;
}

BSTR* CZTStringW::GetBSTRPtr() {
  TakeIn();
  if (Core::Refs(m_pszData) > 1) Core::Prepare(m_pszData, Core::Len(m_pszData));
  return &HeaderOf(m_pszData)->pendingBstr;
}

CZTStringW& CZTStringW::Refresh() {
  TakeIn();
  return *this;
}

BSTR CZTStringW::AllocSysString() const {
  TakeIn();
  BSTR b = SysAllocStringLen(m_pszData, static_cast<UINT>(Core::Len(m_pszData)));
  if (!b) ThrowStringError(E_OUTOFMEMORY);
  return b;
}

BSTR CZTStringW::SetSysString(BSTR* pbstr) const {
  TakeIn();
  if (!pbstr || !SysReAllocStringLen(pbstr, m_pszData, static_cast<UINT>(Core::Len(m_pszData))))
    ThrowStringError(E_OUTOFMEMORY);
  return *pbstr;
}
