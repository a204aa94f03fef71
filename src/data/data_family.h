// The two data families as types, so that the field helpers and the
// conversions are written once: the interfaces of each family, its buffer
// value class and its creation functions.
#pragma once

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/sso_interfaces.h>
#include <nimbic/data/zt_buffer.h>

#include "data/data_factory.h"

namespace nimbic::data {

struct GeneralFamily {
  using DataRead = IZTDataRead;
  using Data = IZTData;
  using ArrayRead = IZTArrayRead;
  using Array = IZTArray;
  using Buffer = IZTBuffer;
  using BufferValue = CZTBuffer;
  // Double and BufTyped values exist only here.
  static constexpr bool kWideKinds = true;
  static Data* NewData() { return NewBag(); }
  static Array* NewArrayObject() { return NewArray(); }
  static Buffer* NewBufferObject() { return NewBuffer(); }
};

struct SSOFamily {
  using DataRead = IZTSSODataRead;
  using Data = IZTSSOData;
  using ArrayRead = IZTSSOArrayRead;
  using Array = IZTSSOArray;
  using Buffer = IZTSSOBuffer;
  using BufferValue = CZTSSOBuffer;
  static constexpr bool kWideKinds = false;
  static Data* NewData() { return NewSSOBag(); }
  static Array* NewArrayObject() { return NewSSOArray(); }
  static Buffer* NewBufferObject() { return NewSSOBuffer(); }
};

}  // namespace nimbic::data
