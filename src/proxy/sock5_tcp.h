// CSock5TCP: the control connection to a SOCKS5 proxy. Runs the greeting,
// the optional username/password exchange and one request (CONNECT, BIND or
// UDP ASSOCIATE) and reports the result through its events; no time limit.
#pragma once

#include <cstdint>
#include <string>

#include "net/async_socket.h"
#include "proxy/sock5_wire.h"

namespace nimbic::proxy {

// Texts are 8-bit (UTF-8); ports in host order.
struct Sock5Proxy {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string target_host;
  std::uint16_t target_port = 0;  // UDP ASSOCIATE: the local datagram port
};

class CSock5TCP : public net::CZTAsyncSocket {
 public:
  enum State : int {
    kFailed = 0,
    kConnecting = 4,
    kGreetingSent = 5,
    kAccountSent = 6,
    kAccountReply = 7,
    kRequestSent = 8,
    kReply = 9,
    kDone = 10,
  };

  CSock5TCP() = default;
  ~CSock5TCP() override = default;

  // Handshake progress texts.
  net::CZTEvent<const char*> evtOnSock5Status;
  // 1 success, 0 failure.
  net::CZTEvent<int> evtOnSock5Connect;
  net::CZTEvent<int> evtOnSock5Bind;    // first BIND reply: the proxy listens
  net::CZTEvent<int> evtOnSock5Accept;  // second BIND reply: a peer connected
  // ok, relay address, relay port.
  net::CZTEvent<int, LPCWSTR, UINT> evtOnSock5Udp;
  // The platform's error code; only once the handshake is done.
  net::CZTEvent<int> evtOnSock5Close;

  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnAccept(int error) override;
  void OnConnect(int error) override;
  // Done: fires evtOnSock5Close (the socket stays open). Earlier in the
  // handshake: the attempt fails.
  void OnClose(int error) override;

  void SetProxy(const Sock5Proxy& proxy) { proxy_ = proxy; }
  const Sock5Proxy& Proxy() const { return proxy_; }
  // DST.ADDR of BIND, network order.
  void SetBindAddress(std::uint32_t address) { bind_address_ = address; }

  // Each sets the command and connects to the proxy on a socket made with
  // Create; the outcome arrives through the events (a failure may be
  // reported before the call returns).
  void StartConnect() { Start(sock5::kCmdConnect); }
  void StartBind() { Start(sock5::kCmdBind); }
  void StartUdpAssociate() { Start(sock5::kCmdUdpAssociate); }

  int State() const { return state_; }
  const std::string& BoundAddress() const { return bound_address_; }
  UINT BoundPort() const { return bound_port_; }
  const CZTStringW& RelayAddress() const { return relay_address_; }
  UINT RelayPort() const { return relay_port_; }
  const CZTStringA& LocalAddress() const { return local_address_; }
  UINT LocalPort() const { return local_port_; }

 private:
  void Start(std::uint8_t command);
  void Status(const char* text) { evtOnSock5Status.Fire(text); }
  bool SendAll(const sock5::Bytes& bytes);
  // Each ends in Finish or a wait; nothing touches the object after Finish
  // (a subscriber may delete it).
  void OnMethodReply(int error);
  void OnAccountReply(int error);
  void OnRequestReply(int error);
  void SendRequest();
  void Finish(bool ok);

  Sock5Proxy proxy_;
  CZTStringA local_address_;
  UINT local_port_ = 0;
  CZTStringW relay_address_;
  UINT relay_port_ = 0;
  std::string bound_address_;
  UINT bound_port_ = 0;
  std::uint32_t bind_address_ = 0;
  std::uint8_t command_ = 0;
  std::uint8_t method_ = sock5::kMethodNone;
  int state_ = kFailed;
};

}  // namespace nimbic::proxy
