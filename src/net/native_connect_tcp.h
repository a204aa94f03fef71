// CNativeConnectTcp: an outgoing TCP connection without a proxy. Reads the
// target ("bufIP", "wPort") and the kind of stream from its settings bag,
// resolves a host name through the host resolver (the cache first), and
// hands its sinks a connected stream once the connection is up.
// CNativeListenTCP: listens on a local port ("wListenPort") and hands out
// a stream for every accepted connection.
#pragma once

#include <memory>

#include <nimbic/net/tcp_interfaces.h>
#include <nimbic/platform/com_ptr.h>

#include "com/com_object.h"
#include "net/async_socket.h"
#include "net/host_resolver_sink.h"
#include "net/sink_container.h"
#include "net/stream_settings.h"

namespace nimbic::net {

class CNativeConnectTcp : public com::ComRoot, public IZTConnectTCP {
 public:
  CNativeConnectTcp();
  void* QueryImpl(REFIID riid);
  const LivenessToken& Liveness() const { return liveness_; }

  HRESULT SetProxyInfo(IZTData* pSettings) override;
  HRESULT Connect(IZTData* pSettings) override;
  HRESULT Close() override;
  HRESULT Advise(IZTConnectTCPSink* pSink) override;
  HRESULT Unadvise(IZTConnectTCPSink* pSink) override;

  HRESULT OnHostResolveResult(IZTBuffer* host, IZTBuffer* service, INT result, IZTBuffer* address, WORD port,
                              DWORD cookie);

 protected:
  virtual ~CNativeConnectTcp();

 private:
  void StartConnection();
  void OnConnectEvent(int error);
  void Notify(LPCWSTR error, IZTTCP* tcp);
  CZTStringW HostText() const;

  LivenessToken liveness_;
  CComSinkContainer<IZTConnectTCPSink> sinks_;
  std::unique_ptr<CZTAsyncSocket> socket_;
  CZTHostResolverSink<CNativeConnectTcp>* resolve_sink_;
  DWORD cookie_ = 0;
  // The settings record.
  ComPtr<IZTBuffer> host_;
  WORD port_ = 0;
  StreamSettings stream_;
};

class CNativeListenTCP : public com::ComRoot, public IZTListenTCP {
 public:
  CNativeListenTCP();
  void* QueryImpl(REFIID riid);
  const LivenessToken& Liveness() const { return liveness_; }

  HRESULT SetProxyInfo(IZTData* pSettings) override;
  HRESULT Open(IZTData* pSettings) override;
  HRESULT Close() override;
  HRESULT Advise(IZTListenTCPSink* pSink) override;
  HRESULT Unadvise(IZTListenTCPSink* pSink) override;

 protected:
  virtual ~CNativeListenTCP();

 private:
  void OnAcceptEvent(int error);
  HRESULT FailOpen(LPCWSTR error);

  LivenessToken liveness_;
  CComSinkContainer<IZTListenTCPSink> sinks_;
  CZTAsyncSocket listener_;
  StreamSettings stream_;
  BOOL lan_ = FALSE;
  WORD listen_port_ = 0;
  DWORD bind_ip_ = 0;  // "dwBindIp": network order, 0 for every local address
};

}  // namespace nimbic::net
