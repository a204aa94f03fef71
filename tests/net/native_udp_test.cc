// The direct datagram component on loopback: binding from a port range,
// the fall-backs, receiving with the sender, sending, and the settings that
// need no lookup.
#include "net/native_udp.h"

#include <atomic>

#include <nimbic/net/network.h>

#include "net/host_resolve_mgr.h"
#include "net/net_test_util.h"
#include "platform/host_lookup.h"
#include "platform/socket_error.h"

namespace nimbic::net::testing {
namespace {

// Exercises the datagram component through its interface, with plain loopback sockets as peers and
// a UdpRecorder as its sink. Without a name to resolve, Open binds and reports to the sink before
// it returns, so a test can read the port at once; with a destination name the report comes later,
// through the message loop. CountingLookup fails every name and counts the calls, so a test can
// show either that no lookup happened or what a failed one leads to. Incoming datagrams also need
// the loop to run before they are recorded.
std::atomic<int> g_lookups{0};

int CountingLookup(const char*, const char*, std::vector<platform::HostAddress>&) {
  ++g_lookups;
  return platform::kWsaHostNotFound;
}

class NativeUdpTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    previous_ = platform::SetHostLookupForTesting(&CountingLookup);
    ResetHostResolveMgrForTesting();
    // Zeroed after the reset, so that the test counts only from here.
    g_lookups = 0;
  }
  void TearDown() override {
    ResetHostResolveMgrForTesting();
    platform::SetHostLookupForTesting(previous_);
    SocketTest::TearDown();
  }
  static ComPtr<IZTUDP> NewUdp() {
    ComPtr<IZTUDP> u;
    EXPECT_EQ(Util::Network::CreateUDP(nullptr, 0, &u), 1);
    return u;
  }
  static ComPtr<IZTData> Range(WORD from, WORD to) {
    ComPtr<IZTData> bag = Settings();
    bag->SetWord(u"wPortFrom", from);
    bag->SetWord(u"wPortTo", to);
    return bag;
  }

 private:
  platform::HostLookupFn previous_ = nullptr;
};

// Three free consecutive ports (bound and released again).
WORD FreeRun() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    // The system picks the first port, and this socket holds it while the next two are probed.
    // Each probe socket is closed at the end of its round.
    PlainSocket first = PlainSocket::Udp();
    const WORD p = first.Port();
    // Keeps p + 2 well below 65535, so that the probed numbers cannot wrap round in a WORD.
    if (p > 65000) continue;
    bool free = true;
    for (WORD q = p + 1; q <= p + 2 && free; ++q) {
      PlainSocket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(q);
      free = ::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    if (free) return p;
  }
  // 0 means that no run was found in 50 attempts; the caller checks for it before using the port.
  return 0;
}

