// Helpers over the data interfaces: creation, write-protected views,
// reading a field into a value, comparing a field with a value, field-to-
// field copy and comparison, conversion between the general and the SSO
// families, and the process-wide data statistics. Functions answering int
// give nonzero on success; none of them logs.
#pragma once

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/safe_interfaces.h>
#include <nimbic/data/sso_interfaces.h>
#include <nimbic/data/zt_buffer.h>
#include <nimbic/export.h>

class CZTStringW;

namespace Util::Data {
// Each writes a new empty object (one reference) to *pp without releasing
// what it held. 0 when pp is null or creation failed, else 1.
NIMBIC_API int CreateZTBuffer(IZTBuffer** ppBuf);
NIMBIC_API int CreateZTData(IZTData** ppData);
NIMBIC_API int CreateZTArray(IZTArray** ppArray);

// A write-protected view of source in *ppSafe (null written first); a
// source that is already a view is handed out itself. Nested bags and
// arrays read through a view come back as views.
NIMBIC_API int CreateZTDataSafe(IZTDataRead* source, IZTDataRead** ppSafe);
NIMBIC_API int CreateZTArraySafe(IZTArrayRead* source, IZTArrayRead** ppSafe);

// Field into value: 1 exactly when the getter succeeds; out is written
// only then (the buffer forms release out's component first).
NIMBIC_API int GetZTDataStr(IZTDataRead* bag, LPCWSTR name, CZTStringW& out);
NIMBIC_API int GetZTDataBuf(IZTDataRead* bag, LPCWSTR name, CZTBuffer& out);
NIMBIC_API int GetZTDataBufTyped(IZTDataRead* bag, LPCWSTR name, CZTBuffer& out, UINT& subtype);

// Field against value: 1 exactly when the field exists with the function's
// kind and its value equals the argument. EqualBool compares GetBool's 0/1
// with the argument as given.
NIMBIC_API int EqualBool(IZTDataRead* bag, LPCWSTR name, int value);
NIMBIC_API int EqualByte(IZTDataRead* bag, LPCWSTR name, BYTE value);
NIMBIC_API int EqualChar(IZTDataRead* bag, LPCWSTR name, CHAR value);
NIMBIC_API int EqualWord(IZTDataRead* bag, LPCWSTR name, WORD value);
NIMBIC_API int EqualShort(IZTDataRead* bag, LPCWSTR name, SHORT value);
NIMBIC_API int EqualDWord(IZTDataRead* bag, LPCWSTR name, DWORD value);
NIMBIC_API int EqualInt(IZTDataRead* bag, LPCWSTR name, INT value);
NIMBIC_API int EqualStr(IZTDataRead* bag, LPCWSTR name, const CZTStringW& value);
NIMBIC_API int EqualBuf(IZTDataRead* bag, LPCWSTR name, const CZTBuffer& value);
NIMBIC_API int EqualInterface(IZTDataRead* bag, LPCWSTR name, IUnknown* value);
NIMBIC_API int EqualZTData(IZTDataRead* bag, LPCWSTR name, IZTDataRead* other);
NIMBIC_API int EqualZTDataArray(IZTDataRead* bag, LPCWSTR name, IZTArrayRead* other);

// nameA of a against nameB of b, by nameA's kind; 0 when a and b are the
// same object.
NIMBIC_API int EqualZTDataField(IZTDataRead* a, IZTDataRead* b, LPCWSTR nameA, LPCWSTR nameB);
// sourceName of source written to targetName of target with the setter of
// its kind (deep for bags and arrays, shared for interfaces).
NIMBIC_API int CopyZTDataField(IZTDataRead* source, IZTData* target, LPCWSTR sourceName, LPCWSTR targetName);
}  // namespace Util::Data

namespace Util::SSOData {
NIMBIC_API int CreateZTBuffer(IZTSSOBuffer** ppBuf);
NIMBIC_API int CreateZTData(IZTSSOData** ppData);
NIMBIC_API int CreateZTArray(IZTSSOArray** ppArray);

NIMBIC_API int GetZTDataStr(IZTSSODataRead* bag, LPCWSTR name, CZTStringW& out);
NIMBIC_API int GetZTDataBuf(IZTSSODataRead* bag, LPCWSTR name, CZTSSOBuffer& out);

NIMBIC_API int EqualBool(IZTSSODataRead* bag, LPCWSTR name, int value);
NIMBIC_API int EqualByte(IZTSSODataRead* bag, LPCWSTR name, BYTE value);
NIMBIC_API int EqualChar(IZTSSODataRead* bag, LPCWSTR name, CHAR value);
NIMBIC_API int EqualWord(IZTSSODataRead* bag, LPCWSTR name, WORD value);
NIMBIC_API int EqualShort(IZTSSODataRead* bag, LPCWSTR name, SHORT value);
NIMBIC_API int EqualDWord(IZTSSODataRead* bag, LPCWSTR name, DWORD value);
NIMBIC_API int EqualInt(IZTSSODataRead* bag, LPCWSTR name, INT value);
NIMBIC_API int EqualStr(IZTSSODataRead* bag, LPCWSTR name, const CZTStringW& value);
NIMBIC_API int EqualBuf(IZTSSODataRead* bag, LPCWSTR name, const CZTSSOBuffer& value);
NIMBIC_API int EqualInterface(IZTSSODataRead* bag, LPCWSTR name, IUnknown* value);
NIMBIC_API int EqualZTData(IZTSSODataRead* bag, LPCWSTR name, IZTSSODataRead* other);
NIMBIC_API int EqualZTDataArray(IZTSSODataRead* bag, LPCWSTR name, IZTSSOArrayRead* other);

NIMBIC_API int EqualZTDataField(IZTSSODataRead* a, IZTSSODataRead* b, LPCWSTR nameA, LPCWSTR nameB);
NIMBIC_API int CopyZTDataField(IZTSSODataRead* source, IZTSSOData* target, LPCWSTR sourceName, LPCWSTR targetName);
}  // namespace Util::SSOData

// Between the families, through documents and buffer bytes. The new object
// is written to the out pointer right after creation and stays there, owned
// by the caller, whatever the result.
namespace Util::SSOConvert {
NIMBIC_API HRESULT ConvertZTSSOBufferToZTBuffer(IZTSSOBuffer* source, IZTBuffer** ppOut);
NIMBIC_API HRESULT ConvertZTBufferToZTSSOBuffer(IZTBuffer* source, IZTSSOBuffer** ppOut);
NIMBIC_API HRESULT ConvertZTSSODataToZTData(IZTSSOData* source, IZTData** ppOut);
// ZT_E_MALFORMED_DOCUMENT when the tree holds Double or BufTyped values; the
// new bag then holds the fields read before the refused one.
NIMBIC_API HRESULT ConvertZTDataToZTSSOData(IZTData* source, IZTSSOData** ppOut);
}  // namespace Util::SSOConvert

// Low 32 bits of the bytes accounted to bags, arrays and their values.
NIMBIC_API UINT GetDataMemoryUsage();
// Low 32 bits of the number of live bags.
NIMBIC_API UINT GetDataCount();
