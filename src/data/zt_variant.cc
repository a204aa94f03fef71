// CZTVariant from a byte buffer.
#include <nimbic/data/zt_variant.h>

#include <cstring>

#include <nimbic/platform/safearray.h>

// Makes a VT_I1 safearray holding a copy of the buffer's bytes; an empty buffer copies nothing.
CZTVariant::CZTVariant(const CZTBuffer& buffer) : VARIANT{} {
  vt = VT_ARRAY | VT_I1;
  UINT size = buffer.GetSize();
  parray = SafeArrayCreateVector(VT_I1, 0, size);
  if (parray && size) std::memcpy(parray->pvData, buffer.GetData(), size);
}
