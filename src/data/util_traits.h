// What the field helpers and the conversions need of each data family, so
// that they are written once: its interfaces, its buffer value class and
// its creation functions.
#pragma once

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/sso_interfaces.h>
#include <nimbic/data/zt_buffer.h>

#include "data/data_factory.h"

namespace nimbic::data {

struct GeneralUtilTraits {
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

struct SSOUtilTraits {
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
