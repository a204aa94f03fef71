// CZTVariant: the system VARIANT with one constructor more, carrying a byte
// buffer as an array of signed bytes (VT_ARRAY | VT_I1).
#pragma once

#include <nimbic/data/zt_buffer.h>
#include <nimbic/export.h>
#include <nimbic/platform/variant.h>

// Owns what it holds only as a VARIANT does: VariantClear frees the array.
class NIMBIC_API CZTVariant : public VARIANT {
 public:
  // A one-dimensional array (lower bound 0) of the buffer's bytes. When the
  // array cannot be made the type is still set and the array is null.
  explicit CZTVariant(const CZTBuffer& buffer);
};
