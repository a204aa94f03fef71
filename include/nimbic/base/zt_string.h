// Wide (UTF-16) and narrow strings used in every public signature that
// carries text: reference-counted, copy-on-write, one pointer per object,
// with tagged UTF-8, GBK and 7-bit conversions between the widths.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <exception>

#include <nimbic/export.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/guid.h>
#include <nimbic/platform/types.h>
#include <nimbic/platform/variant.h>

// Buffer header, directly before the first character:
//
//   offset  0  BSTR     pending BSTR (wide only; null otherwise)
//   offset  8  int32    reference count (atomic)
//   offset 12  int32    capacity  (wide: bytes, narrow: characters)
//   offset 16  int32    length    (wide: bytes, narrow: characters)
//   offset 20  chars... then one zero character
//
// The wide length is a byte count right before the text, so the wide
// character pointer is a valid read-only BSTR.
#pragma pack(push, 4)
struct ZtStringData {
  BSTR pendingBstr;
  std::int32_t nRefs;
  std::int32_t nAllocLength;
  std::int32_t nDataLength;

  void* data() { return this + 1; }
};
#pragma pack(pop)
static_assert(sizeof(ZtStringData) == 20, "string header layout");

// Allocation interface of string buffers. Blocks hold (chars + 1) * charSize
// + sizeof(ZtStringData) bytes.
class NIMBIC_API IZtStringMgr {
 public:
  // New zero-filled block with count 1, or null (negative count, no memory).
  virtual ZtStringData* Allocate(int nChars, int nCharSize) = 0;
  virtual void Free(ZtStringData* pData) = 0;
  // Resized block, or null leaving pData valid.
  virtual ZtStringData* Reallocate(ZtStringData* pData, int nChars, int nCharSize) = 0;
  // The shared empty buffer, with its count incremented.
  virtual ZtStringData* GetNilString() = 0;
  virtual IZtStringMgr* Clone() = 0;

 protected:
  ~IZtStringMgr() = default;
};

class NIMBIC_API CZtStringMgr final : public IZtStringMgr {
 public:
  CZtStringMgr();
  ZtStringData* Allocate(int nChars, int nCharSize) override;
  void Free(ZtStringData* pData) override;
  ZtStringData* Reallocate(ZtStringData* pData, int nChars, int nCharSize) override;
  ZtStringData* GetNilString() override;
  IZtStringMgr* Clone() override;

 private:
  // Header plus four zero bytes: a terminator for either width.
  struct alignas(8) Nil {
    ZtStringData header;
    char zeros[4];
  } nil_;
};

// The process-wide manager, created on first use and never destroyed.
NIMBIC_API IZtStringMgr* ZtGetDefaultStringManager();

// Thrown by the string classes: E_INVALIDARG, E_OUTOFMEMORY, or the result
// of a failed VARIANT conversion.
class NIMBIC_API CZTStringException : public std::exception {
 public:
  explicit CZTStringException(HRESULT hr) noexcept : hr_(hr) {}
  HRESULT GetErrorCode() const noexcept { return hr_; }
  const char* what() const noexcept override;

 private:
  HRESULT hr_;
};

// Conversion tags for the constructors that change width.
struct tagUTF8 {};
struct tagGBK {};
struct tagEN {};

class NIMBIC_API CZTStringW {
 public:
  CZTStringW();
  CZTStringW(const WCHAR* psz);
  CZTStringW(const WCHAR* pch, int nLength);
  CZTStringW(const CZTStringW& src);
  CZTStringW(CZTStringW&& src) noexcept;
  CZTStringW(WCHAR ch, int nRepeat = 1);
  // n zero characters, length n.
  explicit CZTStringW(int nLength);
  // Registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
  explicit CZTStringW(const GUID& guid);
  explicit CZTStringW(const VARIANT& var);
  // UTF-8, GBK or one-byte-per-unit source; n < 0: up to the first zero.
  CZTStringW(tagUTF8, const char* psz, int n = -1);
  CZTStringW(tagGBK, const char* psz, int n = -1);
  CZTStringW(tagEN, const char* psz, int n = -1);
  ~CZTStringW();

  int GetLength() const;
  int GetAllocLength() const;
  int GetByteLength() const;
  bool IsEmpty() const;

