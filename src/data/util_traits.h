// What the field helpers and the conversions need of each data family, so
// that they are written once: the family's interfaces and creation
// functions (data_family.h) plus its buffer value class.
#pragma once

#include <nimbic/data/zt_buffer.h>

#include "data/data_factory.h"
#include "data/data_family.h"

namespace nimbic::data {

template <class Family, class Value>
struct UtilTraits : Family {
  using BufferValue = Value;
  // Double and BufTyped values exist only in the general family.
  static constexpr bool kWideKinds = Family::kMaxType >= ZT_DATA_TYPE_BUFTYPED;
  static typename Family::Buffer* NewBufferObject() { return NewBufferOf<typename Family::Buffer>(); }
};

using GeneralUtilTraits = UtilTraits<GeneralFamily, CZTBuffer>;
using SSOUtilTraits = UtilTraits<SSOFamily, CZTSSOBuffer>;

}  // namespace nimbic::data
