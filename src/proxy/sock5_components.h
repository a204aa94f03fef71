// The components that go through a SOCKS5 proxy (given by SetProxyInfo):
// CZTSock5ConnectTCP (a CONNECT tunnel as a stream), CZTSock5ListenTCP (a
// BIND: one stream for one peer) and CZTSock5UDP (datagrams via the relay).
#pragma once

#include <memory>

#include <nimbic/net/tcp_interfaces.h>
#include <nimbic/net/udp_interfaces.h>
#include <nimbic/platform/com_ptr.h>

#include "com/com_object.h"
#include "net/proxy_info.h"
#include "net/sink_container.h"
#include "net/stream_settings.h"
#include "proxy/sock5_tcp.h"
#include "proxy/sock5_udp.h"

namespace nimbic::proxy {

// The class-table creators.
HRESULT CreateSock5Connect(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSock5Listen(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSock5Udp(IUnknown* outer, REFIID riid, void** ppv);

class CZTSock5ConnectTCP : public com::ComRoot, public IZTConnectTCP {
 public:
  CZTSock5ConnectTCP() = default;
  void* QueryImpl(REFIID riid);
  const net::LivenessToken& Liveness() const { return liveness_; }

  HRESULT SetProxyInfo(IZTData* pSettings) override;
  HRESULT Connect(IZTData* pSettings) override;
  // Ends an attempt in progress.
  HRESULT Close() override;
  HRESULT Advise(IZTConnectTCPSink* pSink) override;
  HRESULT Unadvise(IZTConnectTCPSink* pSink) override;

 protected:
  virtual ~CZTSock5ConnectTCP();

 private:
  void OnSock5Connect(int ok);
  void Notify(LPCWSTR error, IZTTCP* tcp);
  void DropEngine();

  net::LivenessToken liveness_;
  net::CComSinkContainer<IZTConnectTCPSink> sinks_;
  std::unique_ptr<CSock5TCP> engine_;
  net::ProxyInfo proxy_;
  ComPtr<IZTBuffer> host_;
  WORD port_ = 0;
  net::StreamSettings stream_;
};

class CZTSock5ListenTCP : public com::ComRoot, public IZTListenTCP {
 public:
  CZTSock5ListenTCP() = default;
  void* QueryImpl(REFIID riid);
  const net::LivenessToken& Liveness() const { return liveness_; }

  HRESULT SetProxyInfo(IZTData* pSettings) override;
  // Asks the proxy to listen: S_OK when asked (the result comes through
  // OnListen, then OnAccept once a peer connects).
  HRESULT Open(IZTData* pSettings) override;
  HRESULT Close() override;
  HRESULT Advise(IZTListenTCPSink* pSink) override;
  HRESULT Unadvise(IZTListenTCPSink* pSink) override;

 protected:
  virtual ~CZTSock5ListenTCP();

 private:
  void OnSock5Bind(int ok);
  void OnSock5Accept(int ok);
  void OnSock5Close(int error);
  void NotifyAccept(LPCWSTR error, IZTTCP* tcp);
  void DropEngine();

  net::LivenessToken liveness_;
  net::CComSinkContainer<IZTListenTCPSink> sinks_;
  std::unique_ptr<CSock5TCP> engine_;
  net::ProxyInfo proxy_;
  net::StreamSettings stream_;
  WORD listen_port_ = 0;
  BOOL lan_ = FALSE;
};

class CZTSock5UDP : public com::ComRoot, public IZTUDP {
 public:
  CZTSock5UDP();
  void* QueryImpl(REFIID riid);
  const net::LivenessToken& Liveness() const { return liveness_; }

  HRESULT SetProxyInfo(IZTData* pSettings) override;
  HRESULT Open(IZTData* pSettings) override;
  // Through the relay: *pnSent gets the payload length, or 0 when the
  // datagram did not go out (or would exceed 8192 bytes with its header).
  HRESULT SendTo(LPCWSTR pszDest, WORD wPort, UINT uLen, BYTE* pData, INT* pnSent) override;
  HRESULT Close() override;
  HRESULT IsOpened(BOOL* pbOpened) override;
  HRESULT GetSockOpt(int nOptName, void* pOptVal, int* pnOptLen) override;
  HRESULT SetSockOpt(int nOptName, const void* pOptVal, int nOptLen) override;
  HRESULT GetPeerName(BSTR* pbstrAddr, WORD* pwPort) override;
  HRESULT GetSockName(BSTR* pbstrAddr, WORD* pwPort) override;
  HRESULT Advise(IZTUDPSink* pSink) override;
  HRESULT Unadvise(IZTUDPSink* pSink) override;
  // Reports the proxy-header flag 1.
  HRESULT SetRecvThreadMode(BOOL bRecvThread, SOCKET* phSocket, BOOL* pbProxyHeader) override;
  HRESULT Detach(SOCKET* phSocket) override;

 protected:
  virtual ~CZTSock5UDP();

 private:
  void OnSock5Udp(int ok);
  void OnSock5Close(int error);
  void OnReceiveEvent(int error);
  void NotifyOpen(LPCWSTR error, LPCWSTR address, WORD port);

  net::LivenessToken liveness_;
  net::CComSinkContainer<IZTUDPSink> sinks_;
  CSock5Udp socket_;
  net::ProxyInfo proxy_;
  BOOL opened_ = FALSE;
};

}  // namespace nimbic::proxy
