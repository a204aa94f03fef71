// CZTHostResolver: the component form of the host resolver (class
// CLSID_ZTHostResolver, and the IID_IZTHostResolver service). Every instance
// forwards to the one process-wide CZTHostResolveMgr.
#pragma once

#include <nimbic/net/host_resolver.h>
#include <nimbic/platform/ids.h>

#include "com/com_object.h"

namespace nimbic::net {

class CZTHostResolver : public com::ComRoot, public DispatchNotImpl<IZTHostResolver> {
 public:
  void* QueryImpl(REFIID riid) {
    if (riid == IID_IZTHostResolver || riid == IID_IDispatch) return static_cast<IZTHostResolver*>(this);
    return nullptr;
  }

  // The manager's results; once it has been shut down Resolve answers
  // E_FAIL, Cancel S_OK and GetCache E_FAIL (after the null checks of the
  // last two).
  HRESULT Resolve(IZTBuffer* pHost, IZTBuffer* pService, IZTHostResolverSink* pSink, DWORD* pdwCookie) override;
  HRESULT Cancel(IZTHostResolverSink* pSink, DWORD dwCookie) override;
  HRESULT GetCache(IZTBuffer* pHost, IZTBuffer** ppAddress) override;
};

}  // namespace nimbic::net
