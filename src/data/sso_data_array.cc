// CZTSSODataArray: the SSO family's array adds nothing but its identity.
#include "data/sso_data_array.h"

#include <nimbic/platform/ids.h>

#include "data/data_factory.h"

namespace nimbic::data {

IZTSSOArray* NewSSOArray() {
  auto obj = com::MakeComObject<CZTSSODataArray>();
  return obj ? static_cast<IZTSSOArray*>(obj.Detach()) : nullptr;
}

void* CZTSSODataArray::QueryImpl(REFIID riid) {
  if (riid == IID_IZTSSOArray || riid == IID_IZTSSOArrayRead || riid == IID_IDispatch)
    return static_cast<IZTSSOArray*>(this);
  if (riid == IID_IZTDocSource) return static_cast<IZTDocSource*>(this);
  return nullptr;
}

}  // namespace nimbic::data