  const WCHAR* GetString() const;
  operator const WCHAR*() const { return GetString(); }
  // i == length returns the terminator; i < 0 or i > length throws.
  WCHAR GetAt(int i) const;
  WCHAR operator[](int i) const;
  // True only for an object without a buffer, which never happens once constructed.
  bool operator!() const { return data_ == nullptr; }

  void SetAt(int i, WCHAR ch);
  WCHAR* GetBuffer();
  WCHAR* GetBuffer(int nMinBufferLength);
  WCHAR* GetBufferSetLength(int nLength);
  // n = -1: up to the first zero character.
  void ReleaseBuffer(int nNewLength = -1);
  void Preallocate(int nLength);
  void Truncate(int nNewLength);
  void Empty();

  CZTStringW& operator=(const CZTStringW& src);
  CZTStringW& operator=(CZTStringW&& src) noexcept;
  CZTStringW& operator=(const WCHAR* psz);
  CZTStringW& operator=(WCHAR ch);
  CZTStringW& operator=(const VARIANT& var);
  void SetString(const WCHAR* psz);
  void SetString(const WCHAR* pch, int nLength);

  void Append(const WCHAR* psz);
  // Inline when the buffer is private, has room and no BSTR is pending;
  // everything else (growth, sharing, take-in, errors) goes to AppendSlow.
  void Append(const WCHAR* pch, int nLength) {
    ZtStringData* h = Header();
    if (nLength > 0 && pch && !h->pendingBstr && nLength <= (h->nAllocLength - h->nDataLength) / 2 &&
        __atomic_load_n(&h->nRefs, __ATOMIC_ACQUIRE) == 1) {
      WCHAR* end = data_ + h->nDataLength / 2;
      std::memmove(end, pch, static_cast<std::size_t>(nLength) * sizeof(WCHAR));
      end[nLength] = 0;
      h->nDataLength += nLength * 2;
      return;
    }
    AppendSlow(pch, nLength);
  }
  void Append(const CZTStringW& str);
  void AppendChar(WCHAR ch) {
    ZtStringData* h = Header();
    int bytes = h->nDataLength;
    if (bytes < h->nAllocLength && __atomic_load_n(&h->nRefs, __ATOMIC_ACQUIRE) == 1 && !h->pendingBstr)
        [[likely]] {
      auto* end = reinterpret_cast<WCHAR*>(reinterpret_cast<char*>(data_) + bytes);
      end[0] = ch;
      end[1] = 0;
      h->nDataLength = bytes + 2;
      return;
    }
    AppendSlow(&ch, 1);
  }
  // All of the BSTR's recorded characters, embedded zeros included.
  void AppendBSTR(BSTR bstr);
  CZTStringW& operator+=(const CZTStringW& str);
  CZTStringW& operator+=(const WCHAR* psz);
  CZTStringW& operator+=(WCHAR ch) {
    AppendChar(ch);
    return *this;
  }
  CZTStringW& operator+=(const VARIANT& var);

  // Null text compares as smaller (returns 1).
  int Compare(const WCHAR* psz) const;
  int CompareNoCase(const WCHAR* psz) const;
  int Collate(const WCHAR* psz) const;
  int CollateNoCase(const WCHAR* psz) const;

  int Find(WCHAR ch, int iStart = 0) const;
  int Find(const WCHAR* pszSub, int iStart = 0) const;
  // Same as Find(psz, 0): the whole argument is searched as a substring.
  int FindOneOf(const WCHAR* psz) const;
  int ReverseFind(WCHAR ch) const;

  int Insert(int iIndex, WCHAR ch);
  int Insert(int iIndex, const WCHAR* psz);
  int Delete(int iIndex, int nCount = 1);
  int Replace(WCHAR chOld, WCHAR chNew);
  int Replace(const WCHAR* pszOld, const WCHAR* pszNew);
  int Remove(WCHAR ch);
  CZTStringW& MakeUpper();
  CZTStringW& MakeLower();
  CZTStringW& MakeReverse();

  CZTStringW& Trim();
  CZTStringW& Trim(WCHAR ch);
  CZTStringW& Trim(const WCHAR* pszSet);
  CZTStringW& TrimLeft();
  CZTStringW& TrimLeft(WCHAR ch);
  CZTStringW& TrimLeft(const WCHAR* pszSet);
  CZTStringW& TrimRight();
  CZTStringW& TrimRight(WCHAR ch);
  CZTStringW& TrimRight(const WCHAR* pszSet);

