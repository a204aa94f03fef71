// Shared pieces of the socket tests: a fixture that runs the owner thread's
// loop and checks that no descriptor is left open, and small blocking peers
// made of plain sockets on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/platform/msgloop.h>

#include "net/async_socket.h"
#include "support/fd_check.h"

namespace nimbic::net::testing {

inline constexpr std::uint32_t kWaitMs = 5000;

// Runs the loop until pred holds (at most kWaitMs).
inline bool RunUntil(const std::function<bool()>& pred, std::uint32_t ms = kWaitMs) {
  return Util::MsgLoop::RunUntil(pred, ms);
}
// Runs the loop for a while, to show that nothing (more) happens.
inline void RunFor(std::uint32_t ms) { Util::MsgLoop::RunFor(ms); }

// A plain blocking socket of the test's own.
class PlainSocket {
 public:
  PlainSocket() = default;
  explicit PlainSocket(int fd) : fd_(fd) {}
  PlainSocket(PlainSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  PlainSocket& operator=(PlainSocket&& o) noexcept {
    Reset();
    fd_ = o.fd_;
    o.fd_ = -1;
    return *this;
  }
  ~PlainSocket() { Reset(); }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // A listener on 127.0.0.1 and a port chosen by the system.
  static PlainSocket Listener(int backlog = 8) {
    PlainSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(::bind(s.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(s.fd_, backlog), 0);
    return s;
  }
  static PlainSocket Connect(std::uint16_t port) {
    PlainSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(port);
    EXPECT_EQ(::connect(s.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
  }
  static PlainSocket Udp() {
    PlainSocket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(::bind(s.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
  }
  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  std::uint16_t Port() const {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
  }
  PlainSocket Accept() const { return PlainSocket(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)); }
  void SendAll(const std::vector<std::uint8_t>& bytes) const { SendAll(bytes.data(), bytes.size()); }
  void SendAll(const void* data, std::size_t n) const {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n) {
      const ssize_t k = ::send(fd_, p, n, MSG_NOSIGNAL);
      ASSERT_GT(k, 0);
      p += k;
      n -= static_cast<std::size_t>(k);
    }
  }
  // Reads exactly n bytes (or what comes before the peer closes), waiting
  // at most kWaitMs for each part.
  std::vector<std::uint8_t> Read(std::size_t n) const {
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kWaitMs) <= 0) break;
      std::uint8_t buffer[65536];
      const ssize_t k = ::recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (k <= 0) break;
      out.insert(out.end(), buffer, buffer + k);
    }
    return out;
  }
  // Closes with a reset instead of a normal close.
  void Abort() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Reset();
  }

 private:
  int fd_ = -1;
};

// Every test of a socket suite: the loop and the endpoint exist before the
// descriptor snapshot, and none of the test's descriptors is left open.
class SocketTest : public ::testing::Test {
 protected:
  static void WarmUp() {
    Util::MsgLoop::GetFd();
    CZTAsyncSocket probe;
    probe.Socket(SOCK_STREAM, 0);
    probe.Close();
    RunFor(0);
  }
  void SetUp() override {
    WarmUp();
    leaks_.emplace();
  }
  void TearDown() override {
    RunFor(0);  // queued dead markers
    leaks_.reset();
  }

 private:
  std::optional<nimbic::testing::FdLeakCheck> leaks_;
};

}  // namespace nimbic::net::testing
