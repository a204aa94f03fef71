// A scripted SOCKS5 proxy for the tests: a listener on 127.0.0.1 whose
// thread accepts one control connection and runs the test's script on it,
// with helpers for the handshake steps, a two-way pump and a TCP echo peer.
// Every wait is bounded; the destructor joins the threads.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "net/net_test_util.h"
#include "proxy/sock5_wire.h"

namespace nimbic::proxy::testing {

using net::testing::kWaitMs;
using net::testing::PlainSocket;
using Bytes = std::vector<std::uint8_t>;

inline Bytes Reply(std::uint8_t rep, std::uint16_t port, std::uint8_t atyp = 1) {
  return {5, rep, 0, atyp, 127, 0, 0, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
}

inline bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// Copies bytes both ways until one side ends or the time is up.
inline void Pump(const PlainSocket& a, const PlainSocket& b, int ms = 2 * static_cast<int>(kWaitMs)) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p[2] = {{a.fd(), POLLIN, 0}, {b.fd(), POLLIN, 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::uint8_t buffer[16384];
      const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      (i == 0 ? b : a).SendAll(buffer, static_cast<std::size_t>(n));
    }
  }
}

// What the client sent, recorded by the handshake helpers.
struct Seen {
  Bytes greeting, account, request;
  std::string target;  // request address as text: dotted or the name
  std::uint16_t port = 0;
  bool accepted = false;
};

class FakeSocks {
 public:
  using Script = std::function<void(const PlainSocket& client, Seen& seen)>;

  explicit FakeSocks(Script script) : listener_(PlainSocket::Listener()) {
    thread_ = std::thread([this, script = std::move(script)] {
      if (!Readable(listener_.fd(), static_cast<int>(kWaitMs))) return;
      PlainSocket client = listener_.Accept();
      std::lock_guard<std::mutex> lock(mu_);
      seen_.accepted = true;
      script(client, seen_);
    });
  }
  ~FakeSocks() { Join(); }
  std::uint16_t Port() const { return listener_.Port(); }
  // The script's record once it has ended.
  const Seen& Join() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

  // Greeting; with an account (method 2) also the RFC 1929 exchange, the
  // reply status given. False when the client sent something else.
  static bool Negotiate(const PlainSocket& c, Seen& seen, std::uint8_t accountStatus = 0) {
    seen.greeting = c.Read(3);
    if (seen.greeting.size() != 3) return false;
    const std::uint8_t method = seen.greeting[2];
    c.SendAll({5, method});
    if (method != 2) return true;
    Bytes a = c.Read(2);
    if (a.size() != 2) return false;
    Bytes user = c.Read(a[1]);
    a.insert(a.end(), user.begin(), user.end());
    Bytes plen = c.Read(1);
    if (plen.size() != 1) return false;
    a.push_back(plen[0]);
    Bytes pass = c.Read(plen[0]);
    a.insert(a.end(), pass.begin(), pass.end());
    seen.account = a;
    c.SendAll({1, accountStatus});
    return accountStatus == 0;
  }
  // One request; its target in seen.
  static bool ReadRequest(const PlainSocket& c, Seen& seen) {
    Bytes r = c.Read(4);
    if (r.size() != 4) return false;
    Bytes rest;
    if (r[3] == 1) {
      rest = c.Read(6);
      if (rest.size() != 6) return false;
      seen.target = std::to_string(rest[0]) + "." + std::to_string(rest[1]) + "." + std::to_string(rest[2]) + "." +
                    std::to_string(rest[3]);
    } else if (r[3] == 3) {
      Bytes len = c.Read(1);
      if (len.size() != 1) return false;
      rest = c.Read(len[0] + 2u);
      r.push_back(len[0]);
      seen.target.assign(rest.begin(), rest.end() - 2);
    } else {
      return false;
    }
    r.insert(r.end(), rest.begin(), rest.end());
    seen.port = static_cast<std::uint16_t>(r[r.size() - 2] << 8 | r.back());
    seen.request = r;
    return true;
  }

 private:
  PlainSocket listener_;
  std::mutex mu_;
  Seen seen_;
  std::thread thread_;
};

// Echoes what one connection sends until it closes.
class EchoServer {
 public:
  EchoServer() : listener_(PlainSocket::Listener()) {
    thread_ = std::thread([this] {
      if (!Readable(listener_.fd(), static_cast<int>(kWaitMs))) return;
      PlainSocket c = listener_.Accept();
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kWaitMs);
      while (std::chrono::steady_clock::now() < end) {
        if (!Readable(c.fd(), 50)) continue;
        std::uint8_t buffer[16384];
        const ssize_t n = ::recv(c.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) return;
        c.SendAll(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~EchoServer() {
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t Port() const { return listener_.Port(); }

 private:
  PlainSocket listener_;
  std::thread thread_;
};

}  // namespace nimbic::proxy::testing
