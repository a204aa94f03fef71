/*
 * Passes resolver calls on to the process-wide manager, which is looked up again on each use, so
 * an instance holds no state and a cookie obtained through one instance can be cancelled through
 * another.
 */
#include "net/host_resolver.h"

#include "net/host_resolve_mgr.h"

namespace nimbic::net {

HRESULT CZTHostResolver::Resolve(IZTBuffer* pHost, IZTBuffer* pService, IZTHostResolverSink* pSink,
                                 DWORD* pdwCookie) {
  CZTHostResolveMgr* mgr = HostResolveMgr();
  return mgr ? mgr->Resolve(pHost, pService, pSink, pdwCookie) : E_FAIL;
}

HRESULT CZTHostResolver::Cancel(IZTHostResolverSink* pSink, DWORD dwCookie) {
  if (!pSink) return E_INVALIDARG;
  CZTHostResolveMgr* mgr = HostResolveMgr();
  return mgr ? mgr->Cancel(pSink, dwCookie) : S_OK;
}

HRESULT CZTHostResolver::GetCache(IZTBuffer* pHost, IZTBuffer** ppAddress) {
  // Checked before the manager is looked up, so a null argument gives the same answer with or
  // without one.
  if (!pHost || !ppAddress) return E_INVALIDARG;
  CZTHostResolveMgr* mgr = HostResolveMgr();
  return mgr ? mgr->GetCache(pHost, ppAddress) : E_FAIL;
}

}  // namespace nimbic::net
