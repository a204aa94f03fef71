// The echo server on loopback, spoken to with plain sockets: replies on both
// transports under the key that opened the request, the push, what it does
// with bytes that are no packet, its ports, and that it leaves nothing open.
#include "csproto/cs_echo_server.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/net_test_util.h"

namespace nimbic::csproto {
namespace {

using net::testing::PlainSocket;
using net::testing::RunUntil;

// Keys made from different fills differ in all their bytes, so test keys are told apart by the
// argument alone.
CsKey Key(uint8_t fill) {
  CsKey k;
  k.fill(fill);
  return k;
}

// Builds a client packet whose two version bytes come back in the reply, where the first test
// checks them. The prefixed flag has to follow the transport: true for a TCP stream, false for a
// UDP datagram.
std::vector<uint8_t> Request(uint16_t cmd, uint16_t seq, std::vector<uint8_t> body, bool prefixed) {
  CsPacket p;
  p.main_ver = 0x0A;
  p.sub_ver = 0x0B;
  p.cmd = cmd;
  p.seq = seq;
  p.uin = 10001;
  p.body = std::move(body);
  return BuildCsPacket(p, prefixed);
}

// One length-prefixed packet from a stream (empty when the peer closed or
// nothing came in time).
std::vector<uint8_t> ReadFrame(const PlainSocket& s) {
  std::vector<uint8_t> head = s.Read(2);
  if (head.size() < 2) return {};
  // The length is in network byte order and counts its own two bytes: 0x00 0x1B is 27, so 25 more
  // bytes belong to the packet.
  const size_t length = static_cast<size_t>(head[0] << 8 | head[1]);
  // Below 2 the subtraction on the next line would wrap around to a huge size_t.
  if (length < 2) return head;
  std::vector<uint8_t> rest = s.Read(length - 2);
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

// An empty result stands for a time-out, a receive error or an empty datagram alike. Callers that
// expect silence pass a short wait, so that the test doesn't spend the full two seconds on it.
std::vector<uint8_t> ReadDatagram(const PlainSocket& s, int waitMs = 2000) {
  pollfd p{s.fd(), POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return {};
  // Larger than a UDP payload can be, so recv never cuts a datagram short.
  std::vector<uint8_t> buffer(65536);
  const ssize_t n = ::recv(s.fd(), buffer.data(), buffer.size(), 0);
  buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buffer;
}

// ASSERT_EQ needs a function returning void and leaves only this helper when it fails; the calling
// test carries on.
void SendDatagram(const PlainSocket& s, uint16_t port, const std::vector<uint8_t>& bytes) {
  const sockaddr_in to = PlainSocket::Loopback(port);
  ASSERT_EQ(::sendto(s.fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(bytes.size()));
}

// Parses in the server direction, as a client would. A failed parse is recorded but doesn't stop
// the test, so the field checks that follow may then fail too.
CsPacket ParseReply(const std::vector<uint8_t>& bytes, bool prefixed) {
  CsPacket reply;
  CsParseError error;
  EXPECT_TRUE(ParseCsPacket(bytes.data(), bytes.size(), CsDirection::kServer,
                            prefixed ? CsPrefixMode::kPresent : CsPrefixMode::kNone, &reply, nullptr, &error))
      << CsHex(bytes) << ": " << error.reason;
  return reply;
}

class CsEchoServerTest : public net::testing::SocketTest {};

TEST_F(CsEchoServerTest, RepliesUnderTheKeyThatOpenedTheRequest) {
  const CsKey session = Key(0x11), first = Key(0x22), second = Key(0x33), stranger = Key(0x44);
  CsEchoOptions options;
  options.session_key = session;
  // No case below encrypts with first, so the second-key cases also show that the server goes on
  // to the next key when one doesn't fit.
  options.keys = {first, second};
  CsEchoServer server(options);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  // The options name no port, so the numbers to connect to are known only after Start.
  ASSERT_NE(server.tcp_port(), 0);
  ASSERT_NE(server.udp_port(), 0);

  const std::vector<uint8_t> plain = {'a', 'b', 'c', 'd'}, reversed = {'d', 'c', 'b', 'a'};
  // Two clear bytes in front of the ciphertext. The expected reply is the reversed plain text
  // alone, so the server has to find where the ciphertext begins and leave the prefix out.
  std::vector<uint8_t> withPrefix = {0xEE, 0xEE};
  const std::vector<uint8_t> bySecond = EncryptCsBody(plain, second);
  withPrefix.insert(withPrefix.end(), bySecond.begin(), bySecond.end());
  const std::vector<uint8_t> byStranger = EncryptCsBody(plain, stranger);
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    std::optional<CsKey> replyKey;  // none: the reply is plain
    // When no key fits, the server takes the body as plain, so the expected reply is the
    // ciphertext itself, byte for byte backwards.
    std::vector<uint8_t> replyPlain;
  } cases[] = {
      {"session key", EncryptCsBody(plain, session), session, reversed},
      {"second key", bySecond, second, reversed},
      {"clear prefix", withPrefix, second, reversed},
      {"plain", plain, std::nullopt, reversed},
      {"no key fits", byStranger, std::nullopt, std::vector<uint8_t>(byStranger.rbegin(), byStranger.rend())},
  };

  // Both sockets serve the whole table, which lets the end of the test check that five TCP
  // requests took a single connection.
  PlainSocket tcp = PlainSocket::Connect(server.tcp_port());
  PlainSocket udp = PlainSocket::Udp();
  uint16_t seq = 100;
  for (const Case& c : cases) {
    for (const bool overTcp : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (overTcp ? " over TCP" : " over UDP"));
      ++seq;
      // The counter is read before sending, so the wait below ends on this request and not on an
      // earlier one.
      const uint64_t before = overTcp ? server.counts().tcp_requests : server.counts().udp_requests;
      if (overTcp) {
        tcp.SendAll(Request(0x0825, seq, c.body, true));
      } else {
        SendDatagram(udp, server.udp_port(), Request(0x0825, seq, c.body, false));
      }
      // The server does its work on the message loop, so the loop must run before the read below,
      // which would otherwise wait for a reply nobody is sending.
      ASSERT_TRUE(RunUntil([&] {
        return (overTcp ? server.counts().tcp_requests : server.counts().udp_requests) == before + 1;
      }));
      const CsPacket reply = ParseReply(overTcp ? ReadFrame(tcp) : ReadDatagram(udp), overTcp);
      EXPECT_EQ(reply.cmd, 0x0825);
      EXPECT_EQ(reply.seq, seq);
      EXPECT_EQ(reply.main_ver, 0x0A);
      EXPECT_EQ(reply.sub_ver, 0x0B);
      if (c.replyKey) {
        EXPECT_EQ(DecryptCsBody(reply.body.data(), reply.body.size(), *c.replyKey), c.replyPlain);
      } else {
        EXPECT_EQ(reply.body, c.replyPlain);
      }
    }
  }
  EXPECT_EQ(server.counts().tcp_connections, 1u);
  // A body that no key opens is still a well-formed packet, so it doesn't count as bad.
  EXPECT_EQ(server.counts().bad_packets, 0u);
}

TEST_F(CsEchoServerTest, PushesOnceAfterTheFirstRequest) {
  const CsKey session = Key(0x5C);
  CsEchoOptions options;
  options.session_key = session;
  options.push_cmd = 0x0017;
  for (const bool overTcp : {true, false}) {
    SCOPED_TRACE(overTcp ? "TCP" : "UDP");
    // A fresh server for each transport starts the push count at zero again.
    CsEchoServer server(options);
    ASSERT_TRUE(server.Start(nullptr));
    PlainSocket tcp = overTcp ? PlainSocket::Connect(server.tcp_port()) : PlainSocket();
    PlainSocket udp = overTcp ? PlainSocket() : PlainSocket::Udp();
    auto send = [&](uint16_t seq) {
      const std::vector<uint8_t> body = EncryptCsBody({1, 2, 3}, session);
      if (overTcp) {
        tcp.SendAll(Request(0x0030, seq, body, true));
      } else {
        SendDatagram(udp, server.udp_port(), Request(0x0030, seq, body, false));
      }
    };
    auto receive = [&] { return ParseReply(overTcp ? ReadFrame(tcp) : ReadDatagram(udp), overTcp); };
    send(1);
    // Waiting for the push rather than the request means that both messages are on their way; the
    // reply is expected first and the push behind it.
    ASSERT_TRUE(RunUntil([&] { return server.counts().pushes == 1; }));
    EXPECT_EQ(receive().seq, 1);
    const CsPacket push = receive();
    EXPECT_EQ(push.cmd, 0x0017);
    // The push carries its own sequence of 0, not the 1 of the request that set it off.
    EXPECT_EQ(push.seq, 0);
    EXPECT_EQ(DecryptCsBody(push.body.data(), push.body.size(), session), (std::vector<uint8_t>{'p', 'u', 's', 'h'}));
    send(2);
    // Only one transport is used per round, so the other counter stays 0 and the sum serves both.
    ASSERT_TRUE(RunUntil([&] { return server.counts().tcp_requests + server.counts().udp_requests == 2; }));
    EXPECT_EQ(receive().seq, 2);
    EXPECT_EQ(server.counts().pushes, 1u);
    if (!overTcp) {
      EXPECT_TRUE(ReadDatagram(udp, 100).empty()) << "no second push";
    }
  }
}

TEST_F(CsEchoServerTest, StreamsCutIntoPacketsHoweverTheyArrive) {
  CsEchoServer server(CsEchoOptions{});
  ASSERT_TRUE(server.Start(nullptr));
  PlainSocket tcp = PlainSocket::Connect(server.tcp_port());
  std::vector<uint8_t> two = Request(1, 1, {'x', 'y'}, true);
  const std::vector<uint8_t> second = Request(1, 2, {'z'}, true);
  two.insert(two.end(), second.begin(), second.end());
  tcp.SendAll(two);  // two packets in one write
  const std::vector<uint8_t> third = Request(1, 3, {'1', '2', '3'}, true);
  // The cut falls after the length prefix and three more bytes, so the server knows the size but
  // has to keep the piece until the rest comes.
  tcp.SendAll(third.data(), 5);  // one packet in two writes
  // The two whole packets must be handled while the third is still incomplete.
  ASSERT_TRUE(RunUntil([&] { return server.counts().tcp_requests == 2; }));
  tcp.SendAll(third.data() + 5, third.size() - 5);
  ASSERT_TRUE(RunUntil([&] { return server.counts().tcp_requests == 3; }));
  // Replies are read in the order the requests were written, each body reversed.
  for (const auto& [seq, body] : std::vector<std::pair<uint16_t, std::vector<uint8_t>>>{
           {1, {'y', 'x'}}, {2, {'z'}}, {3, {'3', '2', '1'}}}) {
    const CsPacket reply = ParseReply(ReadFrame(tcp), true);
    EXPECT_EQ(reply.seq, seq);
    EXPECT_EQ(reply.body, body);
  }
}

TEST_F(CsEchoServerTest, BytesThatAreNoPacket) {
  CsEchoServer server(CsEchoOptions{});
  ASSERT_TRUE(server.Start(nullptr));
  PlainSocket udp = PlainSocket::Udp();
  // A datagram that is no packet, one with a prefix (UDP has none) and an
  // empty plain body (no server packet can carry it): none is answered.
  SendDatagram(udp, server.udp_port(), {0x41, 0x42, 0x43});
  SendDatagram(udp, server.udp_port(), Request(2, 1, {'p'}, true));
  SendDatagram(udp, server.udp_port(), Request(2, 2, {}, false));
  // The raw bytes and the prefixed packet make the two bad ones; the empty body parses but goes
  // unanswered. With no reply to wait for, the counters show that all three were seen.
  ASSERT_TRUE(RunUntil([&] { return server.counts().bad_packets == 2 && server.counts().unanswered == 1; }));
  EXPECT_TRUE(ReadDatagram(udp, 100).empty());

  // A framed packet with broken markers is counted and the stream goes on.
  PlainSocket tcp = PlainSocket::Connect(server.tcp_port());
  std::vector<uint8_t> broken = Request(2, 3, {'q'}, true);
  // Only the last byte changes and the length prefix stays right, so the server can still find
  // where the next packet starts.
  broken.back() = 0x04;
  tcp.SendAll(broken);
  tcp.SendAll(Request(2, 4, {'r'}, true));
  ASSERT_TRUE(RunUntil([&] { return server.counts().tcp_requests == 1; }));
  // The counter is shared by both transports: two from UDP above and one from this stream.
  EXPECT_EQ(server.counts().bad_packets, 3u);
  // The first frame to arrive has sequence 4, so nothing was sent for the broken packet with
  // sequence 3.
  EXPECT_EQ(ParseReply(ReadFrame(tcp), true).seq, 4);

  // A length prefix shorter than itself ends the connection.
  tcp.SendAll(std::vector<uint8_t>{0x00, 0x01, 0x02});
  char byte;
  pollfd p{tcp.fd(), POLLIN, 0};
  // The poll doesn't wait, because the loop has to keep running for the server to close its end.
  ASSERT_TRUE(RunUntil([&] { return ::poll(&p, 1, 0) == 1; }));
  // recv gives 0 only at an orderly end of stream; a stray reply byte would give 1 and a reset -1.
  EXPECT_EQ(::recv(tcp.fd(), &byte, 1, 0), 0) << "the server closed the stream";
  // A new connection is served as before.
  PlainSocket again = PlainSocket::Connect(server.tcp_port());
  again.SendAll(Request(2, 5, {'s'}, true));
  ASSERT_TRUE(RunUntil([&] { return server.counts().tcp_requests == 2; }));
  EXPECT_EQ(ParseReply(ReadFrame(again), true).seq, 5);
  EXPECT_EQ(server.counts().tcp_connections, 2u);
}

TEST_F(CsEchoServerTest, PortsAskedForAndRefused) {
  uint16_t freeTcp, freeUdp;
  {
    // The sockets are bound just to learn free port numbers, and the scope closes them before the
    // server asks for the same ports.
    PlainSocket t = PlainSocket::Listener();
    PlainSocket u = PlainSocket::Udp();
    freeTcp = t.Port();
    freeUdp = u.Port();
  }
  CsEchoOptions options;
  options.tcp_port = freeTcp;
  options.udp_port = freeUdp;
  {
    CsEchoServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    EXPECT_EQ(server.tcp_port(), freeTcp);
    EXPECT_EQ(server.udp_port(), freeUdp);
  }

  // These two stay open to the end of the test, so their ports remain taken while the cases run.
  PlainSocket takenTcp = PlainSocket::Listener();
  PlainSocket takenUdp = PlainSocket::Udp();
  CsEchoOptions tcpTaken, udpTaken, badAddress, udpOnlyOptions;
  tcpTaken.tcp_port = takenTcp.Port();
  // With the other transport off, the failure can only come from the taken port.
  tcpTaken.udp = false;
  udpTaken.tcp = false;
  udpTaken.udp_port = takenUdp.Port();
  // The last part exceeds 255, so this is no IPv4 address.
  badAddress.bind_address = "127.0.0.256";
  udpOnlyOptions.tcp = false;
  struct Case {
    const char* name;
    CsEchoOptions options;
    const char* errorPart;
  } cases[] = {
      {"TCP taken", tcpTaken, "TCP port"},
      {"UDP taken", udpTaken, "UDP port"},
      {"bad address", badAddress, "dotted IPv4"},
  };
  for (const Case& c : cases) {
    CsEchoServer server(c.options);
    std::string error;
    EXPECT_FALSE(server.Start(&error)) << c.name;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
    // A failed Start leaves no port number behind.
    EXPECT_EQ(server.tcp_port(), 0) << c.name;
  }
  // Only one transport when the other is off.
  CsEchoServer udpOnly(udpOnlyOptions);
  ASSERT_TRUE(udpOnly.Start(nullptr));
  EXPECT_EQ(udpOnly.tcp_port(), 0);
  EXPECT_NE(udpOnly.udp_port(), 0);
}

}  // namespace
}  // namespace nimbic::csproto
