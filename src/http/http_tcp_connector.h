// CHttpTCPConnector: opens the TCP connection of one HTTP attempt through the
// library's socket layer (directly or through a proxy) on the calling
// thread, bounded by a 5000 ms timer, and hands the connected descriptor to
// its sink with the socket layer's hold on it released.
#pragma once

#include <string>

#include <nimbic/data/data_interfaces.h>
#include <nimbic/http/http_download.h>
#include <nimbic/net/tcp_interfaces.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/timer/zt_timer.h>

#include "csproto/socket_sink_adapters.h"

namespace nimbic::http {

class CHttpTCPConnector {
 public:
  static constexpr DWORD kConnectTimeoutMs = 5000;

  CHttpTCPConnector(CHttpTCPConnectorSink* sink, DWORD instanceId);
  ~CHttpTCPConnector();
  CHttpTCPConnector(const CHttpTCPConnector&) = delete;
  CHttpTCPConnector& operator=(const CHttpTCPConnector&) = delete;

  // Proxy settings for the next Connect (the keys of
  // IZTConnectTCP::SetProxyInfo); null connects directly.
  void SetProxyInfo(IZTData* settings);
  // Starts the attempt; the sink hears OnConnect exactly once afterwards
  // (from the calling thread's loop) unless this object goes first. False
  // when the attempt could not be started (no OnConnect follows).
  bool Connect(const std::u16string& host, WORD port);

 private:
  HRESULT OnSocketConnect(LPCWSTR error, IZTTCP* tcp);
  HRESULT OnTimer(DWORD cookie);
  void Drop();  // cancels the attempt and the timer

  CHttpTCPConnectorSink* sink_;
  DWORD instance_id_;
  ComPtr<IZTData> proxy_;
  ComPtr<IZTConnectTCP> connect_;
  csproto::CZTConnectTCPSink<CHttpTCPConnector>* connect_sink_;
  CZTTimerCallback<CHttpTCPConnector>* timer_;
  bool pending_ = false;
};

}  // namespace nimbic::http
