// CZTUDPChannel: the channel over a UDP socket. Open binds (through the
// configured proxy); packets wait in the paused sender until the socket
// reports its open, and are then sent to the remote address (resolved by
// the host resolve manager when it is a name). A closed channel keeps its
// socket and cannot be opened again.
#pragma once

#include <string>

#include <nimbic/csproto/channel_interfaces.h>
#include <nimbic/csproto/data_sender.h>
#include <nimbic/net/udp_interfaces.h>

#include "com/com_object.h"
#include "csproto/channel_sink_mgr.h"
#include "csproto/socket_sink_adapters.h"

namespace nimbic::csproto {

class CZTUDPChannel : public com::ComRoot,
                      public DispatchNotImpl<IZTChannel>,
                      public VZTUDPDataSenderTimeOutCallback {
 public:
  CZTUDPChannel();
  ~CZTUDPChannel();

  void* QueryImpl(REFIID riid) {
    if (riid == IID_IZTChannel || riid == IID_IDispatch) return static_cast<IZTChannel*>(this);
    return nullptr;
  }

  HRESULT GetAddress(UINT* puKind, BSTR* pbstrAddr, WORD* pwPort) override;
  HRESULT SetDestAddr(LPCWSTR pszAddr, WORD wPort) override;
  HRESULT Open(IZTData* pSocketSettings, LPCWSTR pszAddr, WORD wPort, IZTDataRead* pSettings) override;
  HRESULT SendData(INT nLen, BYTE* pData, DWORD* pdwCookie, IZTData* pSettings) override;
  HRESULT DeletePacket(DWORD dwCookie) override;
  HRESULT ForceAllPacketsTimeOut() override;
  HRESULT Advise(IZTChannelSink* pSink) override;
  HRESULT Unadvise(IZTChannelSink* pSink) override;
  HRESULT AttachSocket(DWORD dwReserved1, DWORD dwReserved2, SOCKET hSocket, IZTDataRead* pSettings) override;
  HRESULT DetachSocket(SOCKET* phSocket) override;

  HRESULT OnTimeOut(CZTUDPDataSender* pSender, LPCWSTR pszAddr, WORD wPort, DWORD dwCookie) override;

  CZTUDPDataSender& SenderForTesting() { return sender_; }

 private:
  HRESULT OnSocketOpen(LPCWSTR error, LPCWSTR addr, WORD port);
  HRESULT OnSocketRecv(LPCWSTR error, LPCWSTR addr, WORD port, UINT len, BYTE* data, BOOL* stop);
  HRESULT OnSocketClose(LPCWSTR error);
  // The remote address as a dotted IPv4 address when it is one or the
  // resolver holds one for it, else the name itself.
  std::u16string Destination() const;

  std::u16string remote_addr_;
  WORD remote_port_ = 0;
  IZTUDP* socket_ = nullptr;
  CZTUDPDataSender sender_;
  CZTChannelSinkMgr sinks_;
  CZTUDPSink<CZTUDPChannel>* udp_sink_;
  int in_open_ = 0;
  int failed_in_open_ = 0;
};

}  // namespace nimbic::csproto
