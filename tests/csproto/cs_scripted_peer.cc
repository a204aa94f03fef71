/*
 * A worker thread polls a wake eventfd, a listener, a UDP socket and the accepted connections. TCP
 * bytes gather in a buffer per connection until whole frames can be cut, while a datagram counts
 * as one packet; both then go to Handle, which records them and picks the answer. The two
 * transports thus share one script position. That position and the connection list belong to the
 * worker while it runs, whereas the records are shared with test threads under mutex_. Stop joins
 * the worker before closing anything.
 */
#include "csproto/cs_scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "csproto/cs_wire.h"

namespace nimbic::csproto::testing {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL keeps a client that hung up
// from killing the process with SIGPIPE; on an error the rest is dropped.
void SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

constexpr int kPollMs = 20;

}  // namespace

CsScriptedPeer::CsScriptedPeer(std::vector<CsPeerStep> script, uint32_t lifetimeMs) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  udp_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Port 0 makes the kernel pick a free port for each socket, so the numbers can be read only
  // after bind.
  sockaddr_in a = Loopback(0);
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (listen_fd_ < 0 || udp_fd_ < 0 || wake_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::bind(udp_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    for (int fd : {listen_fd_, udp_fd_, wake_fd_})
      if (fd >= 0) ::close(fd);
    listen_fd_ = udp_fd_ = wake_fd_ = -1;
    return;
  }
  tcp_port_ = PortOf(listen_fd_);
  udp_port_ = PortOf(udp_fd_);
  ok_ = true;
  thread_ = std::thread([this, lifetimeMs] { Run(lifetimeMs); });
}

CsScriptedPeer::~CsScriptedPeer() { Stop(); }

void CsScriptedPeer::Stop() {
  // A thread whose lifetime ran out is still joinable and must be joined. A second Stop finds
  // nothing to join and every descriptor at -1.
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  for (Conn& c : conns_) ::close(c.fd);
  conns_.clear();
  for (int* fd : {&listen_fd_, &udp_fd_, &wake_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::vector<CsPeerReceived> CsScriptedPeer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

size_t CsScriptedPeer::CountReceived(uint16_t cmd, uint16_t seq) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const CsPeerReceived& r : received_) n += r.parsed && r.cmd == cmd && r.seq == seq;
  return n;
}

bool CsScriptedPeer::WaitForReceived(size_t n, uint32_t ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before waiting, so records already present count; on timeout its last
  // result is returned.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return received_.size() >= n; });
}

int CsScriptedPeer::connections() const { return accepted_.load(); }

void CsScriptedPeer::Run(uint32_t lifetimeMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs);
  while (std::chrono::steady_clock::now() < until) {
    // Rebuilt each pass because conns_ changes: slots 0 to 2 are fixed, and conns_[i] sits at slot
    // i + 3.
    std::vector<pollfd> fds = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}, {udp_fd_, POLLIN, 0}};
    for (const Conn& c : conns_) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), kPollMs) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // The post-increment gives the first connection index 0, while connections() then reports 1.
      if (fd >= 0) conns_.push_back({fd, accepted_++, {}});
    }
    if (fds[2].revents & POLLIN) {
      std::vector<uint8_t> datagram(65536);
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n =
          ::recvfrom(udp_fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      // An empty datagram is valid in UDP, so zero is recorded too, unlike on TCP, where it means
      // the client closed.
      if (n >= 0) {
        datagram.resize(static_cast<size_t>(n));
        Handle(CsPeerTransport::kUdp, datagram, -1, [&](const std::vector<uint8_t>& out) {
          ::sendto(udp_fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        });
      }
    }
    // Connections accepted in this pass have no entry in fds yet.
    for (size_t i = 3; i < fds.size(); ++i) {
      // Hangups and errors are reported unasked; recv then returns the outcome that closes the
      // connection.
      if (!fds[i].revents) continue;
      Conn& c = conns_[i - 3];
      bool closeIt = false;
      ReadStream(c, &closeIt);
      if (closeIt) {
        ::close(c.fd);
        // Only marked here: erasing inside the loop would shift conns_ against fds.
        c.fd = -1;
      }
    }
    std::erase_if(conns_, [](const Conn& c) { return c.fd < 0; });
  }
  // The listener and the UDP socket stay open until Stop, even when the lifetime has run out.
  for (Conn& c : conns_) ::close(c.fd);
  conns_.clear();
}

