// Marker interfaces of the write-protected views of a bag or an array
// (Util::Data::CreateZTDataSafe / CreateZTArraySafe): an object answering
// one of them refuses every change through IZTData / IZTArray.
#pragma once

#include <nimbic/platform/unknown.h>

struct IZTDataSafe : IUnknown {
 protected:
  ~IZTDataSafe() = default;
};

struct IZTArraySafe : IUnknown {
 protected:
  ~IZTArraySafe() = default;
};
