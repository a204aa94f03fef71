// CZTConnectionMgr: makes channels (the IID_IZTConnectionMgr service and
// the CLSID_ZTConnectionMgr class).
#pragma once

#include <nimbic/csproto/channel_interfaces.h>
#include <nimbic/platform/ids.h>

#include "com/com_object.h"

namespace nimbic::csproto {

class CZTConnectionMgr : public com::ComRoot, public DispatchNotImpl<IZTConnectionMgr> {
 public:
  void* QueryImpl(REFIID riid) {
    if (riid == IID_IZTConnectionMgr || riid == IID_IDispatch) return static_cast<IZTConnectionMgr*>(this);
    return nullptr;
  }

  HRESULT CreateChannel(INT nKind, IZTChannel** ppChannel) override;
};

}  // namespace nimbic::csproto
