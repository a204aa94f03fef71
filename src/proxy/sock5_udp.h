// CSock5Udp: a datagram socket whose traffic goes through a SOCKS5 relay.
// It owns the control connection that holds the association open, and adds
// or removes the relay's datagram header on every send and receive.
#pragma once

#include <memory>

#include "net/async_socket.h"
#include "proxy/sock5_tcp.h"

namespace nimbic::proxy {

class CSock5Udp : public net::CZTAsyncSocket {
 public:
  CSock5Udp();
  ~CSock5Udp() override;
  const net::LivenessToken& Liveness() const { return liveness_; }

  // 1 when the association is up (the relay known), 0 when it failed.
  net::CZTEvent<int> evtOnSock5Udp;
  // The control connection closed (always 1).
  net::CZTEvent<int> evtOnSock5Close;

  void SetProxy(const Sock5Proxy& proxy) { proxy_ = proxy; }
  // On a datagram socket made with Create: a fresh control connection asks
  // for an association for the local port. The outcome comes through
  // evtOnSock5Udp (a failure may come before the call returns).
  void Associate();
  // The control connection first, then the datagram socket.
  void Close() override;

  // The payload with its header, as one datagram to the relay: the payload
  // length when all of it went out, else 0.
  int SendThrough(LPCWSTR destination, WORD port, const BYTE* data, UINT length);
  // One datagram from the relay, its payload moved to the start of buffer
  // (at least kMaxDatagram bytes): its length, or -1 on an error. A datagram
  // that is not accepted gives 0 from 0.0.0.0, port 0.
  int ReceiveThrough(BYTE* buffer, CZTStringW& sender, UINT& port);

  const CZTStringW& RelayAddress() const { return relay_address_; }
  UINT RelayPort() const { return relay_port_; }

 private:
  void OnControlUdp(int ok, LPCWSTR relay, UINT port);
  void OnControlClose(int error);

  net::LivenessToken liveness_;
  Sock5Proxy proxy_;
  CZTStringW relay_address_;
  UINT relay_port_ = 0;
  std::unique_ptr<CSock5TCP> control_;
};

}  // namespace nimbic::proxy
