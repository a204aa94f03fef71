// New empty objects of the library's own data classes, created directly
// (not through the class factory), each with one reference; null when
// memory is short.
#pragma once

#include <type_traits>

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/sso_interfaces.h>

namespace nimbic::data {

IZTBuffer* NewBuffer();
IZTSSOBuffer* NewSSOBuffer();
IZTData* NewBag();
IZTArray* NewArray();
IZTSSOData* NewSSOBag();
IZTSSOArray* NewSSOArray();

// NewBuffer or NewSSOBuffer, by interface.
template <class Buf>
Buf* NewBufferOf() {
  if constexpr (std::is_same_v<Buf, IZTSSOBuffer>) {
    return NewSSOBuffer();
  } else {
    return NewBuffer();
  }
}

}  // namespace nimbic::data
