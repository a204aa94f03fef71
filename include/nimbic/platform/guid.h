// 128-bit interface and class identifiers.
#pragma once

#include <cstring>

#include <nimbic/export.h>
#include <nimbic/platform/types.h>

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool operator==(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Writes the 38-character registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// (upper case) plus a terminator into out, which holds at least 39 units.
// Returns the number of characters written without the terminator.
NIMBIC_API int StringFromGUID2(REFGUID guid, WCHAR* out, int cchMax);

// Parses the registry form (braces required, either case). Returns S_OK or
// E_INVALIDARG, leaving *guid untouched on failure.
NIMBIC_API HRESULT GUIDFromString(const WCHAR* text, GUID* guid);

// A new random (version 4) identifier from the kernel's random source.
// E_POINTER for null, E_FAIL when no randomness is available.
NIMBIC_API HRESULT CoCreateGuid(GUID* pguid);
