/*
 * Carries datagrams through a SOCKS5 relay, with a separate TCP control connection that negotiates
 * it. Associate reads the local port, restarts the control connection and sends the request;
 * OnControlUdp then stores the relay that SendThrough addresses. SendThrough therefore needs a
 * successful association first. ReceiveThrough strips the header in place, in the caller's buffer.
 */
#include "proxy/sock5_udp.h"

#include <cstring>

#include <nimbic/net/net_types.h>

namespace nimbic::proxy {

// Subscribed once: Associate closes and recreates the socket inside the same control_ object, so
// the handlers stay attached across attempts.
CSock5Udp::CSock5Udp() : control_(std::make_unique<CSock5TCP>()) {
  control_->evtOnSock5Udp.AddHandler(this, &CSock5Udp::OnControlUdp);
  control_->evtOnSock5Close.AddHandler(this, &CSock5Udp::OnControlClose);
}

CSock5Udp::~CSock5Udp() {
  liveness_.Invalidate();
  control_.reset();
  if (IsValid()) CZTAsyncSocket::Close();
}

void CSock5Udp::Associate() {
  CZTStringA address;
  UINT local_port = 0;
  if (!GetSockName(address, local_port)) {
    evtOnSock5Udp.Fire(0);
    return;
  }
  control_->Close();
  if (!control_->Create(0, SOCK_STREAM, FD_ALL_EVENTS, nullptr)) {
    evtOnSock5Udp.Fire(0);
    return;
  }
  // A copy, so the target fields set for this request do not alter the stored settings.
  Sock5Proxy proxy = proxy_;
  proxy.target_host = "0.0.0.0";
  proxy.target_port = static_cast<std::uint16_t>(local_port);
  control_->SetProxy(proxy);
  control_->StartUdpAssociate();
}

void CSock5Udp::Close() {
  control_->Close();
  CZTAsyncSocket::Close();
}

void CSock5Udp::OnControlUdp(int ok, LPCWSTR relay, UINT port) {
  // A failed attempt leaves the previous relay address and port as they were.
  if (ok) {
    relay_address_ = relay;
    relay_port_ = port;
  }
  evtOnSock5Udp.Fire(ok);
}

void CSock5Udp::OnControlClose(int) { evtOnSock5Close.Fire(1); }

int CSock5Udp::SendThrough(LPCWSTR destination, WORD port, const BYTE* data, UINT length) {
  const CZTStringA host(tagUTF8{}, destination ? destination : u"");
  const auto header = sock5::DatagramHeader(host.GetString(), port);
  // The limit covers header and payload together. An IPv4 destination takes 10 header bytes,
  // leaving 8182 for the payload; an 11-character name takes 18, leaving 8174.
  if (!header || header->size() + length > sock5::kMaxDatagram) return 0;
  BYTE datagram[sock5::kMaxDatagram];
  std::memcpy(datagram, header->data(), header->size());
  std::memcpy(datagram + header->size(), data, length);
  const int total = static_cast<int>(header->size() + length);
  const int sent = SendTo(datagram, total, relay_port_, relay_address_.GetString());
  // An empty payload gives 0 even when its header went out, so 0 alone does not prove a failure.
  return sent == total ? static_cast<int>(length) : 0;
}

int CSock5Udp::ReceiveThrough(BYTE* buffer, CZTStringW& sender, UINT& port) {
  CZTStringW from;
  UINT from_port = 0;
  const int n = ReceiveFrom(buffer, static_cast<int>(sock5::kMaxDatagram), from, from_port);
  if (n < 0) return n;
  sock5::Datagram d;
  // The result can be ignored because a refused datagram leaves d at its defaults, with size 0.
  sock5::ParseDatagram(buffer, static_cast<std::size_t>(n), d);
  // Source and target may overlap, hence memmove: of 25 bytes received, bytes 10 to 24 move to 0
  // to 14.
  if (d.size) std::memmove(buffer, buffer + d.offset, d.size);
  sender = CZTStringW(tagUTF8{}, d.sender.c_str());
  port = d.port;
  return static_cast<int>(d.size);
}

}  // namespace nimbic::proxy
