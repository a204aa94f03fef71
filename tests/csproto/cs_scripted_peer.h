// A server of the client/server protocol that misbehaves on a script, for
// the client side's end-to-end tests: on 127.0.0.1, TCP (length-prefixed
// frames) and UDP, on a thread of its own with plain sockets. It records
// every frame and datagram it receives, so tests can count retransmissions,
// and stops by itself when its lifetime is over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nimbic::csproto::testing {

enum class CsPeerAction {
  kReply,      // a server packet with the request's command and sequence
  kIgnore,     // nothing
  kGarbage,    // the step's bytes exactly (on TCP straight onto the stream)
  kBadLength,  // a frame whose length prefix says bad_length (UDP: the same bytes as a datagram)
  kClose,      // TCP: the connection closes without an answer; UDP: nothing
  kPush,       // a server packet of push_cmd/push_seq, then the reply
};

struct CsPeerStep {
  CsPeerAction action = CsPeerAction::kReply;
  // Packets received and only recorded before the step acts: the first
  // `drop` copies of a request go unanswered.
  int drop = 0;
  // Replies sent for kReply and kPush (2: a duplicate).
  int copies = 1;
  // The reply body as sent; none: the request's body as it came, so a
  // client that encrypted it opens the reply with the same key.
  std::optional<std::vector<uint8_t>> body;
  std::optional<uint16_t> cmd, seq;  // replace the request's in the reply
  std::vector<uint8_t> bytes;        // kGarbage
  uint16_t bad_length = 1;           // kBadLength
  uint16_t push_cmd = 0, push_seq = 0;
  std::vector<uint8_t> push_body = {'p'};
};

enum class CsPeerTransport { kTcp, kUdp };

struct CsPeerReceived {
  CsPeerTransport transport = CsPeerTransport::kTcp;
  std::vector<uint8_t> bytes;  // the whole frame (prefix included) or datagram
  bool parsed = false;         // a client packet; then cmd and seq are its own
  uint16_t cmd = 0, seq = 0;
  int connection = -1;  // TCP: which accepted connection, from 0
};

class CsScriptedPeer {
 public:
  // The steps apply one per request, in order of arrival on either
  // transport; every request after the last step gets a kReply. Bytes that
  // are no client packet are recorded and use no step. The peer's thread
  // ends after lifetimeMs, or at Stop.
  explicit CsScriptedPeer(std::vector<CsPeerStep> script, uint32_t lifetimeMs = 10000);
  ~CsScriptedPeer();
  CsScriptedPeer(const CsScriptedPeer&) = delete;
  CsScriptedPeer& operator=(const CsScriptedPeer&) = delete;

  // Both sockets are bound (the ports are known) when this is true.
  bool ok() const { return ok_; }
  uint16_t tcp_port() const { return tcp_port_; }
  uint16_t udp_port() const { return udp_port_; }

  std::vector<CsPeerReceived> Received() const;
  // Packets of this command and sequence received so far (copies included).
  size_t CountReceived(uint16_t cmd, uint16_t seq) const;
  // Waits until at least n frames or datagrams have come, at most ms.
  bool WaitForReceived(size_t n, uint32_t ms = 5000) const;
  int connections() const;
  // Ends the thread and closes every socket; the destructor does too.
  void Stop();

 private:
  struct Conn {
    int fd;
    int index;
    std::vector<uint8_t> buffer;
  };

  void Run(uint32_t lifetimeMs);
  // Handles one received packet; false when the TCP connection must close.
  bool Handle(CsPeerTransport transport, const std::vector<uint8_t>& bytes, int connection,
              const std::function<void(const std::vector<uint8_t>&)>& send);
  void ReadStream(Conn& c, bool* closeIt);

  std::vector<CsPeerStep> script_;
  size_t step_ = 0;
  int dropped_ = 0;
  int listen_fd_ = -1, udp_fd_ = -1, wake_fd_ = -1;
  uint16_t tcp_port_ = 0, udp_port_ = 0;
  bool ok_ = false;
  std::vector<Conn> conns_;
  std::atomic<int> accepted_{0};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<CsPeerReceived> received_;
  std::thread thread_;
};

}  // namespace nimbic::csproto::testing
