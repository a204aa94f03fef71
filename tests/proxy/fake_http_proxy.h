// A scripted HTTP proxy on 127.0.0.1 for what real ones do not do on
// demand: the n-th request gets the n-th reply ("" = no answer at all). A
// request opens a new connection unless the reply before it started with
// kKeepAlive (then it comes on the same one, as NTLM's second step does).
// After a 200 the proxy echoes the tunnel's bytes. Runs on a thread of its
// own; the destructor stops it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbic::proxy::testing {

inline constexpr char kKeepAlive[] = "\x01";

class FakeHttpProxy {
 public:
  explicit FakeHttpProxy(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 8);
    socklen_t l = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeHttpProxy() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  bool Wait(int fd, int ms) {
    for (int left = ms; left > 0 && !stop_; left -= 20) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void Serve() {
    std::vector<int> open;
    for (std::size_t n = 0; !stop_;) {
      if (!Wait(listener_, 100000)) break;
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      open.push_back(c);
      char buffer[8192];
      std::string reply;
      for (;;) {
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos && Wait(c, 2000)) {
          const ssize_t k = ::recv(c, buffer, sizeof buffer, 0);
          if (k <= 0) break;
          request.append(buffer, static_cast<std::size_t>(k));
        }
        {
          std::lock_guard<std::mutex> lock(mu_);
          requests_.push_back(request);
        }
        reply = n < replies_.size() ? replies_[n] : std::string();
        ++n;
        if (reply.rfind(kKeepAlive, 0) != 0) break;
        reply.erase(0, 1);
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      if (reply.empty()) continue;  // silence: the connection stays open
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      if (reply.rfind("HTTP/1.1 200", 0) == 0) {
        // The tunnel: echo until the client goes.
        while (Wait(c, 5000)) {
          const ssize_t k = ::recv(c, buffer, sizeof buffer, 0);
          if (k <= 0) break;
          ::send(c, buffer, static_cast<std::size_t>(k), MSG_NOSIGNAL);
        }
      }
    }
    for (int c : open) ::close(c);
  }

  std::vector<std::string> replies_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace nimbic::proxy::testing
