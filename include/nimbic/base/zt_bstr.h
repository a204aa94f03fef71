// CZTBSTR: text that crosses component interfaces as a BSTR, built on one
// CZTStringW. Members that return a result code report failures as codes
// (never by throwing); constructors and assignment operators throw like the
// string class.
#pragma once

#include <nimbic/base/zt_string.h>
#include <nimbic/export.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/guid.h>
#include <nimbic/platform/safearray.h>
#include <nimbic/platform/stream.h>
#include <nimbic/platform/variant.h>

// Stream form:
//
//   offset 0  uint32 LE  byte count n (0 = empty text)
//   offset 4  n bytes    UTF-16LE units, then one zero unit (n = 2 * length + 2)
class NIMBIC_API CZTBSTR {
 public:
  CZTBSTR();
  // n zero characters; 0 gives an empty text.
  explicit CZTBSTR(int nSize);
  // The first n characters; null text with n != 0 throws E_INVALIDARG.
  CZTBSTR(int nSize, const WCHAR* psz);
  CZTBSTR(const WCHAR* psz);
  // Registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
  explicit CZTBSTR(const GUID& guid);
  // The source's text up to its first zero character.
  CZTBSTR(const CZTBSTR& src);
  // Takes the source's whole text, embedded zeros included; the source is
  // left empty.
  CZTBSTR(CZTBSTR&& src) noexcept;
  ~CZTBSTR();

  // Same text (every recorded character): nothing; else shares the
  // source's buffer.
  CZTBSTR& operator=(const CZTBSTR& src);
  // Own character pointer: nothing; else the text up to its first zero.
  CZTBSTR& operator=(const WCHAR* psz);
  HRESULT AssignBSTR(const BSTR bstr);
  // Copies the text; the caller keeps and frees bstr.
  void Attach(BSTR bstr);

  // New BSTR of the text up to its first zero; null when memory is short.
  BSTR Copy() const;
  // Same as Copy: the wrapper keeps its text.
  BSTR Detach();
  HRESULT CopyTo(BSTR* pbstr) const;
  // Sets VT_BSTR and a new copy without clearing what the VARIANT held.
  HRESULT CopyTo(VARIANT* pvarDest) const;

  // Read-only BSTR view, never null.
  operator BSTR() const;
  // Slot for an output BSTR argument, taken in at the next use.
  BSTR* operator&();
  CZTStringW& GetStr() { return str_; }
  const CZTStringW& GetStr() const { return str_; }
  UINT Length() const;
  UINT ByteLength() const;
  bool IsEmpty() const;
  void Empty();

  // All of the other's recorded characters, embedded zeros included.
  HRESULT Append(const CZTBSTR& bstrSrc);
  HRESULT Append(const WCHAR* psz);
  HRESULT Append(const WCHAR* pch, int nLength);
  // Null or length 0: nothing.
  HRESULT AppendBSTR(BSTR bstr);
  HRESULT Append(WCHAR ch);
  // Widened with its sign: bytes from 0x80 give U+FF80..U+FFFF.
  HRESULT Append(char ch);
  CZTBSTR& operator+=(const CZTBSTR& bstrSrc);
  CZTBSTR& operator+=(const WCHAR* psz);
  // The text's bytes, then these, read as UTF-16 up to the first zero unit;
  // an odd count makes the last byte the low byte of a final character.
  // E_OUTOFMEMORY when the byte total passes a signed 32-bit count,
  // E_INVALIDARG for a negative count.
  HRESULT AppendBytes(const char* lpsz, int nLen);

  HRESULT ToLower();
  HRESULT ToUpper();
  bool LoadString(void* hInst, UINT nID);

  // Locale collation of the two texts over their recorded lengths, embedded
  // zeros included.
  bool operator<(const CZTBSTR& other) const;
  bool operator>(const CZTBSTR& other) const;
  bool operator==(const CZTBSTR& other) const;
  bool operator!=(const CZTBSTR& other) const;
  // Code-unit equality of the string class (up to the text's first zero);
  // collation as above for < and >, a null text counting as empty. The
  // CZTStringW forms spare callers an ambiguous conversion.
  bool operator==(const WCHAR* psz) const;
  bool operator==(WCHAR* psz) const;
  bool operator!=(const WCHAR* psz) const;
  bool operator!=(WCHAR* psz) const;
  bool operator<(const WCHAR* psz) const;
  bool operator<(WCHAR* psz) const;
  bool operator>(const WCHAR* psz) const;
  bool operator>(WCHAR* psz) const;
  bool operator==(const CZTStringW& str) const;
  bool operator!=(const CZTStringW& str) const;
  bool operator<(const CZTStringW& str) const;
  bool operator>(const CZTStringW& str) const;

  // E_INVALIDARG for a null stream, else the stream's result code.
  HRESULT WriteToStream(IStream* pStream) const;
  // Empties the text, then reads one stream form. A short stream gives
  // E_FAIL; a failure while reading the text (a count of 1, or a count
  // larger than what the stream holds) leaves the position at the count.
  // A trailing odd byte of the text is dropped.
  HRESULT ReadFromStream(IStream* pStream);

  // A new one-dimensional VT_UI1 array of the text's bytes.
  HRESULT BSTRToArray(SAFEARRAY** ppArray) const;
  // The array's bytes become the text; unchanged on failure.
  HRESULT ArrayToBSTR(const SAFEARRAY* pSrc);

 private:
  int CollateWith(const CZTBSTR& other) const;

  CZTStringW str_;
};

NIMBIC_API bool operator==(const WCHAR* psz, const CZTBSTR& bstr);
NIMBIC_API bool operator!=(const WCHAR* psz, const CZTBSTR& bstr);
NIMBIC_API bool operator==(const CZTStringW& str, const CZTBSTR& bstr);
NIMBIC_API bool operator!=(const CZTStringW& str, const CZTBSTR& bstr);
