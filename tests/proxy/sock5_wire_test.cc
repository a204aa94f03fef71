/*
 * Pins the SOCKS5 client messages byte by byte, with no socket involved. The request builders are
 * compared with literal byte strings, and those that take a text give an empty result when it does
 * not fit its length byte. The parsers take a pointer and a length, then report failure in
 * differing ways: a false, or a message text where null means success. The tests share no state
 * and can run in any order.
 */
#include "proxy/sock5_wire.h"

#include <gtest/gtest.h>

namespace nimbic::proxy::sock5 {
namespace {

// Takes ints so that a list can mix character literals with values such as 0xFF, which a list of
// char would reject as narrowing.
Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(Sock5Wire, GreetingOffersOneMethod) {
  EXPECT_EQ(Greeting(false), B({5, 1, 0}));
  EXPECT_EQ(Greeting(true), B({5, 1, 2}));
}

TEST(Sock5Wire, MethodReplyMustEchoTheOfferedMethod) {
  const Bytes ok = B({5, 2});
  EXPECT_TRUE(IsMethodReply(ok.data(), 2, kMethodUserPassword));
  EXPECT_FALSE(IsMethodReply(ok.data(), 2, kMethodNone));
  // 0xFF is the server's answer that it accepts none of the offered methods.
  EXPECT_FALSE(IsMethodReply(B({5, 0xFF}).data(), 2, kMethodNone));
  EXPECT_FALSE(IsMethodReply(B({4, 0}).data(), 2, kMethodNone));
  // The length argument decides, not the buffer: both bytes are there, but only one is declared.
  EXPECT_FALSE(IsMethodReply(ok.data(), 1, kMethodUserPassword));
}

TEST(Sock5Wire, AccountRequestFollowsRfc1929) {
  EXPECT_EQ(AccountRequest("bob", "pw"), B({1, 3, 'b', 'o', 'b', 2, 'p', 'w'}));
  EXPECT_EQ(AccountRequest("u", ""), B({1, 1, 'u', 0}));
  const std::string max(255, 'x');
  ASSERT_TRUE(AccountRequest(max, max));
  // 3 is the version byte plus two length bytes; 510 is two texts of 255.
  EXPECT_EQ(AccountRequest(max, max)->size(), 3u + 510u);
  EXPECT_EQ(AccountRequest(max, max)->at(1), 255);
}

TEST(Sock5Wire, AccountRequestRefusesTextsLongerThanALengthByte) {
  // One more than a length byte can hold: cast to a byte, 256 would become 0 and announce an empty
  // text.
  const std::string tooLong(256, 'x');
  EXPECT_FALSE(AccountRequest(tooLong, "pw"));
  EXPECT_FALSE(AccountRequest("bob", tooLong));
}

TEST(Sock5Wire, AccountReplyNeedsStatusZero) {
  EXPECT_TRUE(IsAccountAccepted(B({1, 0}).data(), 2));
  EXPECT_FALSE(IsAccountAccepted(B({1, 1}).data(), 2));
  EXPECT_FALSE(IsAccountAccepted(B({1}).data(), 1));
}

TEST(Sock5Wire, ConnectToDottedAddressSendsIPv4) {
  EXPECT_EQ(ConnectRequest("192.0.2.7", 80), B({5, 1, 0, 1, 0xC0, 0, 2, 7, 0, 0x50}));
}

TEST(Sock5Wire, ConnectToNameSendsTheName) {
  // 12 is the length of the name, and the port goes high byte first: 0x1F90 gives 0x1F, 0x90.
  EXPECT_EQ(ConnectRequest("example.test", 0x1F90),
            B({5, 1, 0, 3, 12, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 't', 'e', 's', 't', 0x1F, 0x90}));
  // Not quite dotted: a name.
  EXPECT_EQ(ConnectRequest("1.2.3", 1)->at(3), kAddrName);
  EXPECT_EQ(ConnectRequest(std::string(255, 'h'), 1)->size(), 4u + 1 + 255 + 2);
  EXPECT_FALSE(ConnectRequest(std::string(256, 'h'), 1));
}

TEST(Sock5Wire, BindAndUdpAssociateRequests) {
  EXPECT_EQ(BindRequest(0), B({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}));
  std::uint32_t a = 0;
  // Feeds the parsed value straight to BindRequest, so the two must agree on byte order for 10, 1,
  // 2, 3 to come out in sequence.
  ASSERT_TRUE(ParseDotted("10.1.2.3", &a));
  EXPECT_EQ(BindRequest(a), B({5, 2, 0, 1, 10, 1, 2, 3, 0, 0}));
  EXPECT_EQ(UdpAssociateRequest(0xABCD), B({5, 3, 0, 1, 0, 0, 0, 0, 0xAB, 0xCD}));
}

TEST(Sock5Wire, ReplyGivesBoundAddress) {
  // Port bytes 0x04, 0x38 are 4 * 256 + 56 = 1080.
  const Bytes reply = B({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38});
  Reply r;
  EXPECT_EQ(ParseReply(reply.data(), reply.size(), r), nullptr);
  EXPECT_EQ(r.address, "127.0.0.1");
  EXPECT_EQ(r.port, 1080);
}

TEST(Sock5Wire, ReplyFailures) {
  // Texts are compared in full, so rewording a message breaks this test. The second case is nine
  // bytes, one short of the minimum; the name and IPv6 cases have ten, so they pass the length
  // check and fail on address type.
  struct Case {
    Bytes bytes;
    const char* text;
  } cases[] = {
      {B({}), "ExtractRequestReply fail! (buf_len<1+1+1+1+4+2)"},
      {B({5, 0, 0, 1, 127, 0, 0, 1, 0}), "ExtractRequestReply fail! (buf_len<1+1+1+1+4+2)"},
      {B({4, 0, 0, 1, 127, 0, 0, 1, 0, 1}), "ExtractRequestReply fail! VER!=0x05)"},
      {B({5, 1, 0, 1, 127, 0, 0, 1, 0, 1}), "ExtractRequestReply fail! REP!=0x00"},
      {B({5, 5, 0, 1, 127, 0, 0, 1, 0, 1}), "ExtractRequestReply fail! REP!=0x00"},
      {B({5, 0, 1, 1, 127, 0, 0, 1, 0, 1}), "ExtractRequestReply fail! RSV!=0x00"},
      {B({5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0}), "ExtractRequestReply fail! ATYP!=0x00"},
      {B({5, 0, 0, 4, 0, 0, 0, 0, 0, 0}), "ExtractRequestReply fail! ATYP!=0x00"},
  };
  for (const Case& c : cases) {
    // Preset values show that a failed parse leaves the Reply as it was, unlike ParseDatagram,
    // which resets its output.
    Reply r{"untouched", 7};
    EXPECT_STREQ(ParseReply(c.bytes.data(), c.bytes.size(), r), c.text);
    EXPECT_EQ(r.address, "untouched");
    EXPECT_EQ(r.port, 7);
  }
}

TEST(Sock5Wire, DatagramHeaderByDestination) {
  EXPECT_EQ(DatagramHeader("192.0.2.7", 53), B({0, 0, 0, 1, 0xC0, 0, 2, 7, 0, 53}));
  EXPECT_EQ(DatagramHeader("ns", 53), B({0, 0, 0, 3, 2, 'n', 's', 0, 53}));
  EXPECT_FALSE(DatagramHeader(std::string(256, 'n'), 53));
}

TEST(Sock5Wire, DatagramFromRelay) {
  // The payload starts after 3 + 1 + 4 + 2 = 10 header bytes, and port bytes 0x13, 0x88 are 19 *
  // 256 + 136 = 5000.
  const Bytes d = B({0, 0, 0, 1, 192, 0, 2, 9, 0x13, 0x88, 'h', 'i'});
  Datagram out;
  ASSERT_TRUE(ParseDatagram(d.data(), d.size(), out));
  EXPECT_EQ(out.sender, "192.0.2.9");
  EXPECT_EQ(out.port, 5000);
  EXPECT_EQ(out.offset, 10u);
  EXPECT_EQ(out.size, 2u);
}

TEST(Sock5Wire, DatagramsThatAreNotAcceptedGiveNothingFromAnyAddress) {
  const Bytes cases[] = {
      B({0, 0, 1, 1, 192, 0, 2, 9, 0, 1, 'x'}),        // a fragment
      B({1, 0, 0, 1, 192, 0, 2, 9, 0, 1, 'x'}),        // reserved bytes
      B({0, 1, 0, 1, 192, 0, 2, 9, 0, 1, 'x'}),
      B({0, 0, 0, 3, 2, 'n', 's', 0, 1, 'x', 'y'}),    // a name
      B({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),  // IPv6
      B({0, 0, 0, 1, 192, 0, 2, 9, 0, 1}),             // no payload
      B({0, 0, 0}),
      B({}),
  };
  for (const Bytes& d : cases) {
    Datagram out;
    // Stale values from an earlier datagram, which a refused one must overwrite so that a reused
    // Datagram cannot pass them on.
    out.sender = "1.1.1.1";
    out.size = 9;
    EXPECT_FALSE(ParseDatagram(d.data(), d.size(), out));
    EXPECT_EQ(out.sender, "0.0.0.0");
    EXPECT_EQ(out.port, 0);
    EXPECT_EQ(out.size, 0u);
  }
}

}  // namespace
}  // namespace nimbic::proxy::sock5
