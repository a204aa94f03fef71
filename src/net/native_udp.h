// CNativeUDP: the datagram socket without a proxy. Binds a local port,
// preferring a given range and address ("wPortFrom", "wPortTo",
// "dwBindIp") and falling back to a port chosen by the system; can make
// sure first that a destination host ("bufDestIP") resolves. Reports every
// datagram with its sender to its sinks; sends to dotted IPv4 addresses.
#pragma once

#include <nimbic/net/udp_interfaces.h>
#include <nimbic/platform/com_ptr.h>

#include "com/com_object.h"
#include "net/async_socket.h"
#include "net/host_resolver_sink.h"
#include "net/sink_container.h"

namespace nimbic::net {

inline constexpr int kUdpReceiveBuffer = 10240;

class CNativeUDP : public com::ComRoot, public IZTUDP {
 public:
  CNativeUDP();
  void* QueryImpl(REFIID riid);
  const LivenessToken& Liveness() const { return liveness_; }

  HRESULT SetProxyInfo(IZTData* pSettings) override;
  HRESULT Open(IZTData* pSettings) override;
  HRESULT SendTo(LPCWSTR pszDest, WORD wPort, UINT uLen, BYTE* pData, INT* pnSent) override;
  HRESULT Close() override;
  HRESULT IsOpened(BOOL* pbOpened) override;
  HRESULT GetSockOpt(int nOptName, void* pOptVal, int* pnOptLen) override;
  HRESULT SetSockOpt(int nOptName, const void* pOptVal, int nOptLen) override;
  HRESULT GetPeerName(BSTR* pbstrAddr, WORD* pwPort) override;
  HRESULT GetSockName(BSTR* pbstrAddr, WORD* pwPort) override;
  HRESULT Advise(IZTUDPSink* pSink) override;
  HRESULT Unadvise(IZTUDPSink* pSink) override;
  HRESULT SetRecvThreadMode(BOOL bRecvThread, SOCKET* phSocket, BOOL* pbProxyHeader) override;
  HRESULT Detach(SOCKET* phSocket) override;

  HRESULT OnHostResolveResult(IZTBuffer* host, IZTBuffer* service, INT result, IZTBuffer* address, WORD port,
                              DWORD cookie);

 protected:
  virtual ~CNativeUDP();

 private:
  void Bind();
  void NotifyOpen(LPCWSTR error, LPCWSTR address, WORD port);
  void OnReceiveEvent(int error);
  void OnCloseEvent(int error);
  void SetBufferSizes();

  LivenessToken liveness_;
  DWORD bind_ip_ = 0;  // network order, 0 = any
  WORD port_from_ = 0;
  WORD port_to_ = 0;
  ComPtr<IZTBuffer> dest_;
  WORD dest_port_ = 0;
  CZTAsyncSocket socket_;
  CComSinkContainer<IZTUDPSink> sinks_;
  BOOL opened_ = FALSE;
  CZTHostResolverSink<CNativeUDP>* resolve_sink_;
  DWORD cookie_ = 0;
};

}  // namespace nimbic::net
