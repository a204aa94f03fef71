// Idle notification for plain objects of the program that runs the message
// loop: the program calls Util::Window::NotifyIdle when its loop runs out of
// work (for example from a Util::MsgLoop::AddIdleHandler handler), and every
// registered object gets OnMsgLoopIdle. Owner thread only; no lock.
#pragma once

#include <nimbic/export.h>
#include <nimbic/platform/types.h>

class VZTMsgLoopIdleCallback {
 public:
  virtual void OnMsgLoopIdle() = 0;

 protected:
  ~VZTMsgLoopIdleCallback() = default;
};

namespace Util::Window {
// E_INVALIDARG for null, S_FALSE when already registered, S_OK once appended.
// An object must remove itself before it is destroyed.
NIMBIC_API HRESULT AddIdleCallback(VZTMsgLoopIdleCallback* callback);
// E_INVALIDARG for null, S_FALSE when not registered, S_OK once removed.
NIMBIC_API HRESULT DelIdleCallback(VZTMsgLoopIdleCallback* callback);
// Notifies the objects registered when it starts, in order, skipping those
// removed meanwhile. S_FALSE when nothing is registered, else S_OK.
NIMBIC_API HRESULT NotifyIdle();
}  // namespace Util::Window
