// A small server of the client/server protocol, made of the library's own
// sockets and run by the message loop of the thread that starts it: it
// answers every client packet, on TCP (length-prefixed) and UDP, with the
// same command and sequence number and the request's plain body reversed.
// For tests, `nimbic cs serve` and the demo.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csproto/cs_wire.h"

namespace nimbic::csproto {

struct CsEchoOptions {
  std::string bind_address = "127.0.0.1";  // dotted IPv4
  bool tcp = true;
  uint16_t tcp_port = 0;  // 0: chosen by the system
  bool udp = true;
  uint16_t udp_port = 0;
  std::optional<CsKey> session_key;
  std::vector<CsKey> keys;  // per-command keys
  // After answering the first request the server sends one packet of this
  // command (sequence 0, body "push" under the request's key) to the same
  // peer on the same transport.
  std::optional<uint16_t> push_cmd;
};

struct CsEchoCounts {
  uint64_t tcp_requests = 0;  // client packets that parsed, per transport
  uint64_t udp_requests = 0;
  uint64_t unanswered = 0;   // parsed, but an empty plain body gives no server packet
  uint64_t bad_packets = 0;  // frames and datagrams that are no client packet
  uint64_t tcp_connections = 0;
  uint64_t pushes = 0;
};

// How a reply is encrypted: the request body is tried with the session key,
// then with each per-command key in order (see OpenCsBody, which also finds
// clear prefix bytes in front of the cipher text); the reply goes out under
// the key that opened it. A body that no key opens, or any body when no key
// is configured, is taken as plain and answered in plain.
//
// Everything runs on the thread that called Start, inside its message loop;
// the object must be destroyed on that thread.
class CsEchoServer {
 public:
  explicit CsEchoServer(CsEchoOptions options);
  ~CsEchoServer();
  CsEchoServer(const CsEchoServer&) = delete;
  CsEchoServer& operator=(const CsEchoServer&) = delete;

  // Binds the enabled transports; the ports are known when it returns. On
  // failure *error (may be null) says what failed and nothing stays open.
  bool Start(std::string* error);
  // Closes every socket and connection; the destructor does too.
  void Stop();

  uint16_t tcp_port() const;
  uint16_t udp_port() const;
  const CsEchoCounts& counts() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// What the server makes of one client frame or datagram (lengthPrefix: the
// bytes start with the TCP length prefix): whether it parsed, the body as
// opened, and the reply packet (none for an empty plain body).
struct CsEchoAnswer {
  bool parsed = false;
  std::optional<CsPacket> reply;
  CsOpenedBody opened;
};
CsEchoAnswer AnswerCsRequest(const uint8_t* data, size_t size, bool lengthPrefix, const CsEchoOptions& options);

// plain sealed the way opened was: under the same key, or as is.
std::vector<uint8_t> SealCsBody(const std::vector<uint8_t>& plain, const CsOpenedBody& opened,
                                const CsEchoOptions& options);

}  // namespace nimbic::csproto
