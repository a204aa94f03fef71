// CZTHttpConnectTCP: an outgoing TCP connection through an HTTP proxy
// (CONNECT). The component callers see: it behaves like the direct connect
// component and hands out the same kind of stream; CHttpProxyTCP does the
// handshake. When the proxy came from the system configuration and wants
// credentials, the host's prompt is asked (proxy_credentials.h).
#pragma once

#include <memory>
#include <string>

#include <nimbic/net/tcp_interfaces.h>

#include "com/com_object.h"
#include "net/sink_container.h"
#include "net/stream_settings.h"
#include "proxy/http_proxy_tcp.h"

namespace nimbic::proxy {

class CZTHttpConnectTCP : public com::ComRoot, public IZTConnectTCP {
 public:
  void* QueryImpl(REFIID riid);
  const net::LivenessToken& Liveness() const { return liveness_; }

  HRESULT SetProxyInfo(IZTData* pSettings) override;
  HRESULT Connect(IZTData* pSettings) override;
  HRESULT Close() override;
  HRESULT Advise(IZTConnectTCPSink* pSink) override;
  HRESULT Unadvise(IZTConnectTCPSink* pSink) override;

  const HttpProxyRecord& record() const { return record_; }

 protected:
  virtual ~CZTHttpConnectTCP();

 private:
  void StartHandshake();
  void OnHttpProxyResult(int result, unsigned int handle);
  // Runs the host's prompt on a thread of its own and waits for it.
  bool Prompt();
  void Notify(LPCWSTR error, IZTTCP* tcp);

  net::LivenessToken liveness_;
  net::CComSinkContainer<IZTConnectTCPSink> sinks_;
  std::unique_ptr<CHttpProxyTCP> proxy_;
  HttpProxyRecord record_;
  WORD target_port_ = 0;
  std::string target_host_;
  BOOL prompt_result_ = FALSE;
  int prompt_attempts_ = 0;
  net::StreamSettings stream_;
};

HRESULT CreateHttpConnect(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace nimbic::proxy
