// Loopback connections for the network benchmarks: connected pairs of plain
// non-blocking sockets and of framed streams (a 16-bit big-endian length at
// offset 0), and packets that carry their own length.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <nimbic/platform/com_ptr.h>

#include "com/com_object.h"
#include "net/async_socket.h"
#include "net/tcp_socket.h"

namespace nimbic::bench {

using nimbic::net::CCombineTCPSocket;
using nimbic::net::CZTAsyncSocket;

inline sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

inline int PlainListener(int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, backlog);
  return fd;
}

inline std::uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

// A connected pair of non-blocking sockets.
inline void PlainPair(int* a, int* b) {
  const int l = PlainListener(1);
  *a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = Loopback(PortOf(l));
  connect(*a, reinterpret_cast<sockaddr*>(&to), sizeof to);
  *b = accept4(l, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  fcntl(*a, F_SETFL, fcntl(*a, F_GETFL) | O_NONBLOCK);
  close(l);
  for (int fd : {*a, *b}) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
}

inline std::vector<std::uint8_t> Packet(std::size_t n) {
  std::vector<std::uint8_t> p(n, 0x5A);
  p[0] = static_cast<std::uint8_t>(n >> 8);
  p[1] = static_cast<std::uint8_t>(n);
  return p;
}

using Stream = ComPtr<nimbic::com::ComObject<CCombineTCPSocket>>;

// Two framed streams connected to each other over loopback.
inline void StreamPair(Stream& a, Stream& b) {
  int fa, fb;
  PlainPair(&fa, &fb);
  Stream* streams[2] = {std::addressof(a), std::addressof(b)};
  const int fds[2] = {fa, fb};
  for (int i = 0; i < 2; ++i) {
    auto* socket = new CZTAsyncSocket();
    socket->Attach(static_cast<SOCKET>(fds[i]), FD_READ | FD_WRITE | FD_CLOSE);
    *streams[i] = nimbic::com::MakeComObject<CCombineTCPSocket>();
    (*streams[i])->Init(socket, 0, 4, 1, 0);
  }
}

}  // namespace nimbic::bench
