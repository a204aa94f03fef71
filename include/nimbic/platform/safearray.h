// One-dimensional SAFEARRAY of fixed-size elements: what the library uses to
// carry byte blocks through automation types.
#pragma once

#include <nimbic/export.h>
#include <nimbic/platform/variant.h>

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

// Element types with a fixed size: VT_UI1, VT_I1, VT_I2, VT_UI2, VT_I4,
// VT_UI4, VT_INT, VT_UINT, VT_R4, VT_R8, VT_I8, VT_UI8, VT_BOOL. Data is zeroed.
NIMBIC_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
NIMBIC_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
NIMBIC_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
NIMBIC_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
NIMBIC_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
NIMBIC_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
NIMBIC_API UINT SafeArrayGetDim(SAFEARRAY* array);
NIMBIC_API UINT SafeArrayGetElemsize(SAFEARRAY* array);

// A new one-dimensional VT_UI1 array (lower bound 0) of the BSTR's bytes; a
// null BSTR gives 0 elements. E_INVALIDARG for a null out, E_OUTOFMEMORY.
NIMBIC_API HRESULT VectorFromBstr(BSTR bstr, SAFEARRAY** array);
// A new BSTR holding the bytes of a one-dimensional array of one-byte
// elements (an odd count keeps its last byte). *bstr is written only on
// success; E_INVALIDARG for null arguments or another array shape.
NIMBIC_API HRESULT BstrFromVector(const SAFEARRAY* array, BSTR* bstr);
