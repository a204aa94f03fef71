// CZTBSTR over its one CZTStringW: the BSTR views, copies out, appends,
// comparisons, the stream form and the byte-array conversions.
#include <nimbic/base/zt_bstr.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/codepage.h"

static_assert(std::endian::native == std::endian::little, "the stream form holds UTF-16LE units as stored");

namespace {

// Runs a string operation and turns what the string class throws into a code.
template <class Op>
HRESULT Guard(Op op) {
  try {
    return op();
  } catch (const CZTStringException& e) {
    return e.GetErrorCode();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The same for an operation that has no result of its own: S_OK.
template <class Op>
HRESULT GuardOk(Op op) {
  return Guard([&] {
    op();
    return S_OK;
  });
}

HRESULT ReadFailure(HRESULT hr) { return hr == S_FALSE ? E_FAIL : hr; }

// Locale collation of two texts over their recorded lengths (each followed
// by a zero unit): zero-separated pieces are collated in turn, and a text
// that runs out of pieces first is the smaller one.
int CollateTexts(const WCHAR* a, std::size_t na, const WCHAR* b, std::size_t nb) {
  for (;;) {
    if (int r = nimbic::platform::Collate(a, b, false)) return r;
    std::size_t pa = std::char_traits<WCHAR>::length(a), pb = std::char_traits<WCHAR>::length(b);
    bool moreA = pa < na, moreB = pb < nb;
    if (!moreA || !moreB) return static_cast<int>(moreA) - static_cast<int>(moreB);
    a += pa + 1;
    na -= pa + 1;
    b += pb + 1;
    nb -= pb + 1;
  }
}

// The wrapper's recorded text against zero-terminated text (null: empty).
int CollateWithText(const CZTStringW& s, const WCHAR* psz) {
  if (!psz) psz = u"";
  return CollateTexts(s.GetString(), static_cast<std::size_t>(s.GetLength()), psz,
                      std::char_traits<WCHAR>::length(psz));
}

bool SameText(const CZTStringW& a, const CZTStringW& b) {
  int n = a.GetLength();
  return n == b.GetLength() && std::char_traits<WCHAR>::compare(a.GetString(), b.GetString(), n) == 0;
}

// Text bytes are read in pieces of this size, so a count larger than what
// the stream holds costs no more memory than the stream's own bytes.
constexpr ULONG kReadChunk = 64 * 1024;

}  // namespace

CZTBSTR::CZTBSTR() = default;

CZTBSTR::CZTBSTR(int nSize) : str_(nSize) {}

CZTBSTR::CZTBSTR(int nSize, const WCHAR* psz) : str_(psz, nSize) {}

CZTBSTR::CZTBSTR(const WCHAR* psz) : str_(psz) {}

CZTBSTR::CZTBSTR(const GUID& guid) : str_(guid) {}

CZTBSTR::CZTBSTR(const CZTBSTR& src) : str_(src.str_.GetString()) {}

CZTBSTR::CZTBSTR(CZTBSTR&& src) noexcept : str_(std::move(src.str_)) {}

CZTBSTR::~CZTBSTR() = default;

CZTBSTR& CZTBSTR::operator=(const CZTBSTR& src) {
  if (!SameText(str_, src.str_)) str_ = src.str_;
  return *this;
}

CZTBSTR& CZTBSTR::operator=(const WCHAR* psz) {
  if (psz != str_.GetString()) str_ = psz;
  return *this;
}

HRESULT CZTBSTR::AssignBSTR(const BSTR bstr) {
  return GuardOk([&] { *this = bstr; });
}

void CZTBSTR::Attach(BSTR bstr) { *this = bstr; }

BSTR CZTBSTR::Copy() const {
  try {
    return SysAllocString(str_.GetString());
  } catch (const CZTStringException&) {
    return nullptr;
  }
}

BSTR CZTBSTR::Detach() { return Copy(); }

HRESULT CZTBSTR::CopyTo(BSTR* pbstr) const {
  if (!pbstr) return E_POINTER;
  *pbstr = Copy();
  return *pbstr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZTBSTR::CopyTo(VARIANT* pvarDest) const {
  if (!pvarDest) return E_POINTER;
  pvarDest->vt = VT_BSTR;
  pvarDest->bstrVal = Copy();
  return pvarDest->bstrVal ? S_OK : E_OUTOFMEMORY;
}

CZTBSTR::operator BSTR() const { return str_.GetBSTR(); }

BSTR* CZTBSTR::operator&() { return str_.GetBSTRPtr(); }

UINT CZTBSTR::Length() const { return static_cast<UINT>(str_.GetLength()); }

UINT CZTBSTR::ByteLength() const { return static_cast<UINT>(str_.GetByteLength()); }

bool CZTBSTR::IsEmpty() const { return str_.IsEmpty(); }

void CZTBSTR::Empty() { str_.Empty(); }

HRESULT CZTBSTR::Append(const CZTBSTR& bstrSrc) {
  return GuardOk([&] { str_.AppendBSTR(bstrSrc.str_.GetBSTR()); });
}

HRESULT CZTBSTR::Append(const WCHAR* psz) {
  return GuardOk([&] { str_.Append(psz); });
}

HRESULT CZTBSTR::Append(const WCHAR* pch, int nLength) {
  return GuardOk([&] { str_.Append(pch, nLength); });
}

HRESULT CZTBSTR::AppendBSTR(BSTR bstr) {
  return GuardOk([&] { str_.AppendBSTR(bstr); });
}

HRESULT CZTBSTR::Append(WCHAR ch) {
  return GuardOk([&] { str_.AppendChar(ch); });
}

// Sign-widening is kept on purpose: callers rely on the byte's signed value.
HRESULT CZTBSTR::Append(char ch) { return Append(static_cast<WCHAR>(static_cast<signed char>(ch))); }

CZTBSTR& CZTBSTR::operator+=(const CZTBSTR& bstrSrc) {
  str_.AppendBSTR(bstrSrc.str_.GetBSTR());
  return *this;
}

CZTBSTR& CZTBSTR::operator+=(const WCHAR* psz) {
  str_.Append(psz);
  return *this;
}

HRESULT CZTBSTR::AppendBytes(const char* lpsz, int nLen) {
  if (!lpsz || nLen == 0) return S_OK;
  if (nLen < 0) return E_INVALIDARG;
  return Guard([&] {
    int len = str_.GetLength();
    long long total = 2LL * len + nLen;
    if (total > INT_MAX) return E_OUTOFMEMORY;
    // The bytes may lie in this text's own buffer, which GetBuffer can move.
    const WCHAR* own = str_.GetString();
    std::string copy;
    if (lpsz >= reinterpret_cast<const char*>(own) &&
        lpsz < reinterpret_cast<const char*>(own + str_.GetAllocLength() + 1)) {
      copy.assign(lpsz, static_cast<std::size_t>(nLen));
      lpsz = copy.data();
    }
    int units = static_cast<int>((total + 1) / 2);
    WCHAR* p = str_.GetBuffer(units);
    char* at = reinterpret_cast<char*>(p + len);
    std::memcpy(at, lpsz, static_cast<std::size_t>(nLen));
    if (nLen % 2) at[nLen] = 0;  // high byte of the final character
    p[units] = 0;
    str_.ReleaseBuffer(-1);
    return S_OK;
  });
}

HRESULT CZTBSTR::ToLower() {
  return GuardOk([&] { str_.MakeLower(); });
}

HRESULT CZTBSTR::ToUpper() {
  return GuardOk([&] { str_.MakeUpper(); });
}

bool CZTBSTR::LoadString(void* hInst, UINT nID) { return str_.LoadString(hInst, nID) != 0; }

int CZTBSTR::CollateWith(const CZTBSTR& other) const {
  const CZTStringW& o = other.str_;
  return CollateTexts(str_.GetString(), static_cast<std::size_t>(str_.GetLength()), o.GetString(),
                      static_cast<std::size_t>(o.GetLength()));
}

bool CZTBSTR::operator<(const CZTBSTR& other) const { return CollateWith(other) < 0; }
bool CZTBSTR::operator>(const CZTBSTR& other) const { return CollateWith(other) > 0; }
bool CZTBSTR::operator==(const CZTBSTR& other) const { return CollateWith(other) == 0; }
bool CZTBSTR::operator!=(const CZTBSTR& other) const { return !(*this == other); }

bool CZTBSTR::operator==(const WCHAR* psz) const { return str_ == psz; }
bool CZTBSTR::operator==(WCHAR* psz) const { return str_ == psz; }
bool CZTBSTR::operator!=(const WCHAR* psz) const { return str_ != psz; }
bool CZTBSTR::operator!=(WCHAR* psz) const { return str_ != psz; }
bool CZTBSTR::operator<(const WCHAR* psz) const { return CollateWithText(str_, psz) < 0; }
bool CZTBSTR::operator<(WCHAR* psz) const { return CollateWithText(str_, psz) < 0; }
bool CZTBSTR::operator>(const WCHAR* psz) const { return CollateWithText(str_, psz) > 0; }
bool CZTBSTR::operator>(WCHAR* psz) const { return CollateWithText(str_, psz) > 0; }

bool CZTBSTR::operator==(const CZTStringW& str) const { return str_ == str; }
bool CZTBSTR::operator!=(const CZTStringW& str) const { return str_ != str; }
bool CZTBSTR::operator<(const CZTStringW& str) const { return CollateWithText(str_, str.GetString()) < 0; }
bool CZTBSTR::operator>(const CZTStringW& str) const { return CollateWithText(str_, str.GetString()) > 0; }

bool operator==(const WCHAR* psz, const CZTBSTR& bstr) { return bstr == psz; }
bool operator!=(const WCHAR* psz, const CZTBSTR& bstr) { return bstr != psz; }
bool operator==(const CZTStringW& str, const CZTBSTR& bstr) { return bstr == str; }
bool operator!=(const CZTStringW& str, const CZTBSTR& bstr) { return bstr != str; }

HRESULT CZTBSTR::WriteToStream(IStream* pStream) const {
  if (!pStream) return E_INVALIDARG;
  return Guard([&] {
    BSTR text = str_.GetBSTR();
    auto n = static_cast<std::uint32_t>(str_.GetByteLength()) + 2;
    const unsigned char count[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    HRESULT hr = pStream->Write(count, sizeof count, nullptr);
    if (FAILED(hr)) return hr;
    return pStream->Write(text, n, nullptr);
  });
}

HRESULT CZTBSTR::ReadFromStream(IStream* pStream) {
  if (!pStream) return E_INVALIDARG;
  str_.Empty();
  unsigned char count[4];
  ULONG got = 0;
  HRESULT hr = pStream->Read(count, sizeof count, &got);
  if (hr == S_OK && got != sizeof count) hr = E_FAIL;
  if (hr != S_OK) return ReadFailure(hr);
  std::uint32_t n = count[0] | count[1] << 8 | count[2] << 16 | static_cast<std::uint32_t>(count[3]) << 24;
  if (n == 0) return S_OK;

  // A count of 1 cannot hold the zero unit: refused without reading.
  ULONGLONG consumed = 0;
  std::u16string units;
  hr = n == 1 ? E_FAIL : S_OK;
  while (hr == S_OK && consumed < n) {
    ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(kReadChunk, n - consumed));
    try {
      units.resize(static_cast<std::size_t>((consumed + want + 1) / 2));
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
      break;
    }
    got = 0;
    hr = pStream->Read(reinterpret_cast<char*>(units.data()) + consumed, want, &got);
    consumed += std::min(got, want);
    if (hr == S_OK && got != want) hr = E_FAIL;
  }
  if (hr != S_OK) {
    pStream->Seek(-static_cast<LONGLONG>(sizeof count + consumed), STREAM_SEEK_CUR, nullptr);
    return ReadFailure(hr);
  }
  // Whole units only, up to the first zero unit.
  std::size_t whole = n / 2;
  std::size_t len = std::find(units.begin(), units.begin() + whole, u'\0') - units.begin();
  return GuardOk([&] { str_.SetString(units.data(), static_cast<int>(len)); });
}

HRESULT CZTBSTR::BSTRToArray(SAFEARRAY** ppArray) const {
  return Guard([&] { return VectorFromBstr(str_.GetBSTR(), ppArray); });
}

HRESULT CZTBSTR::ArrayToBSTR(const SAFEARRAY* pSrc) {
  return Guard([&] { return BstrFromVector(pSrc, str_.GetBSTRPtr()); });
}
