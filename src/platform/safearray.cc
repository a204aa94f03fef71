// One-dimensional arrays of fixed-size elements.
#include <nimbic/platform/safearray.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace {

constexpr USHORT kFeatureFixedSize = 0x10;

// Bytes per element; 0 marks a type that is not supported, which makes SafeArrayCreateVector
// return null. The listed types are plain numbers that own nothing, which is why SafeArrayDestroy
// can free the data without visiting the elements.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_UI1: case VT_I1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: return 4;
    case VT_R8: case VT_I8: case VT_UI8: return 8;
    default: return 0;
  }
}

// The last index, when it fits a LONG; an empty array's is lowerBound - 1.
std::optional<LONG> UpperBound(LONG lowerBound, ULONG count) {
  // Computed in 64 bits so the sum cannot wrap: with a 32-bit LONG, lower bound 2147483647 and two
  // elements give 2147483648, which is refused. An empty array at the lowest LONG is refused too,
  // its last index falling below the range.
  const std::int64_t upper = static_cast<std::int64_t>(lowerBound) + count - 1;
  if (upper > std::numeric_limits<LONG>::max() || upper < std::numeric_limits<LONG>::min()) return std::nullopt;
  return static_cast<LONG>(upper);
}

}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
  ULONG size = ElementSize(vt);
  if (!size) return nullptr;
  // Keeps the byte size within 32 bits. For four-byte elements the largest count that passes is
  // 1073741823.
  if (count > std::numeric_limits<std::uint32_t>::max() / size) return nullptr;
  if (!UpperBound(lowerBound, count)) return nullptr;
  auto* a = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!a) return nullptr;
  // An empty array still gets room for one element, so a null pvData can only mean that the
  // allocation failed. calloc also makes the elements start at zero.
  a->pvData = std::calloc(count ? count : 1, size);
  if (!a->pvData) {
    std::free(a);
    return nullptr;
  }
  a->cDims = 1;
  a->fFeatures = kFeatureFixedSize;
  a->cbElements = size;
  a->rgsabound[0].cElements = count;
  a->rgsabound[0].lLbound = lowerBound;
  return a;
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (!a) return S_OK;
  // A locked array stays whole and still belongs to the caller, who can destroy it after the last
  // SafeArrayUnaccessData.
  if (a->cLocks) return static_cast<HRESULT>(0x8002000Du);  // DISP_E_ARRAYISLOCKED
  std::free(a->pvData);
  std::free(a);
  return S_OK;
}

// Each success adds a lock that must be paired with SafeArrayUnaccessData. The data pointer is
// borrowed: the array keeps ownership.
HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
  if (!a || !data) return E_INVALIDARG;
  ++a->cLocks;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  // An unmatched call is refused so that the count cannot drop below zero.
  if (!a->cLocks) return E_UNEXPECTED;
  --a->cLocks;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (!a || !bound) return E_INVALIDARG;
  if (dim != 1) return static_cast<HRESULT>(0x8002000Bu);  // DISP_E_BADINDEX
  *bound = a->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (!a || !bound) return E_INVALIDARG;
  // Dimensions are numbered from 1. The bound is worked out from the stored lower bound and count:
  // 5 with three elements gives 7, and 0 with none gives -1.
  if (dim != 1) return static_cast<HRESULT>(0x8002000Bu);
  const std::optional<LONG> upper = UpperBound(a->rgsabound[0].lLbound, a->rgsabound[0].cElements);
  if (!upper) return static_cast<HRESULT>(0x8002000Au);  // DISP_E_OVERFLOW
  *bound = *upper;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* a) { return a ? a->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* a) { return a ? a->cbElements : 0; }

// Copies bytes, not characters, so odd lengths and embedded zeros survive. The caller owns the new
// array, and *array is written only on success.
HRESULT VectorFromBstr(BSTR bstr, SAFEARRAY** array) {
  if (!array) return E_INVALIDARG;
  UINT bytes = SysStringByteLen(bstr);
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, bytes);
  if (!a) return E_OUTOFMEMORY;
  if (bytes) std::memcpy(a->pvData, bstr, bytes);
  *array = a;
  return S_OK;
}

HRESULT BstrFromVector(const SAFEARRAY* array, BSTR* bstr) {
  // Any one-byte element type will do, since only the size is compared. The element count
  // therefore equals the byte length of the new string.
  if (!array || !bstr || array->cDims != 1 || array->cbElements != 1) return E_INVALIDARG;
  BSTR b = SysAllocStringByteLen(static_cast<const char*>(array->pvData), array->rgsabound[0].cElements);
  if (!b) return E_OUTOFMEMORY;
  *bstr = b;
  return S_OK;
}