TEST_F(NativeUdpTest, ATakenPortOfTheRangeIsSkipped) {
  const WORD p = FreeRun();
  ASSERT_NE(p, 0);
  PlainSocket taken(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(p);
  // The address is left at zero, which means all interfaces, so the port is taken whichever local
  // address the component binds to.
  ASSERT_EQ(::bind(taken.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ComPtr<IZTUDP> u = NewUdp();
  UdpRecorder sink;
  u->Advise(&sink);
  ASSERT_EQ(u->Open(Range(p, static_cast<WORD>(p + 2)).Get()), S_OK);
  ASSERT_EQ(sink.opens, (std::vector<std::string>{""}));
  // With p = 40000 the range is 40000 to 40002; the first is taken, so the component settles on
  // 40001.
  EXPECT_EQ(sink.openPort, p + 1);
  EXPECT_FALSE(sink.openAddress.empty()) << "the machine's address";
  BOOL opened = FALSE;
  EXPECT_EQ(u->IsOpened(&opened), S_OK);
  EXPECT_TRUE(opened);
  // A second Open does nothing and says nothing.
  EXPECT_EQ(u->Open(Range(p, p).Get()), S_OK);
  EXPECT_EQ(sink.opens.size(), 1u);
  u->Close();
  u->Unadvise(&sink);
}

TEST_F(NativeUdpTest, AnEmptyRangeOrAnAddressOfAnotherMachineFallBack) {
  {
    ComPtr<IZTUDP> u = NewUdp();
    UdpRecorder sink;
    u->Advise(&sink);
    // The range starts above its end and so holds no port to try; Open still succeeds, on a port
    // outside it.
    ASSERT_EQ(u->Open(Range(5000, 4000).Get()), S_OK);
    ASSERT_EQ(sink.opens, (std::vector<std::string>{""}));
    EXPECT_NE(sink.openPort, 0) << "a port chosen by the system";
    u->Unadvise(&sink);
  }
  {
    ComPtr<IZTUDP> u = NewUdp();
    UdpRecorder sink;
    u->Advise(&sink);
    ComPtr<IZTData> bag = Range(0, 0);
    bag->SetDWord(u"dwBindIp", Util::Network::StringToIP(u"192.0.2.77"));  // not this machine's
    ASSERT_EQ(u->Open(bag.Get()), S_OK);
    ASSERT_EQ(sink.opens, (std::vector<std::string>{""}));
    DWORD ip = 0;
    // The requested address cannot be bound, so the component reports the machine's own one, the
    // same that GetLocalIP gives.
    EXPECT_EQ(sink.openAddress, TcpRecorder::Text(Util::Network::GetLocalIP(ip, 0).GetString()));
    u->Unadvise(&sink);
  }
}

TEST_F(NativeUdpTest, DatagramsArriveWithTheirSenderAndGoToDottedAddresses) {
  ComPtr<IZTUDP> u = NewUdp();
  UdpRecorder sink;
  u->Advise(&sink);
  ASSERT_EQ(u->Open(Range(0, 0).Get()), S_OK);
  ASSERT_NE(sink.openPort, 0);
  PlainSocket peer = PlainSocket::Udp();
  sockaddr_in to = PlainSocket::Loopback(sink.openPort);
  for (BYTE i = 1; i <= 3; ++i) {
    // Lengths of 100, 200 and 300 bytes, each filled with its own number, so a merged, cut or
    // reordered datagram would show.
    std::vector<BYTE> d(i * 100, i);
    ASSERT_EQ(::sendto(peer.fd(), d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  }
  ASSERT_TRUE(RunUntil([&] { return sink.datagrams.size() == 3; }));
  EXPECT_EQ(sink.datagrams[2], std::vector<BYTE>(300, 3));
  EXPECT_EQ(sink.senders[0], "127.0.0.1:" + std::to_string(peer.Port()));
  BYTE out[5] = {9, 8, 7, 6, 5};
  INT sent = 0;
  EXPECT_EQ(u->SendTo(u"127.0.0.1", peer.Port(), 5, out, nullptr), E_INVALIDARG);
  ASSERT_EQ(u->SendTo(u"127.0.0.1", peer.Port(), 5, out, &sent), S_OK);
  EXPECT_EQ(sent, 5);
  BYTE in[16] = {};
  EXPECT_EQ(::recv(peer.fd(), in, sizeof in, 0), 5);
  EXPECT_EQ(u->SendTo(u"localhost", peer.Port(), 5, out, &sent), S_OK);
  // The call returns S_OK even though nothing was sent, so a caller has to look at the sent count
  // as well as the result.
  EXPECT_EQ(sent, -1) << "no name is sent to";
  u->Unadvise(&sink);
}

TEST_F(NativeUdpTest, ADatagramTooLargeForTheBufferIsAReceiveError) {
  ComPtr<IZTUDP> u = NewUdp();
  UdpRecorder sink;
  u->Advise(&sink);
  // Null settings are accepted here and open the socket with defaults, unlike the listen
  // component, which rejects them.
  ASSERT_EQ(u->Open(nullptr), S_OK);
  PlainSocket peer = PlainSocket::Udp();
  sockaddr_in to = PlainSocket::Loopback(sink.openPort);
  // Small enough for one UDP datagram but larger than the component's receive buffer.
  std::vector<BYTE> big(12000, 1);
  ::sendto(peer.fd(), big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ASSERT_TRUE(RunUntil([&] { return !sink.recvErrors.empty(); }));
  // Only the start of the text is compared. 10040 is the Winsock number for a message longer than
  // the buffer.
  EXPECT_EQ(sink.recvErrors[0].rfind("Error: CNativeUDP::ReceiveFrom() errcode is 10040", 0), 0u)
      << sink.recvErrors[0];
  // The next datagram arrives again.
  ::sendto(peer.fd(), big.data(), 100, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // The error did not close the socket: the same component receives the 100 bytes that follow.
  ASSERT_TRUE(RunUntil([&] { return sink.datagrams.size() == 1; }));
  u->Unadvise(&sink);
}

TEST_F(NativeUdpTest, NoDestinationNoLookup) {
  ComPtr<IZTUDP> u = NewUdp();
  UdpRecorder sink;
  u->Advise(&sink);
  ComPtr<IZTData> bag = Range(0, 0);
  SetHost(bag.Get(), u"bufDestIP", u"127.0.0.1");  // a literal needs no lookup either
  ASSERT_EQ(u->Open(bag.Get()), S_OK);
  EXPECT_EQ(sink.opens.size(), 1u);
  EXPECT_EQ(g_lookups, 0);
  u->Unadvise(&sink);
}

TEST_F(NativeUdpTest, AFailedDestinationLookupIsReportedAsDns) {
  ComPtr<IZTUDP> u = NewUdp();
  UdpRecorder sink;
  u->Advise(&sink);
  ComPtr<IZTData> bag = Range(0, 0);
  SetHost(bag.Get(), u"bufDestIP", u"nowhere.test");
  bag->SetWord(u"wDestPort", 53);
  // Open returns S_OK once the lookup is under way, so the failure can only be learned from the
  // sink.
  ASSERT_EQ(u->Open(bag.Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.opens.empty(); }));
  EXPECT_EQ(sink.opens[0], "DNS");
  // On a failed lookup the address and port in the report are the requested destination, not a
  // bound local address.
  EXPECT_EQ(sink.openAddress, "nowhere.test");
  EXPECT_EQ(sink.openPort, 53);
  // Starts as TRUE so that the FALSE below must have been written by the call.
  BOOL opened = TRUE;
  u->IsOpened(&opened);
  EXPECT_FALSE(opened);
  u->Unadvise(&sink);
}

TEST_F(NativeUdpTest, InterfaceResults) {
  ComPtr<IZTUDP> u = NewUdp();
  UdpRecorder sink;
  EXPECT_EQ(u->Advise(nullptr), E_FAIL);
  EXPECT_EQ(u->Unadvise(nullptr), E_FAIL);
  u->Advise(&sink);
  ASSERT_EQ(u->Open(nullptr), S_OK);
  int size = 0, length = sizeof size;
  EXPECT_EQ(u->GetSockOpt(SO_RCVBUF, &size, &length), S_OK);
  // A lower bound, because Linux reports twice the size that was set.
  EXPECT_GE(size, 81920) << "the receive buffer was enlarged";
  EXPECT_EQ(u->GetSockOpt(SO_RCVBUF, nullptr, &length), E_INVALIDARG);
  BSTR address = nullptr;
  WORD port = 0;
  EXPECT_EQ(u->GetSockName(nullptr, &port), E_FAIL);
  ASSERT_EQ(u->GetSockName(&address, &port), S_OK);
  EXPECT_EQ(port, sink.openPort);
  // The address string belongs to the caller, who must free it.
  SysFreeString(address);
  EXPECT_EQ(u->GetPeerName(&address, &port), E_FAIL) << "not connected";
  SOCKET h = INVALID_SOCKET;
  // Neither TRUE nor FALSE, so the value checked below can only come from the successful call.
  BOOL header = 7;
  EXPECT_EQ(u->SetRecvThreadMode(TRUE, nullptr, &header), E_INVALIDARG);
  ASSERT_EQ(u->SetRecvThreadMode(TRUE, &h, &header), S_OK);
  EXPECT_EQ(header, FALSE) << "no proxy header on a direct socket";
  EXPECT_NE(h, INVALID_SOCKET);
  // Reading is left to the caller now.
  PlainSocket peer = PlainSocket::Udp();
  sockaddr_in to = PlainSocket::Loopback(sink.openPort);
  ::sendto(peer.fd(), "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // Runs the loop long enough for the component to pick up the datagram if it were still reading.
  RunFor(50);
  EXPECT_TRUE(sink.datagrams.empty());
  // Close, then Open binds again.
  EXPECT_EQ(u->Close(), S_OK);
  ASSERT_EQ(u->Open(nullptr), S_OK);
  // After a Close the second Open binds and reports again, whereas on an open socket it would stay
  // silent.
  EXPECT_EQ(sink.opens.size(), 2u);
  SOCKET detached = INVALID_SOCKET;
  EXPECT_EQ(u->Detach(nullptr), E_INVALIDARG);
  ASSERT_EQ(u->Detach(&detached), S_OK);
  // After Detach the socket is the caller's, so the test closes it itself.
  ASSERT_NE(detached, INVALID_SOCKET);
  ::close(static_cast<int>(detached));
  u->Unadvise(&sink);
}

}  // namespace
}  // namespace nimbic::net::testing
