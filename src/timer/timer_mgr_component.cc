/*
 * Forwards each component call to the matching ZTTimer function and turns its int result into an
 * HRESULT. No state is kept here.
 */
#include "timer/timer_mgr_component.h"

namespace nimbic::timer {
namespace {

// A 0, which the ZTTimer functions return when there is no manager, becomes E_FAIL, and so does a
// negative result.
HRESULT ToResult(int r) { return r > 0 ? S_OK : E_FAIL; }

}  // namespace

HRESULT CZTTimerMgr::SetInterval(DWORD periodMs, IZTTimerCallback* callback, DWORD cookie) {
  return ToResult(ZTTimer::SetInterval(periodMs, callback, cookie));
}

HRESULT CZTTimerMgr::SetTimeout(DWORD periodMs, IZTTimerCallback* callback, DWORD cookie) {
  return ToResult(ZTTimer::SetTimeout(periodMs, callback, cookie));
}

HRESULT CZTTimerMgr::EraseTimerCallback(IZTTimerCallback* callback, DWORD cookie) {
  // Erasing tests for nonzero instead of using ToResult, so a negative result would count as
  // success here.
  return ZTTimer::EraseTimerCallback(callback, cookie) != 0 ? S_OK : E_FAIL;
}

HRESULT CZTTimerMgr::SetIdleCallback(IZTIdleCallback* callback, DWORD cookie) {
  return ToResult(ZTTimer::SetIdleCallback(callback, cookie));
}

HRESULT CZTTimerMgr::EraseIdleCallback(IZTIdleCallback* callback, DWORD cookie) {
  return ZTTimer::EraseIdleCallback(callback, cookie) != 0 ? S_OK : E_FAIL;
}

HRESULT CZTTimerMgr::NotifyIdle() {
  // Nothing is returned to convert, so the caller gets S_OK even when no manager exists.
  ZTTimer::NotifyIdle();
  return S_OK;
}

HRESULT CZTTimerMgr::SetAsyncCallback(IZTAsyncCallback* callback, DWORD cookie) {
  return ToResult(ZTTimer::SetAsyncCallback(callback, cookie));
}

HRESULT CZTTimerMgr::EraseAsyncCallback(IZTAsyncCallback* callback, DWORD cookie) {
  return ZTTimer::EraseAsyncCallback(callback, cookie) != 0 ? S_OK : E_FAIL;
}

}  // namespace nimbic::timer
