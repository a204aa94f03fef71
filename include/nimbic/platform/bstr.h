// System strings (BSTR): UTF-16 text preceded by its 32-bit byte length and
// followed by a zero unit. A BSTR is the pointer to the first character.
//
//   [-4] uint32 byte length | [0] chars ... | zero unit
//
// A null BSTR is a valid empty string for every reader below.
#pragma once

#include <nimbic/export.h>
#include <nimbic/platform/types.h>

using BSTR = WCHAR*;

NIMBIC_API BSTR SysAllocString(const OLECHAR* text);
// Copies count units of text (null text: count zero units).
NIMBIC_API BSTR SysAllocStringLen(const OLECHAR* text, UINT count);
// Byte-length form; an odd length keeps its last byte and a zero unit follows.
NIMBIC_API BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
// Replaces *bstr with a copy of text (zero-terminated). Returns FALSE when
// memory is short, leaving *bstr valid.
NIMBIC_API BOOL SysReAllocString(BSTR* bstr, const OLECHAR* text);
NIMBIC_API BOOL SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT count);
NIMBIC_API void SysFreeString(BSTR bstr);
// Length in characters (byte length / 2); 0 for null.
NIMBIC_API UINT SysStringLen(BSTR bstr);
NIMBIC_API UINT SysStringByteLen(BSTR bstr);
