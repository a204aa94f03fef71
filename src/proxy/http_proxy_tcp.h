// CHttpProxyTCP: the handshake with an HTTP proxy. Resolves the proxy host,
// connects to it, sends CONNECT without authentication, with Basic or with
// NTLM (escalating over new connections in the automatic mode), reads the
// status line and, on 200, gives up its connected handle. Reports exactly
// one result through evtOnHttpProxyResult(result, handle):
//    0  the handle of the open tunnel          -2  the proxy wants credentials
//   -1  no connection to the proxy             -3  sending the request failed
//  -10  no answer within 25 s of the last send -100 any other answer, NTLM failed
// Owner thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nimbic/net/net_types.h>
#include <nimbic/platform/com_ptr.h>

#include "net/async_socket.h"
#include "net/host_resolver_sink.h"
#include "proxy/proxy_watchdog.h"

namespace nimbic::proxy {

class NtlmClient;

enum HttpProxyAuth : int { kAuthNone = 0, kAuthBasic = 1, kAuthNtlm = 2, kAuthAutomatic = 10 };

inline constexpr int kProxyOk = 0;
inline constexpr int kProxyNoConnection = -1;
inline constexpr int kProxyWantsCredentials = -2;
inline constexpr int kProxySendFailed = -3;
inline constexpr int kProxyTimedOut = -10;
inline constexpr int kProxyOtherAnswer = -100;

// The proxy account and address, 8-bit (UTF-8) texts.
struct HttpProxyRecord {
  WORD port = 0;  // host order
  std::string host, password, domain, user_name;
  BOOL use_system_setting = FALSE;
};

class CHttpProxyTCP final : public WatchdogClient {
 public:
  CHttpProxyTCP();
  virtual ~CHttpProxyTCP();
  CHttpProxyTCP(const CHttpProxyTCP&) = delete;
  CHttpProxyTCP& operator=(const CHttpProxyTCP&) = delete;

  const net::LivenessToken& Liveness() const { return liveness_; }

  // 0, 1, 2 or 10; other values are ignored.
  void SetAuthType(int mode);
  // True when the record names a host.
  bool SetProxy(const HttpProxyRecord& record);
  void Connect(const std::string& targetHost, WORD targetPort);

  net::CZTEvent<int, unsigned int> evtOnHttpProxyResult;
  // Each step of the handshake as it happens, for tools that explain it
  // ("connected to the proxy", "sent CONNECT with Basic", "reply 407" ...).
  // Never carries a credential.
  net::CZTEvent<const char*> evtOnHttpProxyStep;

  int wait_status() const { return wait_status_; }

  HRESULT OnHostResolveResult(IZTBuffer* host, IZTBuffer* service, INT result, IZTBuffer* address, WORD port,
                              DWORD cookie);
  void OnWatchdogExpired() override;

 private:
  void ConnectToProxy();
  void OnSocketConnect(int error);
  void OnSocketSend(int error);
  void OnSocketRecv(int error);
  // 0 when sent or pending, else the result to report.
  int SendRequest(int sendingStatus, const std::string& text);
  int NoneAuth();
  int BasicAuth();
  int NtlmAuth();
  // 0 sent, 1 error, 2 pending.
  int DoSendBuffer();
  void Report(int result, unsigned int handle);
  void DropSocket();

  net::LivenessToken liveness_;
  int auth_mode_ = kAuthAutomatic;
  WORD proxy_port_ = 0;  // host order
  std::string proxy_host_, password_, domain_, user_name_;
  std::uint32_t proxy_address_ = 0;  // network order
  WORD target_port_ = 0;
  std::string target_host_;
  char buffer_[4097] = {};
  std::size_t sent_ = 0, to_send_ = 0;
  int wait_status_ = 0;
  bool reported_ = false;
  std::unique_ptr<net::CZTAsyncSocket> socket_;
  std::unique_ptr<NtlmClient> ntlm_;
  net::CZTHostResolverSink<CHttpProxyTCP>* resolve_sink_;
  DWORD cookie_ = 0;
};

}  // namespace nimbic::proxy
