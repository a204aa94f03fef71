// The scripted peer on its own, driven with raw sockets: each action of a
// script on both transports, dropped copies, what it records, and that it
// ends by itself.
#include "csproto/cs_scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "csproto/cs_wire.h"
#include "support/fd_check.h"

namespace nimbic::csproto::testing {
namespace {

// Drives a CsScriptedPeer with raw loopback sockets and checks both the bytes it sends back and
// the packets it records. Request builds what the client sends and Reply what the peer should
// answer, with the length prefix over TCP and without it over UDP. In all but the lifetime test,
// the client sends, WaitForReceived confirms that the peer has the bytes, and only then are
// answers collected until the line is quiet. Without that wait the quiet time could run out before
// the request arrived, and an empty result would prove nothing.
std::vector<uint8_t> Request(uint16_t seq, bool prefixed, std::vector<uint8_t> body = {'r', 'q'}) {
  CsPacket p;
  p.main_ver = 1;
  p.sub_ver = 2;
  p.cmd = 0x0030;
  p.seq = seq;
  p.uin = 42;
  p.body = std::move(body);
  return BuildCsPacket(p, prefixed);
}

// The uin is left unset because a packet in the server direction does not carry one.
std::vector<uint8_t> Reply(uint16_t cmd, uint16_t seq, std::vector<uint8_t> body, bool prefixed) {
  CsPacket p;
  p.direction = CsDirection::kServer;
  p.main_ver = 1;
  p.sub_ver = 2;
  p.cmd = cmd;
  p.seq = seq;
  p.body = std::move(body);
  return BuildCsPacket(p, prefixed);
}

// A client socket of the test's own, connected to the peer.
class Client {
 public:
  Client(bool stream, uint16_t port) : stream_(stream) {
    fd_ = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting a UDP socket only fixes its remote address, so send and recv need none and
    // datagrams from other sources are not delivered.
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~Client() { ::close(fd_); }
  void Send(const std::vector<uint8_t>& bytes) const {
    // MSG_NOSIGNAL makes a write to a stream the peer has closed fail here instead of ending the
    // process with SIGPIPE.
    EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Everything that arrives until quietMs pass without anything (a stream
  // joined into one entry); *closed tells whether the stream ended.
  std::vector<std::vector<uint8_t>> Collect(int quietMs, bool* closed = nullptr) const {
    std::vector<std::vector<uint8_t>> got;
    if (closed) *closed = false;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // The wait starts anew after each arrival, so quietMs bounds the gap between arrivals and
      // not the whole call.
      if (::poll(&p, 1, quietMs) <= 0) break;
      std::vector<uint8_t> buffer(65536);
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        // A result of zero or an error counts as closed for a stream only; a UDP socket has no end
        // to report.
        if (closed) *closed = stream_;
        break;
      }
      buffer.resize(static_cast<size_t>(n));
      if (stream_ && !got.empty()) {
        got.back().insert(got.back().end(), buffer.begin(), buffer.end());
      } else {
        got.push_back(std::move(buffer));
      }
    }
    return got;
  }

 private:
  bool stream_;
  int fd_;
};

// Flattens the parts so that both transports compare with one expected string. Datagram borders
// are lost: two copies in two datagrams look like two joined frames.
std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CsScriptedPeer, EachActionOnBothTransports) {
  nimbic::testing::FdLeakCheck leaks;
  struct Case {
    const char* name;
    CsPeerStep step;
    // What the client sees for one request of sequence 7, as bytes of
    // server packets (TCP: prefixed and joined), and whether TCP closes.
    std::function<std::vector<uint8_t>(bool tcp)> expected;
    bool tcpCloses;
  };
  // A step left at its defaults, such as reply, answers with the request's own cmd, seq and body.
  CsPeerStep reply, ignore, duplicate, garbage, badLength, close, push, replaced;
  ignore.action = CsPeerAction::kIgnore;
  duplicate.copies = 2;
  garbage.action = CsPeerAction::kGarbage;
  garbage.bytes = {0xDE, 0xAD, 0xBE, 0xEF};
  badLength.action = CsPeerAction::kBadLength;
  badLength.bad_length = 0xFFFF;
  close.action = CsPeerAction::kClose;
  push.action = CsPeerAction::kPush;
  push.push_cmd = 0x0017;
  push.push_seq = 9;
  push.push_body = {'p', 'p'};
  replaced.cmd = 0x0031;
  replaced.seq = 8;
  replaced.body = std::vector<uint8_t>{'n', 'e', 'w'};
  const Case cases[] = {
      {"reply", reply, [](bool tcp) { return Reply(0x30, 7, {'r', 'q'}, tcp); }, false},
      {"ignore", ignore, [](bool) { return std::vector<uint8_t>(); }, false},
      {"duplicate", duplicate,
       [](bool tcp) {
         std::vector<uint8_t> one = Reply(0x30, 7, {'r', 'q'}, tcp), two = one;
         two.insert(two.end(), one.begin(), one.end());
         return two;
       },
       false},
      {"garbage", garbage, [](bool) { return std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}; }, false},
      {"bad length", badLength,
       [](bool) {
         // The frame has its prefix over UDP too. Its 10 packet bytes plus 2 give 0x000C, which
         // the step's bad_length replaces with 0xFFFF.
         std::vector<uint8_t> frame = Reply(0x30, 7, {'r', 'q'}, true);
         frame[0] = frame[1] = 0xFF;
         return frame;
       },
       false},
      {"close", close, [](bool) { return std::vector<uint8_t>(); }, true},
      {"push", push,
       [](bool tcp) {
         std::vector<uint8_t> both = Reply(0x17, 9, {'p', 'p'}, tcp), reply = Reply(0x30, 7, {'r', 'q'}, tcp);
         both.insert(both.end(), reply.begin(), reply.end());
         return both;
       },
       false},
      {"replaced head and body", replaced, [](bool tcp) { return Reply(0x31, 8, {'n', 'e', 'w'}, tcp); }, false},
  };
  for (const Case& c : cases) {
    for (const bool tcp : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (tcp ? " over TCP" : " over UDP"));
      // Each transport gets a new peer, because a request uses up the step it meets.
      CsScriptedPeer peer({c.step});
      ASSERT_TRUE(peer.ok());
      Client client(tcp, tcp ? peer.tcp_port() : peer.udp_port());
      client.Send(Request(7, tcp));
      ASSERT_TRUE(peer.WaitForReceived(1));
      bool closed = false;
      EXPECT_EQ(CsHex(Join(client.Collect(150, &closed))), CsHex(c.expected(tcp)));
      EXPECT_EQ(closed, tcp && c.tcpCloses);
      const std::vector<CsPeerReceived> got = peer.Received();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].bytes, Request(7, tcp));
      EXPECT_TRUE(got[0].parsed);
      EXPECT_EQ(got[0].seq, 7);
      EXPECT_EQ(got[0].transport, tcp ? CsPeerTransport::kTcp : CsPeerTransport::kUdp);
    }
  }
}

