/*
 * Drives the client side of a SOCKS5 handshake as a state machine that advances on socket
 * callbacks. Start connects, OnConnect sends the greeting, and OnReceive picks a reply handler by
 * state_; a handler either sends the next message or ends in Finish. The state moves on before a
 * message goes out, so a reply is matched to the step that caused it. Finish turns the outcome
 * into the event that belongs to command_, and a successful BIND passes through it twice.
 */
#include "proxy/sock5_tcp.h"

#include "platform/socket_error.h"

namespace nimbic::proxy {

void CSock5TCP::Start(std::uint8_t command) {
  command_ = command;
  method_ = proxy_.user.empty() ? sock5::kMethodNone : sock5::kMethodUserPassword;
  // Set before Connect, since OnConnect ignores a completion that finds another state. command_
  // comes earlier still, because Finish picks its event by it even when the text check below
  // refuses the attempt.
  state_ = kConnecting;
  // Texts that do not fit a length byte are refused before anything is sent.
  const bool fits = proxy_.user.size() <= sock5::kMaxText && proxy_.password.size() <= sock5::kMaxText &&
                    (command != sock5::kCmdConnect || sock5::ConnectRequest(proxy_.target_host, 0));
  if (!fits) {
    Status("proxy account or target name longer than 255 bytes");
    Finish(false);
    return;
  }
  const CZTStringW host(tagUTF8{}, proxy_.host.c_str());
  if (Connect(host.GetString(), proxy_.port)) return;  // the completion still comes
  // Would-block means the connect is under way and OnConnect will report how it ends; any other
  // error ends the attempt here.
  if (platform::GetLastSocketError() == platform::kWsaWouldBlock) {
    Status("connecting please wait...");
    return;
  }
  Finish(false);
}

bool CSock5TCP::SendAll(const sock5::Bytes& bytes) {
  // A partial send counts as a failure: OnSend does nothing, so the remaining bytes would never
  // follow.
  return Send(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

void CSock5TCP::OnConnect(int error) {
  if (state_ != kConnecting) return;
  state_ = kGreetingSent;
  if (error != 0) {
    Status("construct tcp connection to sock5 server fail!");
    Finish(false);
    return;
  }
  Status("construct tcp connection to sock5 server success, send AuthMethodNego...");
  if (!GetSockName(local_address_, local_port_)) {
    Status("get local_ip:local_port fail!");
    Finish(false);
    return;
  }
  if (!SendAll(sock5::Greeting(method_ == sock5::kMethodUserPassword))) {
    Status("send AuthMethodNego fail!");
    Finish(false);
    return;
  }
  Status("send AuthMethodNego success, waiting reply...");
}

void CSock5TCP::OnReceive(int error) {
  // kDone shares the request handler because a BIND gets a second reply on the same connection,
  // after the first one has already completed the request.
  switch (state_) {
    case kGreetingSent:
      OnMethodReply(error);
      return;
    case kAccountSent:
      OnAccountReply(error);
      return;
    case kRequestSent:
    case kDone:
      OnRequestReply(error);
      return;
    default:
      return;
  }
}

void CSock5TCP::OnMethodReply(int error) {
  state_ = kAccountSent;
  if (error != 0) {
    Status("AuthMethodNego reply fail! nErrorCode!=0");
    Finish(false);
    return;
  }
  std::uint8_t reply[2] = {};
  const int n = Receive(reply, sizeof reply);
  // Receive can give 0 or a negative result. Cast directly, -1 would become a huge size, so both
  // are passed as 0, which the check refuses.
  if (!sock5::IsMethodReply(reply, n > 0 ? static_cast<std::size_t>(n) : 0, method_)) {
    Status("AuthMethodNego reply fail!");
    Finish(false);
    return;
  }
  Status("AuthMethodNego reply success...");
  // Without an account, SendRequest replaces kAccountSent with kRequestSent at once, so the next
  // bytes are read as a request reply and not as an account status.
  if (method_ == sock5::kMethodNone) {
    SendRequest();
    return;
  }
  Status("send SubNego, ...");
  const auto request = sock5::AccountRequest(proxy_.user, proxy_.password);
  if (!request || !SendAll(*request)) Finish(false);
}

void CSock5TCP::OnAccountReply(int error) {
  state_ = kAccountReply;
  if (error != 0) {
    Status("SubNegoReply fail! nErrorCode!=0");
    Finish(false);
    return;
  }
  std::uint8_t reply[2] = {};
  const int n = Receive(reply, sizeof reply);
  if (!sock5::IsAccountAccepted(reply, n > 0 ? static_cast<std::size_t>(n) : 0)) {
    Finish(false);
    return;
  }
  SendRequest();
}

void CSock5TCP::SendRequest() {
  state_ = kRequestSent;
  Status("send request cmd...");
  std::optional<sock5::Bytes> request;
  switch (command_) {
    case sock5::kCmdConnect:
      request = sock5::ConnectRequest(proxy_.target_host, proxy_.target_port);
      break;
    case sock5::kCmdBind:
      request = sock5::BindRequest(bind_address_);
      break;
    default:
      request = sock5::UdpAssociateRequest(proxy_.target_port);
      break;
  }
  if (!request || !SendAll(*request)) {
    Status("send request cmd fail!");
    Finish(false);
    return;
  }
  Status("request cmd sended, wait reply...");
}

void CSock5TCP::OnRequestReply(int error) {
  // kDone is kept for the second BIND reply, since Finish tells the two replies apart by the state
  // it finds.
  if (state_ != kDone) state_ = kReply;
  Status("handle request cmd reply...");
  if (error != 0) {
    Status("RequestCmdReply fail! nErrorCode!=0");
    Finish(false);
    return;
  }
  std::uint8_t reply[sock5::kReplySize] = {};
  const int n = Receive(reply, sizeof reply);
  if (n <= 0) {
    Status("request cmd reply fail. (buf_len==0) || (buf_len==SOCKET_ERROR)");
    Finish(false);
    return;
  }
  sock5::Reply parsed;
  if (const char* failure = sock5::ParseReply(reply, static_cast<std::size_t>(n), parsed)) {
    Status(failure);
    Status("handle request cmd reply fail!");
    Finish(false);
    return;
  }
  if (command_ == sock5::kCmdUdpAssociate) {
    // A relay at the any-address is the proxy's own host.
    CZTStringA address(parsed.address.c_str());
    // Only the address is taken from the peer. If the control connection goes to port 1080 and the
    // reply names port 5000, the relay is the proxy's address with port 5000.
    if (parsed.address == "0.0.0.0") {
      UINT port = 0;
      GetPeerName(address, port);
    }
    relay_address_ = CZTStringW(tagUTF8{}, address.GetString());
    relay_port_ = parsed.port;
  } else {
    bound_address_ = parsed.address;
    bound_port_ = parsed.port;
  }
  Status("handle request cmd reply success!");
  Finish(true);
}

void CSock5TCP::OnSend(int) {}
void CSock5TCP::OnAccept(int) {}

void CSock5TCP::OnClose(int error) {
  if (state_ == kDone) {
    evtOnSock5Close.Fire(error);
    return;
  }
  // The proxy hung up in the middle of the handshake.
  if (state_ >= kGreetingSent && state_ <= kReply) {
    Status("sock5 server closed the connection");
    Finish(false);
  }
}

void CSock5TCP::Finish(bool ok) {
  // Read before it is overwritten, to choose the BIND event. The first reply arrives with kReply
  // (9) and fires evtOnSock5Bind; the second finds kDone (10) and fires evtOnSock5Accept, with 0
  // if it failed.
  const int previous = state_;
  state_ = ok ? kDone : kFailed;
  const int result = ok ? 1 : 0;
  switch (command_) {
    case sock5::kCmdConnect:
      evtOnSock5Connect.Fire(result);
      return;
    case sock5::kCmdBind:
      if (previous == kDone)
        evtOnSock5Accept.Fire(result);
      else
        evtOnSock5Bind.Fire(result);
      return;
    default: {
      // A local copy keeps the text valid for the whole call even if a handler deletes this
      // object.
      const CZTStringW relay = relay_address_;
      evtOnSock5Udp.Fire(result, relay.GetString(), relay_port_);
      return;
    }
  }
}

}  // namespace nimbic::proxy