  CZTStringW Mid(int iFirst) const;
  CZTStringW Mid(int iFirst, int nCount) const;
  CZTStringW Left(int nCount) const;
  CZTStringW Right(int nCount) const;
  CZTStringW Tokenize(const WCHAR* pszTokens, int& iStart) const;
  CZTStringW SpanIncluding(const WCHAR* pszCharSet) const;

  // printf-style; %s takes a wide string, %S a narrow one. A malformed
  // format leaves the text unchanged.
  void Format(const WCHAR* pszFormat, ...);
  void FormatV(const WCHAR* pszFormat, va_list args);
  void AppendFormat(const WCHAR* pszFormat, ...);

  // The library carries no string resources: returns 0, text unchanged.
  int LoadString(void* hInstance, UINT nID);
  int LoadString(void* hInstance, UINT nID, WORD wLanguageID);

  // The text as a read-only BSTR, without copying.
  BSTR GetBSTR() const;
  // Slot for an output BSTR argument; its BSTR is taken in by the next
  // member call (or freed unread by an assignment).
  BSTR* GetBSTRPtr();
  CZTStringW& Refresh();
  // New BSTR copy of the text; the caller frees it.
  BSTR AllocSysString() const;
  BSTR SetSysString(BSTR* pbstr) const;

 private:
  ZtStringData* Header() const { return reinterpret_cast<ZtStringData*>(data_) - 1; }
  void TakeIn() const;
  void AppendSlow(const WCHAR* pch, int nLength);

  WCHAR* data_;
};

class NIMBIC_API CZTStringA {
 public:
  CZTStringA();
  CZTStringA(const char* psz);
  CZTStringA(const char* pch, int nLength);
  CZTStringA(const CZTStringA& src);
  CZTStringA(CZTStringA&& src) noexcept;
  CZTStringA(char ch, int nRepeat = 1);
  // UTF-8 (no byte limit), GBK, or 7-bit ("_" for units from 0x80 up).
  CZTStringA(tagUTF8, const WCHAR* psz, int n = -1);
  CZTStringA(tagGBK, const WCHAR* psz, int n = -1);
  CZTStringA(tagEN, const WCHAR* psz, int n = -1);
  ~CZTStringA();

  int GetLength() const;
  int GetAllocLength() const;
  bool IsEmpty() const;

  const char* GetString() const;
  operator const char*() const { return GetString(); }
  char GetAt(int i) const;
  char operator[](int i) const;
  bool operator!() const { return data_ == nullptr; }

  void SetAt(int i, char ch);
  char* GetBuffer();
  char* GetBuffer(int nMinBufferLength);
  char* GetBufferSetLength(int nLength);
  void ReleaseBuffer(int nNewLength = -1);
  void Preallocate(int nLength);
  void Truncate(int nNewLength);
  void Empty();

  CZTStringA& operator=(const CZTStringA& src);
  CZTStringA& operator=(CZTStringA&& src) noexcept;
  CZTStringA& operator=(const char* psz);
  CZTStringA& operator=(char ch);
  void SetString(const char* psz);
  void SetString(const char* pch, int nLength);

  void Append(const char* psz);
  // Inline when the buffer is private and has room; else AppendSlow.
  void Append(const char* pch, int nLength) {
    ZtStringData* h = Header();
    if (nLength > 0 && pch && nLength <= h->nAllocLength - h->nDataLength &&
        __atomic_load_n(&h->nRefs, __ATOMIC_ACQUIRE) == 1) {
      char* end = data_ + h->nDataLength;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// pch holds nLength bytes; gcc may assume the size of the caller's array.
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
      std::memmove(end, pch, static_cast<std::size_t>(nLength));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      end[nLength] = 0;
      h->nDataLength += nLength;
      return;
    }
    AppendSlow(pch, nLength);
  }
  void Append(const CZTStringA& str);
  void AppendChar(char ch) {
    ZtStringData* h = Header();
    int len = h->nDataLength;
    if (len < h->nAllocLength && __atomic_load_n(&h->nRefs, __ATOMIC_ACQUIRE) == 1) [[likely]] {
      data_[len] = ch;
      data_[len + 1] = 0;
      h->nDataLength = len + 1;
      return;
    }
    AppendSlow(&ch, 1);
  }
  CZTStringA& operator+=(const CZTStringA& str);
  CZTStringA& operator+=(const char* psz);
  CZTStringA& operator+=(char ch) {
    AppendChar(ch);
    return *this;
  }

