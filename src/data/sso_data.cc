// CZTSSOData: the SSO family's bag adds nothing but its identity.
#include "data/sso_data.h"

#include <nimbic/platform/ids.h>

#include "data/data_factory.h"

namespace nimbic::data {

IZTSSOData* NewSSOBag() {
  // Detach gives the caller the reference, to be released by the caller.
  auto bag = nimbic::com::MakeComObject<CZTSSOData>();
  return bag ? static_cast<IZTSSOData*>(bag.Detach()) : nullptr;
}

void* CZTSSOData::QueryImpl(REFIID riid) {
  // The result is a bare void pointer, so each cast must select the base whose vtable fits riid;
  // these three share the IZTSSOData one.
  if (riid == IID_IZTSSOData || riid == IID_IZTSSODataRead || riid == IID_IDispatch)
    return static_cast<IZTSSOData*>(this);
  if (riid == IID_IDebugAssert) return static_cast<IDebugAssert*>(this);
  if (riid == IID_IZTDocSource) return static_cast<IZTDocSource*>(this);
  return nullptr;
}

}  // namespace nimbic::data