void CsScriptedPeer::ReadStream(Conn& c, bool* closeIt) {
  uint8_t chunk[65536];
  // One recv per poll, since the socket blocks and a second call could stall the whole peer.
  const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
  if (n <= 0) {
    *closeIt = true;
    return;
  }
  c.buffer.insert(c.buffer.end(), chunk, chunk + n);
  while (c.buffer.size() >= kCsLengthPrefixSize) {
    // Big-endian, and the prefix counts itself: bytes 01 02 mean a frame of 258 bytes from the
    // start of the buffer.
    const size_t length = static_cast<size_t>(c.buffer[0] << 8 | c.buffer[1]);
    if (length <= kCsLengthPrefixSize) {
      // No frame can be cut from here on: record what came and hang up.
      Handle(CsPeerTransport::kTcp, c.buffer, c.index, [](const std::vector<uint8_t>&) {});
      *closeIt = true;
      return;
    }
    // A partial frame waits in the buffer for the next read.
    if (c.buffer.size() < length) return;
    const std::vector<uint8_t> frame(c.buffer.begin(), c.buffer.begin() + static_cast<std::ptrdiff_t>(length));
    c.buffer.erase(c.buffer.begin(), c.buffer.begin() + static_cast<std::ptrdiff_t>(length));
    if (!Handle(CsPeerTransport::kTcp, frame, c.index, [&](const std::vector<uint8_t>& out) { SendAll(c.fd, out); })) {
      *closeIt = true;
      return;
    }
  }
}

bool CsScriptedPeer::Handle(CsPeerTransport transport, const std::vector<uint8_t>& bytes, int connection,
                            const std::function<void(const std::vector<uint8_t>&)>& send) {
  const bool tcp = transport == CsPeerTransport::kTcp;
  CsPacket request;
  const bool parsed = ParseCsPacket(bytes.data(), bytes.size(), CsDirection::kClient,
                                    tcp ? CsPrefixMode::kPresent : CsPrefixMode::kNone, &request, nullptr, nullptr);
  {
    // Recorded before any answer goes out, so a test that has seen a reply also finds its request.
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back({transport, bytes, parsed, request.cmd, request.seq, connection});
  }
  changed_.notify_all();
  if (!parsed) return true;

  const CsPeerStep step = step_ < script_.size() ? script_[step_] : CsPeerStep{};
  // With drop = 2 the first two parsed requests end here, whatever their cmd and seq, and the
  // third triggers the action.
  if (dropped_ < step.drop) {
    ++dropped_;
    return true;
  }
  if (step_ < script_.size()) ++step_;
  dropped_ = 0;

  CsPacket reply;
  reply.direction = CsDirection::kServer;
  reply.main_ver = request.main_ver;
  reply.sub_ver = request.sub_ver;
  reply.cmd = step.cmd.value_or(request.cmd);
  reply.seq = step.seq.value_or(request.seq);
  reply.body = step.body.value_or(request.body);
  switch (step.action) {
    case CsPeerAction::kIgnore:
      return true;
    case CsPeerAction::kClose:
      // False makes ReadStream close the connection; UDP has none to close.
      return !tcp;
    case CsPeerAction::kGarbage:
      send(step.bytes);
      return true;
    case CsPeerAction::kBadLength: {
      // Built with a prefix even for UDP, so the two bytes overwritten below are the length.
      std::vector<uint8_t> frame = BuildCsPacket(reply, true);
      frame[0] = static_cast<uint8_t>(step.bad_length >> 8);
      frame[1] = static_cast<uint8_t>(step.bad_length);
      send(frame);
      return true;
    }
    case CsPeerAction::kPush: {
      CsPacket push = reply;
      push.cmd = step.push_cmd;
      push.seq = step.push_seq;
      push.body = step.push_body;
      send(BuildCsPacket(push, tcp));
      break;
    }
    case CsPeerAction::kReply:
      break;
  }
  const std::vector<uint8_t> out = BuildCsPacket(reply, tcp);
  // With copies = 0 nothing is sent here, so a kPush step sends the push alone.
  for (int i = 0; i < step.copies; ++i) send(out);
  return true;
}

}  // namespace nimbic::csproto::testing