TEST(CsScriptedPeer, DropsCopiesAndMovesThroughTheScript) {
  nimbic::testing::FdLeakCheck leaks;
  CsPeerStep dropTwo, ignore;
  dropTwo.drop = 2;
  ignore.action = CsPeerAction::kIgnore;
  for (const bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "TCP" : "UDP");
    CsScriptedPeer peer({dropTwo, ignore});
    Client client(tcp, tcp ? peer.tcp_port() : peer.udp_port());
    for (int copy = 0; copy < 2; ++copy) {
      client.Send(Request(1, tcp));
      // Dropped copies are recorded as well, so the count reaches 1 and then 2 although nothing is
      // answered.
      ASSERT_TRUE(peer.WaitForReceived(static_cast<size_t>(copy) + 1));
      EXPECT_TRUE(client.Collect(50).empty()) << "copy " << copy << " is dropped";
    }
    client.Send(Request(1, tcp));
    ASSERT_TRUE(peer.WaitForReceived(3));
    EXPECT_EQ(Join(client.Collect(150)), Reply(0x30, 1, {'r', 'q'}, tcp));
    // Bytes that are no packet take no step; the next request meets "ignore",
    // and the one after the script's end is answered.
    client.Send(tcp ? std::vector<uint8_t>{0x00, 0x05, 0x41, 0x42, 0x43} : std::vector<uint8_t>{0x41});
    // Over TCP the bytes just sent carry the prefix 5, which counts all five of them. The framing
    // therefore holds and this request can follow on the same connection, unlike in the broken
    // stream test.
    client.Send(Request(2, tcp));
    client.Send(Request(3, tcp));
    // Three copies, the bytes that are no packet and two requests make six.
    ASSERT_TRUE(peer.WaitForReceived(6));
    EXPECT_EQ(Join(client.Collect(150)), Reply(0x30, 3, {'r', 'q'}, tcp));
    EXPECT_EQ(peer.CountReceived(0x30, 1), 3u);
    EXPECT_EQ(peer.CountReceived(0x30, 2), 1u);
    // Index 3 is the entry after the three copies at 0 to 2.
    EXPECT_FALSE(peer.Received()[3].parsed);
  }
}

TEST(CsScriptedPeer, ABrokenStreamIsRecordedAndClosed) {
  nimbic::testing::FdLeakCheck leaks;
  CsScriptedPeer peer({});
  {
    Client client(true, peer.tcp_port());
    // The prefix says 1, which is less than its own two bytes, so the end of the frame cannot be
    // found and the peer gives up the connection.
    client.Send({0x00, 0x01, 0x02, 0x03});
    ASSERT_TRUE(peer.WaitForReceived(1));
    bool closed = false;
    EXPECT_TRUE(client.Collect(1000, &closed).empty());
    EXPECT_TRUE(closed);
    EXPECT_EQ(peer.Received()[0].bytes, (std::vector<uint8_t>{0x00, 0x01, 0x02, 0x03}));
  }
  // Other connections go on; each is numbered.
  Client second(true, peer.tcp_port());
  second.Send(Request(5, true));
  ASSERT_TRUE(peer.WaitForReceived(2));
  EXPECT_EQ(Join(second.Collect(150)), Reply(0x30, 5, {'r', 'q'}, true));
  EXPECT_EQ(peer.Received()[1].connection, 1);
  EXPECT_EQ(peer.connections(), 2);
}

TEST(CsScriptedPeer, EndsByItselfAfterItsLifetime) {
  nimbic::testing::FdLeakCheck leaks;
  CsScriptedPeer peer({}, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Client client(false, peer.udp_port());
  // UDP needs no listener to connect or send, so both work after the peer has ended. If a refusal
  // comes back, recv fails and Collect returns nothing.
  client.Send(Request(1, false));
  EXPECT_TRUE(client.Collect(200).empty());
  EXPECT_TRUE(peer.Received().empty());
}

}  // namespace
}  // namespace nimbic::csproto::testing
