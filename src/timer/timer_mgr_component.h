// CZTTimerMgr: the component form of the ZTTimer functions. Every instance
// forwards to the one process-wide manager; aggregatable.
#pragma once

#include <nimbic/platform/ids.h>
#include <nimbic/timer/zt_timer.h>

#include "com/com_object.h"

namespace nimbic::timer {

// Has no data members of its own, so a timer set through one instance can be erased through
// another.
class CZTTimerMgr : public com::ComRoot, public IZTTimerMgr {
 public:
  void* QueryImpl(REFIID riid) {
    // The cast matters: with two bases, the IZTTimerMgr part may lie at another address than the
    // object, and a void* can no longer be adjusted.
    return riid == IID_IZTTimerMgr ? static_cast<IZTTimerMgr*>(this) : nullptr;
  }

  HRESULT SetInterval(DWORD periodMs, IZTTimerCallback* callback, DWORD cookie) override;
  HRESULT SetTimeout(DWORD periodMs, IZTTimerCallback* callback, DWORD cookie) override;
  HRESULT EraseTimerCallback(IZTTimerCallback* callback, DWORD cookie) override;
  HRESULT SetIdleCallback(IZTIdleCallback* callback, DWORD cookie) override;
  HRESULT EraseIdleCallback(IZTIdleCallback* callback, DWORD cookie) override;
  HRESULT NotifyIdle() override;
  HRESULT SetAsyncCallback(IZTAsyncCallback* callback, DWORD cookie) override;
  HRESULT EraseAsyncCallback(IZTAsyncCallback* callback, DWORD cookie) override;

 protected:
  // Protected, so code outside the class hierarchy cannot delete an instance directly or place one
  // on the stack.
  ~CZTTimerMgr() = default;
};

}  // namespace nimbic::timer
