// CZTTCPChannel: the channel over a length-framed TCP stream. Open connects
// through the configured proxy; packets sent before the connection completes
// wait in the paused sender and go out when it does. A connect failure or a
// close ends every waiting packet with OnSendTimeOut.
#pragma once

#include <string>

#include <nimbic/csproto/channel_interfaces.h>
#include <nimbic/csproto/data_sender.h>
#include <nimbic/net/tcp_interfaces.h>

#include "com/com_object.h"
#include "csproto/channel_sink_mgr.h"
#include "csproto/socket_sink_adapters.h"

namespace nimbic::csproto {

class CZTTCPChannel : public com::ComRoot,
                      public DispatchNotImpl<IZTChannel>,
                      public VZTTCPDataSenderTimeOutCallback {
 public:
  CZTTCPChannel();
  ~CZTTCPChannel();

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

  HRESULT OnTimeOut(CZTTCPDataSender* pSender, LPCWSTR pszAddr, WORD wPort, DWORD dwCookie) override;

  CZTTCPDataSender& SenderForTesting() { return sender_; }

 private:
  HRESULT OnSocketSend(LPCWSTR error);
  HRESULT OnSocketRecv(LPCWSTR error, UINT len, BYTE* data, BOOL* stop);
  HRESULT OnSocketClose(LPCWSTR error);
  HRESULT OnConnectorConnect(LPCWSTR error, IZTTCP* tcp);
  void DropSocket();
  void DropConnector();

  std::u16string remote_addr_;
  WORD remote_port_ = 0;
  IZTConnectTCP* connector_ = nullptr;
  IZTTCP* socket_ = nullptr;
  CZTTCPDataSender sender_;
  int open_ = 0;
  CZTChannelSinkMgr sinks_;
  CZTTCPSink<CZTTCPChannel>* tcp_sink_;
  CZTConnectTCPSink<CZTTCPChannel>* connect_sink_;
  int in_open_ = 0;
  int failed_in_open_ = 0;
};

}  // namespace nimbic::csproto