  int Compare(const char* psz) const;
  int CompareNoCase(const char* psz) const;

  int Find(char ch, int iStart = 0) const;
  int Find(const char* pszSub, int iStart = 0) const;
  int FindOneOf(const char* psz) const;
  int ReverseFind(char ch) const;

  int Insert(int iIndex, char ch);
  int Insert(int iIndex, const char* psz);
  int Delete(int iIndex, int nCount = 1);
  int Replace(char chOld, char chNew);
  int Replace(const char* pszOld, const char* pszNew);
  // Returns the number of bytes removed.
  int Remove(char ch);
  CZTStringA& MakeUpper();
  CZTStringA& MakeLower();
  // Reverses bytes.
  CZTStringA& MakeReverse();

  CZTStringA& Trim();
  CZTStringA& Trim(char ch);
  CZTStringA& Trim(const char* pszSet);
  CZTStringA& TrimLeft();
  CZTStringA& TrimLeft(char ch);
  CZTStringA& TrimLeft(const char* pszSet);
  CZTStringA& TrimRight();
  CZTStringA& TrimRight(char ch);
  CZTStringA& TrimRight(const char* pszSet);

  CZTStringA Mid(int iFirst) const;
  CZTStringA Mid(int iFirst, int nCount) const;
  CZTStringA Left(int nCount) const;
  CZTStringA Right(int nCount) const;

  // printf-style; %s takes a narrow string, %S a wide one.
  void Format(const char* pszFormat, ...);
  void FormatV(const char* pszFormat, va_list args);

 private:
  ZtStringData* Header() const { return reinterpret_cast<ZtStringData*>(data_) - 1; }
  void AppendSlow(const char* pch, int nLength);

  char* data_;
};

NIMBIC_API CZTStringW operator+(const CZTStringW& a, const CZTStringW& b);
NIMBIC_API CZTStringW operator+(const CZTStringW& a, const WCHAR* b);
NIMBIC_API CZTStringW operator+(const WCHAR* a, const CZTStringW& b);
NIMBIC_API CZTStringW operator+(const CZTStringW& a, WCHAR b);
NIMBIC_API CZTStringW operator+(WCHAR a, const CZTStringW& b);
NIMBIC_API CZTStringA operator+(const CZTStringA& a, const CZTStringA& b);
NIMBIC_API CZTStringA operator+(const CZTStringA& a, const char* b);
NIMBIC_API CZTStringA operator+(const char* a, const CZTStringA& b);
NIMBIC_API CZTStringA operator+(const CZTStringA& a, char b);
NIMBIC_API CZTStringA operator+(char a, const CZTStringA& b);

// Comparison operators: code-unit order, like Compare.
#define NIMBIC_ZT_STRING_COMPARE(Str, Ch, op)                                     \
  inline bool operator op(const Str& a, const Str& b) { return a.Compare(b) op 0; } \
  inline bool operator op(const Str& a, const Ch* b) { return a.Compare(b) op 0; }  \
  inline bool operator op(const Ch* a, const Str& b) { return 0 op b.Compare(a); }
#define NIMBIC_ZT_STRING_OPERATORS(Str, Ch)                                         \
  NIMBIC_ZT_STRING_COMPARE(Str, Ch, ==)                                             \
  NIMBIC_ZT_STRING_COMPARE(Str, Ch, !=)                                             \
  NIMBIC_ZT_STRING_COMPARE(Str, Ch, <)                                              \
  NIMBIC_ZT_STRING_COMPARE(Str, Ch, >)                                              \
  NIMBIC_ZT_STRING_COMPARE(Str, Ch, <=)                                             \
  NIMBIC_ZT_STRING_COMPARE(Str, Ch, >=)                                             \
  inline bool operator==(const Str& a, Ch b) { return a.GetLength() == 1 && a[0] == b; } \
  inline bool operator==(Ch a, const Str& b) { return b == a; }                     \
  inline bool operator!=(const Str& a, Ch b) { return !(a == b); }                  \
  inline bool operator!=(Ch a, const Str& b) { return !(b == a); }

NIMBIC_ZT_STRING_OPERATORS(CZTStringW, WCHAR)
NIMBIC_ZT_STRING_OPERATORS(CZTStringA, char)

#undef NIMBIC_ZT_STRING_OPERATORS
#undef NIMBIC_ZT_STRING_COMPARE
