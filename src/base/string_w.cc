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
    if (HeaderOf((str).data_)->pendingBstr) (str).TakeIn(); \
  } while (0)
#define ZT_DROP() DropPending(data_)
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
  ZtStringData* h = HeaderOf(data_);
  BSTR b = h->pendingBstr;
  if (!b) return;
  h->pendingBstr = nullptr;
  struct Free {
    BSTR b;
    ~Free() { SysFreeString(b); }
  } free{b};
  UINT n = SysStringLen(b);
  if (n > static_cast<UINT>(Core::kMaxChars)) ThrowStringError(E_OUTOFMEMORY);
  Core::SetString(const_cast<WCHAR*&>(data_), b, static_cast<int>(n));
}

CZTStringW::CZTStringW(int nLength) : data_(Core::Nil()) {
  if (nLength < 0) {
    Core::Release(data_);
    ThrowStringError(E_OUTOFMEMORY);
  }
  if (nLength > 0) Core::SetLength(Core::Prepare(data_, nLength), nLength);
}

CZTStringW::CZTStringW(const GUID& guid) : data_(Core::Nil()) {
  WCHAR text[39];
  int n = StringFromGUID2(guid, text, 39);
  Core::SetString(data_, text, n);
}

CZTStringW::CZTStringW(const VARIANT& var) : data_(Core::Nil()) {
  try {
    WithVariantText(var, [this](const WCHAR* p, int n) { Core::SetString(data_, p, n); });
  } catch (...) {
    Core::Release(data_);
    throw;
  }
}

int CZTStringW::GetByteLength() const { return GetLength() * 2; }

CZTStringW& CZTStringW::MakeUpper() {
  TakeIn();
  int len = Core::Len(data_);
  if (len) nimbic::platform::UpperInPlace(Core::Prepare(data_, len), len);
  return *this;
}

CZTStringW& CZTStringW::MakeLower() {
  TakeIn();
  int len = Core::Len(data_);
  if (len) nimbic::platform::LowerInPlace(Core::Prepare(data_, len), len);
  return *this;
}

int CZTStringW::CompareNoCase(const WCHAR* psz) const {
  TakeIn();
  if (!psz) return 1;
  return nimbic::platform::CompareNoCase(data_, psz);
}

int CZTStringW::Collate(const WCHAR* psz) const {
  TakeIn();
  if (!psz) return 1;
  return nimbic::platform::Collate(data_, psz, false);
}

int CZTStringW::CollateNoCase(const WCHAR* psz) const {
  TakeIn();
  if (!psz) return 1;
  return nimbic::platform::Collate(data_, psz, true);
}

CZTStringW& CZTStringW::operator=(const VARIANT& var) {
  DropPending(data_);
  WithVariantText(var, [this](const WCHAR* p, int n) { Core::SetString(data_, p, n); });
  return *this;
}

CZTStringW& CZTStringW::operator+=(const VARIANT& var) {
  TakeIn();
  WithVariantText(var, [this](const WCHAR* p, int n) { Core::Append(data_, p, n); });
  return *this;
}

void CZTStringW::AppendBSTR(BSTR bstr) {
  TakeIn();
  UINT n = SysStringLen(bstr);
  if (n > static_cast<UINT>(Core::kMaxChars)) ThrowStringError(E_OUTOFMEMORY);
  Core::Append(data_, bstr, static_cast<int>(n));
}

CZTStringW CZTStringW::Tokenize(const WCHAR* pszTokens, int& iStart) const {
  TakeIn();
  if (iStart < 0) ThrowStringError(E_INVALIDARG);
  int len = Core::Len(data_);
  if (pszTokens && *pszTokens) {
    Core::InSet inSet{pszTokens};
    int i = iStart;
    while (i < len && inSet(data_[i])) ++i;
    if (i < len) {
      int end = i;
      while (end < len && !inSet(data_[end])) ++end;
      iStart = end + 1;
      return CZTStringW(data_ + i, end - i);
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
  int len = Core::Len(data_);
  int n = 0;
  while (n < len && inSet(data_[n])) ++n;
  return Left(n);
}

void CZTStringW::AppendFormat(const WCHAR* pszFormat, ...) {
  TakeIn();
  va_list args;
  va_start(args, pszFormat);
  try {
    Core::FormatAt(data_, Core::Len(data_), pszFormat, args, WideVFormat);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

int CZTStringW::LoadString(void*, UINT) {
  DropPending(data_);
  return 0;
}

int CZTStringW::LoadString(void*, UINT, WORD) {
  DropPending(data_);
  return 0;
}

BSTR CZTStringW::GetBSTR() const {
  TakeIn();
  return data_;
}

BSTR* CZTStringW::GetBSTRPtr() {
  TakeIn();
  if (Core::Refs(data_) > 1) Core::Prepare(data_, Core::Len(data_));
  return &HeaderOf(data_)->pendingBstr;
}

CZTStringW& CZTStringW::Refresh() {
  TakeIn();
  return *this;
}

BSTR CZTStringW::AllocSysString() const {
  TakeIn();
  BSTR b = SysAllocStringLen(data_, static_cast<UINT>(Core::Len(data_)));
  if (!b) ThrowStringError(E_OUTOFMEMORY);
  return b;
}

BSTR CZTStringW::SetSysString(BSTR* pbstr) const {
  TakeIn();
  if (!pbstr || !SysReAllocStringLen(pbstr, data_, static_cast<UINT>(Core::Len(data_))))
    ThrowStringError(E_OUTOFMEMORY);
  return *pbstr;
}
