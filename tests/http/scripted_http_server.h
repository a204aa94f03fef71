// ScriptedHttpServer: a plain-socket HTTP server on 127.0.0.1 for the HTTP
// client's tests. Its own thread accepts one connection at a time, records
// the bytes of each request and answers with the scripted reply of that
// connection: whole, cut off after part of the body, or stalled. It stops
// by itself after its lifetime and, at the latest, in its destructor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nimbic::testing {

struct ScriptedReply {
  // Status line and headers up to and including the blank line; "{port}"
  // becomes the server's port.
  std::string head;
  std::string body;
  // Head and body in one send; otherwise the head goes first and the body
  // follows after a short pause, in a segment of its own.
  bool one_segment = false;
  // Send only this many bytes of the body, then close.
  size_t cut_after = std::string::npos;
  // After what was sent, keep the connection open without sending more
  // until the client closes it or the server stops.
  bool stall = false;
  // Act as an HTTP proxy first: read one CONNECT request, answer 200, then
  // serve the tunnelled request on the same connection.
  bool tunnel = false;
  // Wait this long between reading the request and answering.
  int delay_ms = 0;

  // "HTTP/1.1 <status>" with the given header lines (each ending in CR LF),
  // a Content-Length for the body unless a framing header is among them.
  static ScriptedReply Status(std::string_view status, std::string_view headers = {}, std::string body = {}) {
    ScriptedReply r;
    r.head = "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers);
    const std::string lower = Lower(headers);
    if (lower.find("content-length:") == std::string::npos && lower.find("transfer-encoding:") == std::string::npos) {
      r.head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    r.head += "\r\n";
    r.body = std::move(body);
    return r;
  }
  static ScriptedReply Ok(std::string body, std::string_view headers = {}) {
    return Status("200 OK", headers, std::move(body));
  }

  static std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  }
};

class ScriptedHttpServer {
 public:
  // Connections take the replies in order; those after the last take the
  // last one again.
  explicit ScriptedHttpServer(std::vector<ScriptedReply> replies, int lifetimeMs = 20000)
      : replies_(std::move(replies)), deadline_(Clock::now() + std::chrono::milliseconds(lifetimeMs)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || stop_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 8) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~ScriptedHttpServer() {
    Stop();
    if (listen_fd_ >= 0) close(listen_fd_);
    if (stop_fd_ >= 0) close(stop_fd_);
  }

  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  std::u16string Url(std::string_view path) const {
    const std::string text = "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    return std::u16string(text.begin(), text.end());
  }

  // The bytes of each connection's request (head and the body its
  // Content-Length announced), in the order the connections came.
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The CONNECT requests of tunnelled connections.
  std::vector<std::string> TunnelRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tunnel_requests_;
  }
  size_t Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }

  // Stops the thread (at most one poll interval), closing the connection it
  // serves.
  void Stop() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }

 private:
  using Clock = std::chrono::steady_clock;

  int MsLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

  // Waits for fd to be readable; false when the server should stop.
  bool WaitReadable(int fd) const {
    for (;;) {
      const int left = MsLeft();
      if (left == 0) return false;
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      const int n = poll(fds, 2, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || fds[1].revents) return false;
      return true;
    }
  }

  bool SendAll(int fd, std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads one request head and the body its Content-Length announces into
  // out, keeping bytes past it in pending. False when the client went away
  // first or the server stops.
  bool ReadRequest(int fd, std::string& pending, std::string& out) const {
    size_t headEnd = std::string::npos;
    char chunk[16384];
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!WaitReadable(fd)) return false;
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      pending.append(chunk, static_cast<size_t>(n));
    }
    headEnd += 4;
    size_t bodyLength = 0;
    const std::string lower = ScriptedReply::Lower(std::string_view(pending).substr(0, headEnd));
    if (const size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      bodyLength = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    }
    while (pending.size() < headEnd + bodyLength) {
      if (!WaitReadable(fd)) break;
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      pending.append(chunk, static_cast<size_t>(n));
    }
    const size_t take = std::min(pending.size(), headEnd + bodyLength);
    out = pending.substr(0, take);
    pending.erase(0, take);
    return true;
  }

  static std::string WithPort(std::string text, std::uint16_t port) {
    for (size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, std::to_string(port));
    return text;
  }

  void ServeOne(int fd, const ScriptedReply& reply) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    std::string request;
    if (reply.tunnel) {
      if (!ReadRequest(fd, pending, request)) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        tunnel_requests_.push_back(request);
      }
      if (!SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    }
    const bool got = ReadRequest(fd, pending, request);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(got ? request : pending);
    }
    if (!got) return;
    if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
    const std::string head = WithPort(reply.head, port_);
    const std::string_view body =
        std::string_view(reply.body).substr(0, std::min(reply.body.size(), reply.cut_after));
    if (reply.one_segment) {
      if (!SendAll(fd, head + std::string(body))) return;
    } else {
      if (!SendAll(fd, head)) return;
      if (!body.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!SendAll(fd, body)) return;
      }
    }
    if (reply.stall) {
      char sink[4096];
      while (WaitReadable(fd) && recv(fd, sink, sizeof sink, 0) > 0) {
      }
    }
  }

  // Ends the reply with a FIN and reads what the client still sends (for at
  // most a second), so that unread bytes never turn the close into a reset.
  void Finish(int fd) const {
    shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + std::chrono::seconds(1);
    char sink[4096];
    while (Clock::now() < until) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
      if (fds[1].revents) break;
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
    }
    close(fd);
  }

  void Serve() {
    for (;;) {
      if (!WaitReadable(listen_fd_)) return;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      size_t index;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        index = connections_++;
      }
      if (!replies_.empty()) ServeOne(fd, replies_[std::min(index, replies_.size() - 1)]);
      Finish(fd);
    }
  }

  std::vector<ScriptedReply> replies_;
  Clock::time_point deadline_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> tunnel_requests_;
  size_t connections_ = 0;
};

}  // namespace nimbic::testing
