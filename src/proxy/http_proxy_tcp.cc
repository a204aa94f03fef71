/*
 * Performs the CONNECT handshake as a state machine driven by resolver, socket and watchdog
 * callbacks. ConnectToProxy finds the address and opens the socket, OnSocketConnect picks the
 * request, and OnSocketRecv judges the reply, either finishing through Report or reconnecting with
 * stronger authentication. wait_status_ carries the progress: odd while a request is being sent,
 * the next even number while its reply is awaited, with 1/2 for no authentication, 3/4 for Basic,
 * 5/6 for NTLM negotiate and 7/8 for NTLM authenticate. buffer_ is shared by requests and replies,
 * so it holds just one of them at a time.
 */
#include "proxy/http_proxy_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "data/data_factory.h"
#include "log/log_call.h"
#include "net/host_resolve_mgr.h"
#include "net/socket_text.h"
#include "platform/socket_error.h"
#include "proxy/http_connect_text.h"
#include "proxy/ntlm_client.h"

namespace nimbic::proxy {
namespace {

constexpr const char16_t* kSource = u"Network\\HttpProxyTCP";

CZTStringW Wide(const std::string& utf8) { return CZTStringW(tagUTF8{}, utf8.c_str()); }

// The size is in bytes, two per UTF-16 unit and without a terminator: a 5-letter host name gives
// 10 bytes. Returns null on failure, which the caller checks.
ComPtr<IZTBuffer> WideBuffer(const std::string& utf8) {
  const CZTStringW text = Wide(utf8);
  ComPtr<IZTBuffer> b = ComPtr<IZTBuffer>::Adopt(data::NewBuffer());
  if (!b || FAILED(b->CopyFrom(reinterpret_cast<const BYTE*>(text.GetString()), static_cast<UINT>(text.GetLength()) * 2)))
    return {};
  return b;
}

}  // namespace

CHttpProxyTCP::CHttpProxyTCP()
    : resolve_sink_(new net::CZTHostResolverSink<CHttpProxyTCP>(this, &CHttpProxyTCP::OnHostResolveResult)) {
  resolve_sink_->AddRef();
}

// Everything that could still call back is disconnected before the members go: first the watchdog,
// then a pending lookup, then the sink, and last the socket.
CHttpProxyTCP::~CHttpProxyTCP() {
  liveness_.Invalidate();
  WatchdogUnregister(this);
  if (cookie_)
    if (net::CZTHostResolveMgr* mgr = net::HostResolveMgr()) mgr->Cancel(resolve_sink_, cookie_);
  resolve_sink_->Clear();
  resolve_sink_->Release();
  DropSocket();
}

void CHttpProxyTCP::SetAuthType(int mode) {
  // An unknown mode is ignored and the previous one stays in force.
  if (mode == kAuthNone || mode == kAuthBasic || mode == kAuthNtlm || mode == kAuthAutomatic) auth_mode_ = mode;
}

// Returns false for an empty host but still stores the record, with port 0.
bool CHttpProxyTCP::SetProxy(const HttpProxyRecord& record) {
  user_name_ = record.user_name;
  domain_ = record.domain;
  password_ = record.password;
  proxy_host_ = record.host;
  proxy_port_ = record.host.empty() ? 0 : record.port;
  proxy_address_ = 0;
  return !record.host.empty();
}

void CHttpProxyTCP::Connect(const std::string& targetHost, WORD targetPort) {
  target_host_ = targetHost;
  target_port_ = targetPort;
  ConnectToProxy();
}

// Handlers are removed before Close so that closing cannot raise one of these events on this
// object.
void CHttpProxyTCP::DropSocket() {
  if (!socket_) return;
  socket_->evtOnConnect.RemoveHandler(this);
  socket_->evtOnSend.RemoveHandler(this);
  socket_->evtOnReceive.RemoveHandler(this);
  socket_->Close();
  socket_.reset();
}

// Every outcome passes through here, and reported_ lets only the first one out, so a late timeout
// or socket error after a result is ignored. Failures pass 0xFFFFFFFF as the handle. Callers must
// not touch members after this returns.
void CHttpProxyTCP::Report(int result, unsigned int handle) {
  if (reported_) return;
  reported_ = true;
  WatchdogUnregister(this);
  DropSocket();
  evtOnHttpProxyResult.Fire(result, handle);  // the subscriber may destroy this object
}

// Entered for the first connection, again when a lookup completes, and again for each stronger
// authentication step. It leaves wait_status_ alone, because OnSocketConnect uses it to choose the
// next request.
void CHttpProxyTCP::ConnectToProxy() {
  in_addr a{};
  if (inet_pton(AF_INET, proxy_host_.c_str(), &a) == 1) {
    proxy_address_ = a.s_addr;
  } else {
    net::CZTHostResolveMgr* mgr = net::HostResolveMgr();
    ComPtr<IZTBuffer> host = WideBuffer(proxy_host_);
    ComPtr<IZTBuffer> cached;
    // A cached address replaces the name in proxy_host_, so a later reconnect takes the literal
    // branch above and needs no lookup.
    if (mgr && host && SUCCEEDED(mgr->GetCache(host.Get(), &cached)) && cached) {
      proxy_host_ = CZTStringA(tagUTF8{}, net::BufferText(cached.Get()).GetString()).GetString();
      inet_pton(AF_INET, proxy_host_.c_str(), &a);
      proxy_address_ = a.s_addr;
    } else {
      ComPtr<IZTBuffer> service = net::PortService(target_port_);
      DWORD cookie = 0;
      if (!mgr || !host || !service || FAILED(mgr->Resolve(host.Get(), service.Get(), resolve_sink_, &cookie))) {
        log::LogCall(kSource, __LINE__, u"CHttpProxyTCP::ConnectToProxy", 3, u"Network",
                     u"CHttpProxyTCP::ConnectToProxy Failed");
        Report(kProxyNoConnection, 0xFFFFFFFFu);
        return;
      }
      // The connection continues in OnHostResolveResult; the cookie identifies this lookup there
      // and lets the destructor cancel it.
      cookie_ = cookie;
      return;
    }
  }
  // On a reconnect the previous connection is still open here and has to go before its replacement
  // is created.
  DropSocket();
  socket_ = std::make_unique<net::CZTAsyncSocket>();
  socket_->evtOnConnect.AddHandler(this, &CHttpProxyTCP::OnSocketConnect);
  socket_->evtOnSend.AddHandler(this, &CHttpProxyTCP::OnSocketSend);
  socket_->evtOnReceive.AddHandler(this, &CHttpProxyTCP::OnSocketRecv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(proxy_port_);
  to.sin_addr.s_addr = proxy_address_;
  // A connect that would block is the normal case for a non-blocking socket and not a failure; its
  // outcome arrives in OnSocketConnect.
  if (!socket_->Create(0, SOCK_STREAM, FD_CONNECT, nullptr) ||
      (!socket_->DoConnect(reinterpret_cast<const sockaddr*>(&to), sizeof to) &&
       platform::GetLastSocketError() != platform::kWsaWouldBlock)) {
    log::LogCall(kSource, __LINE__, u"CHttpProxyTCP::ConnectToProxy", 3, u"Network",
                 u"CHttpProxyTCP::ConnectToProxy Failed");
    Report(kProxyNoConnection, 0xFFFFFFFFu);
  }
}

HRESULT CHttpProxyTCP::OnHostResolveResult(IZTBuffer*, IZTBuffer*, INT result, IZTBuffer* address, WORD, DWORD cookie) {
  // Results of a lookup other than the current one are dropped. Clearing cookie_ next marks the
  // lookup as finished, so the destructor will not try to cancel it.
  if (cookie != cookie_) return S_OK;
  cookie_ = 0;
  if (result == 0 && address) {
    proxy_host_ = CZTStringA(tagUTF8{}, net::BufferText(address).GetString()).GetString();
    ConnectToProxy();
    return S_OK;
  }
  log::LogCall(kSource, __LINE__, u"CHttpProxyTCP::OnHostResolveResult", 2, u"HttpProxyTCP",
               u"DNS Failed --> IP[%s] Port[%d]", Wide(proxy_host_).GetString(), static_cast<int>(proxy_port_));
  Report(kProxyNoConnection, 0xFFFFFFFFu);
  return S_OK;
}

void CHttpProxyTCP::OnSocketConnect(int error) {
  if (error != 0) {
    Report(kProxyNoConnection, 0xFFFFFFFFu);
    return;
  }
  socket_->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
  evtOnHttpProxyStep.Fire("connected to the proxy");
  int result = 0;
  // In automatic mode wait_status_ still holds the state in which the last reply came: 0 is a
  // first connection, 2 means the plain request was refused, 4 means Basic was refused.
  if (auth_mode_ == kAuthAutomatic) {
    if (wait_status_ == 0) {
      result = NoneAuth();
    } else if (wait_status_ == 2) {
      result = BasicAuth();
    } else if (wait_status_ == 4) {
      result = NtlmAuth();
    }
  } else if (auth_mode_ == kAuthNone) {
    result = NoneAuth();
  } else if (auth_mode_ == kAuthBasic) {
    result = BasicAuth();
  } else if (auth_mode_ == kAuthNtlm) {
    result = NtlmAuth();
  }
  // Zero means the request was sent or is still going out; the handshake then continues in the
  // send and receive handlers.
  if (result != 0) Report(result, 0xFFFFFFFFu);
}

// Starts a request and returns 0 unless sending failed. With sendingStatus 3, wait_status_ is 3
// while bytes remain and 4 once all are out. If the socket blocks, it stays 3 and OnSocketSend
// later finishes the job and makes the step to 4.
int CHttpProxyTCP::SendRequest(int sendingStatus, const std::string& text) {
  std::memcpy(buffer_, text.data(), text.size());
  buffer_[text.size()] = 0;
  to_send_ = text.size();
  wait_status_ = sendingStatus;
  const int r = DoSendBuffer();
  if (r == 0) {
    wait_status_ = sendingStatus + 1;
    return 0;
  }
  if (r == 2) return 0;
  return kProxySendFailed;
}

int CHttpProxyTCP::NoneAuth() {
  evtOnHttpProxyStep.Fire("sending CONNECT without authentication");
  const int r = SendRequest(1, NoAuthRequest(target_host_, target_port_));
  log::LogCall(kSource, __LINE__, u"CHttpProxyTCP::NoneAuth", 3, u"Network", u"CHttpProxyTCP::NoneAuth Send Result = %d",
               r);
  return r;
}

int CHttpProxyTCP::BasicAuth() {
  evtOnHttpProxyStep.Fire("sending CONNECT with Basic authentication");
  return SendRequest(3, BasicRequest(target_host_, target_port_, user_name_, password_));
}

int CHttpProxyTCP::NtlmAuth() {
  evtOnHttpProxyStep.Fire("sending CONNECT with an NTLM negotiate message");
  // Kept as a member because the same client object must answer the proxy's challenge later, in
  // OnSocketRecv.
  ntlm_ = std::make_unique<NtlmClient>(user_name_, domain_, password_);
  const std::vector<std::uint8_t> token = ntlm_->Negotiate();
  if (token.empty()) {
    log::LogCall(kSource, __LINE__, u"CHttpProxyTCP::NtlmAuth", 3, u"Network", u"CHttpProxyTCP::NtlmAuth NtlmStep1 Fail");
    return kProxyOtherAnswer;
  }
  const int r = SendRequest(5, NtlmRequest(target_host_, target_port_, token));
  log::LogCall(kSource, __LINE__, u"CHttpProxyTCP::NtlmAuth", 3, u"Network", u"CHttpProxyTCP::NtlmAuth Send Result = %d",
               r);
  return r;
}

// Returns 0 when everything was sent, 1 on a socket error and 2 when the socket would block, with
// sent_ marking where OnSocketSend resumes. The watchdog is registered before the first byte, so
// its limit covers both the sending and the wait for the reply.
int CHttpProxyTCP::DoSendBuffer() {
  WatchdogRegister(this);
  sent_ = 0;
  while (sent_ < to_send_) {
    const int n = socket_->Send(buffer_ + sent_, static_cast<int>(to_send_ - sent_));
    if (n == -1) return platform::GetLastSocketError() == platform::kWsaWouldBlock ? 2 : 1;
    sent_ += static_cast<std::size_t>(n);
  }
  return 0;
}

void CHttpProxyTCP::OnSocketSend(int error) {
  // Write events also come when no request is pending; the comparison of sent_ with to_send_
  // filters them out.
  if (error != 0 || sent_ >= to_send_ || !socket_) return;
  while (sent_ < to_send_) {
    const int n = socket_->Send(buffer_ + sent_, static_cast<int>(to_send_ - sent_));
    if (n == -1) {
      if (platform::GetLastSocketError() == platform::kWsaWouldBlock) return;
      Report(kProxySendFailed, 0xFFFFFFFFu);
      return;
    }
    sent_ += static_cast<std::size_t>(n);
  }
  sent_ = to_send_ = 0;
  // The request is complete, so the odd sending state moves to the even state in which
  // OnSocketRecv accepts data.
  if (wait_status_ == 1 || wait_status_ == 3 || wait_status_ == 5 || wait_status_ == 7) ++wait_status_;
}

void CHttpProxyTCP::OnSocketRecv(int error) {
  if (error != 0 || !socket_) return;
  // Data is read only while a reply is awaited, that is in the even states from 2 to 8.
  if (wait_status_ != 2 && wait_status_ != 4 && wait_status_ != 6 && wait_status_ != 8) return;
  // Reads at most kHttpProxyBuffer bytes, which leaves the terminator written below at index 4096
  // at the furthest.
  const int n = socket_->Receive(buffer_, static_cast<int>(kHttpProxyBuffer));
  if (n <= 0) return;
  WatchdogUnregister(this);
  buffer_[n] = 0;
  const std::string_view reply(buffer_, static_cast<std::size_t>(n));
  // The reply to the negotiate message is used for its challenge and its status code is not looked
  // at. The answer goes out on this same connection, since NTLM authenticates the connection and a
  // new one would have to start over.
  if (wait_status_ == 6) {
    std::vector<std::uint8_t> challenge, token;
    if (!ntlm_ || !ReplyNtlmChallenge(reply, &challenge) || !ntlm_->Authenticate(challenge.data(), challenge.size(), &token)) {
      log::LogCall(kSource, __LINE__, u"CHttpProxyTCP::OnSocketRecv", 3, u"Network",
                   u"CHttpProxyTCP::OnSocketRecv NtlmStep2 Fail");
      Report(kProxyOtherAnswer, 0xFFFFFFFFu);
      return;
    }
    evtOnHttpProxyStep.Fire("NTLM challenge received, sending the authenticate message");
    std::string text = NtlmRequest(target_host_, target_port_, token);
    // This overwrites the reply that the view above points to, so the challenge must already have
    // been decoded.
    std::memcpy(buffer_, text.data(), text.size());
    buffer_[text.size()] = 0;
    to_send_ = text.size();
    wait_status_ = 7;
    const int r = DoSendBuffer();
    log::LogCall(kSource, __LINE__, u"CHttpProxyTCP::OnSocketRecv", 3, u"Network",
                 u"CHttpProxyTCP::OnSocketRecv DoSendBuffer nSendResult = %d", r);
    // A result of 2 needs nothing here: the state stays 7 and OnSocketSend moves it to 8 after the
    // last byte.
    if (r == 1) {
      Report(kProxySendFailed, 0xFFFFFFFFu);
    } else if (r == 0) {
      wait_status_ = 8;
    }
    return;
  }
  const int code = ReplyStatusCode(reply);
  log::LogCall(kSource, __LINE__, u"CHttpProxyTCP::OnSocketRecv", 3, u"Network",
               u"CHttpProxyTCP::OnSocketRecv nReplyCode = %d, m_nWaitStatus=%d", code, wait_status_);
  char step[64];
  std::snprintf(step, sizeof step, "reply %d", code);
  evtOnHttpProxyStep.Fire(step);
  if (code == 200) {
    wait_status_ = 0;
    socket_->evtOnConnect.RemoveHandler(this);
    socket_->evtOnSend.RemoveHandler(this);
    socket_->evtOnReceive.RemoveHandler(this);
    // Detached before Report, whose DropSocket would otherwise close the connection that is being
    // handed over.
    const SOCKET handle = socket_->Detach();
    socket_.reset();
    Report(kProxyOk, handle);
    return;
  }
  // After a Basic request, any code other than 200 is treated as a refusal, so a 403 in state 4
  // can also lead on to NTLM.
  if (code == 407 || code == 401 || wait_status_ == 4) {
    // With a user name and a domain, repeated 407 replies lead from state 2 to Basic, from 4 to
    // NTLM, and from 8 to kProxyWantsCredentials. Without a domain the sequence ends after Basic,
    // and without a user name after the first request.
    const bool again = auth_mode_ == kAuthAutomatic &&
                       ((wait_status_ == 2 && !user_name_.empty()) ||
                        (wait_status_ == 4 && !user_name_.empty() && !domain_.empty()));
    if (again) {
      log::LogCall(kSource, __LINE__, u"CHttpProxyTCP::OnSocketRecv", 3, u"Network",
                   u"CHttpProxyTCP::OnSocketRecv Reconnect m_nWaitStatus = %d", wait_status_);
      evtOnHttpProxyStep.Fire(wait_status_ == 2 ? "reconnecting to escalate to Basic" : "reconnecting to escalate to NTLM");
      ConnectToProxy();  // the connect handler sends the next stronger request
      return;
    }
    Report(kProxyWantsCredentials, 0xFFFFFFFFu);
    return;
  }
  Report(kProxyOtherAnswer, 0xFFFFFFFFu);
}

// Ends an attempt whose reply did not come in time; Report also closes the socket.
void CHttpProxyTCP::OnWatchdogExpired() { Report(kProxyTimedOut, 0xFFFFFFFFu); }

}  // namespace nimbic::proxy
