// CZTSSODataArray: the typed array handed to SSO clients (IZTSSOArray). It
// is ArrayCore<SSOFamily>, the same storage and document code as the
// general array over types 1-14, without a Set family or Reserve. As in the
// general array, a null object given to AddData, AddArray, AddInterface or
// their Insert forms is E_INVALIDARG.
#pragma once

#include <nimbic/data/sso_interfaces.h>

#include "data/array_core.h"

namespace nimbic::data {

class CZTSSODataArray : public ArrayCore<SSOFamily> {
 public:
  void* QueryImpl(REFIID riid);
};

}  // namespace nimbic::data
