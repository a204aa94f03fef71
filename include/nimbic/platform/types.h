// Basic scalar types and result codes shared by every component interface.
// Results are 32-bit codes; negative values are failures.
#pragma once

#include <cstddef>
#include <cstdint>

using HRESULT = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using CHAR = char;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using BOOL = int;
using FLOAT = float;
using DOUBLE = double;
using LCID = std::uint32_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;

// A calendar date and time of day; wDayOfWeek counts from Sunday = 0.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;  // 1..12
  // Stands before wDay, so a positional initialiser must give the weekday third: year, month,
  // weekday, day. Values run from 0 to 6 for Saturday.
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

#ifndef TRUE
// BOOL is a plain int, so a true result may be another nonzero value; test against zero rather
// than comparing with TRUE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr HRESULT S_OK = 0;
// Positive, so SUCCEEDED accepts it. A caller that must tell it from S_OK, such as one reading a
// stream to its end, has to compare the code itself.
constexpr HRESULT S_FALSE = 1;
// The literal exceeds the range of a signed 32-bit integer, hence the u suffix and the cast. The
// bits stay the same and the value becomes -2147467259, which FAILED recognises by its sign.
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// Also negative, so a caller that treats it as "not ready yet" must check for it before a general
// FAILED test.
constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);

// Data model results.
constexpr HRESULT ZT_E_FIELD_NOT_FOUND = static_cast<HRESULT>(0xE0630001u);
// The 0xE063 upper half keeps these codes apart from the 0x8 codes above, and its top bit still
// makes them failures.
constexpr HRESULT ZT_E_TYPE_DIFFERS = static_cast<HRESULT>(0xE0630002u);
constexpr HRESULT ZT_E_MALFORMED_DOCUMENT = static_cast<HRESULT>(0xE0630004u);

// Tests the sign only, so both 0 and 1 pass.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
