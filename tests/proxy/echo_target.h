// A TCP echo server on 127.0.0.1 on a thread of its own: the target that
// tunnels through a proxy lead to.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace nimbic::proxy::testing {

// Sends each client's bytes back to it, with one poll loop on a thread of its own serving the
// listener and the connections. The constructor binds port 0, so the kernel picks a free port,
// which port() reports, and starts the thread last, once the listener is ready. The destructor
// sets the stop flag, joins, and only then closes the listener the loop polls.
class EchoTarget {
 public:
  EchoTarget() {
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
  ~EchoTarget() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void Serve() {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    while (!stop_) {
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (i == 0) {
          const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
          // The new entry starts with revents 0, so this pass skips it and the next poll reports
          // on it.
          if (c >= 0) fds.push_back({c, POLLIN, 0});
          continue;
        }
        char buffer[16384];
        const ssize_t k = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (k <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
        } else {
          ::send(fds[i].fd, buffer, static_cast<std::size_t>(k), MSG_NOSIGNAL);
        }
      }
      // Closed entries go only after the pass, so the indexes stay valid during it.
      std::erase_if(fds, [](const pollfd& p) { return p.fd < 0; });
    }
    for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace nimbic::proxy::testing
