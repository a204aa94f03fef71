// The UDP channel against plain loopback peers: open, send and receive,
// the bind keys, a destination given by name, SetDestAddr dropping waiting
// packets, and handing out the socket's handle.
#include <arpa/inet.h>

#include <nimbic/platform/bstr.h>

#include "csproto/channel_test_support.h"
#include "csproto/udp_channel.h"
#include "net/host_resolve_test_support.h"

namespace nimbic::csproto::testing {
namespace {

using net::testing::Settings;

class UdpChannelTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    ASSERT_EQ(com::CreateComInstance<CZTUDPChannel>(nullptr, IID_IZTChannel, channel_.AsOut()), S_OK);
    channel_->Advise(&sink_);
  }
  void TearDown() override {
    // The channel goes first, because its release is what gives back the references taken by
    // Advise. A recorder count of 1 then means that only the fixture's own reference is left.
    channel_.Reset();
    EXPECT_EQ(sink_.refs, 1u) << "the channel released its sinks";
    ChannelTest::TearDown();
  }
  // Opens to the peer and waits for the socket's open.
  void Open(const PlainSocket& peer, IZTDataRead* bind = nullptr) {
    // S_OK here only means that the open was started. The connect callback arrives while the loop
    // runs, and exactly one with code 0 is expected.
    ASSERT_EQ(channel_->Open(Settings().Get(), u"127.0.0.1", peer.Port(), bind), S_OK);
    ASSERT_TRUE(RunUntil([&] { return !sink_.connects.empty(); }));
    EXPECT_EQ(sink_.connects, std::vector<INT>{0});
  }
  // SendData takes a non-const pointer, hence the cast. An empty vector would pass length 0, which
  // the channel refuses with E_INVALIDARG.
  HRESULT Send(const std::vector<BYTE>& bytes, DWORD* cookie, IZTData* settings = nullptr) {
    return channel_->SendData(static_cast<INT>(bytes.size()), const_cast<BYTE*>(bytes.data()), cookie, settings);
  }
  // The datagrams at peer, waiting up to a second for the first.
  static std::vector<Datagram> Wait(const PlainSocket& peer) {
    // The result of the poll is ignored on purpose of the flow: after a timeout the read below
    // finds nothing, and the caller's size check reports it.
    pollfd p{peer.fd(), POLLIN, 0};
    ::poll(&p, 1, 1000);
    return DatagramsNow(peer);
  }

  ChannelRecorder sink_;
  ComPtr<IZTChannel> channel_;
};

TEST_F(UdpChannelTest, SendsToTheRemoteAndReportsEachDatagramWithItsSender) {
  PlainSocket peer = PlainSocket::Udp();
  const std::vector<BYTE> hello{1, 2, 3, 4};
  DWORD cookie = 0;
  EXPECT_EQ(Send(hello, &cookie), E_ABORT) << "no socket before Open";
  ASSERT_EQ(channel_->Open(Settings().Get(), u"127.0.0.1", peer.Port(), nullptr), S_OK);
  // The channel has to hold this packet until its socket is ready. That the peer gets exactly one
  // datagram also shows that the earlier send, refused with E_ABORT, left nothing queued.
  ASSERT_EQ(Send(hello, &cookie), S_OK) << "accepted before the open completes";
  ASSERT_TRUE(RunUntil([&] { return !sink_.connects.empty(); }));
  std::vector<Datagram> got = Wait(peer);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, hello);

  ChannelRecorder second;
  channel_->Advise(&second);
  const std::vector<BYTE> reply{9, 8, 7};
  // Both recorders get the reply in the first round. In the second, sink_ asks to stop, and as it
  // subscribed first the packet does not reach the other one, so the expected counts are 1 and
  // then 0.
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    sink_.stopRecv = stop;
    second.packets.clear();
    // sink_ keeps its packets from round to round, so the wait below looks for growth past this
    // count instead of a non-empty list.
    const std::size_t seen = sink_.packets.size();
    ASSERT_EQ(::sendto(peer.fd(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&got[0].from),
                       sizeof got[0].from),
              3);
    ASSERT_TRUE(RunUntil([&] { return sink_.packets.size() > seen; }));
    // Gives a delivery to the second recorder time to show up; otherwise the expected 0 could be
    // checked too early to mean anything.
    RunFor(20);
    EXPECT_EQ(sink_.packets.back(), reply);
    EXPECT_EQ(sink_.from.back(), "127.0.0.1:" + std::to_string(peer.Port()));
    EXPECT_EQ(second.packets.size(), stop ? 0u : 1u);
  }
  // This recorder is a local and dies before channel_, so it must be unsubscribed here.
  channel_->Unadvise(&second);
  EXPECT_EQ(second.refs, 1u);

  // Starts at 9 so that the 0 expected below can only come from the call.
  UINT kind = 9;
  BSTR addr = nullptr;
  WORD port = 0;
  ASSERT_EQ(channel_->GetAddress(&kind, &addr, &port), S_OK);
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(Narrow(addr), "127.0.0.1");
  EXPECT_EQ(port, peer.Port());
  // The address string belongs to the caller, who has to free it.
  SysFreeString(addr);
  EXPECT_EQ(channel_->Open(Settings().Get(), u"127.0.0.1", peer.Port(), nullptr), E_INVALIDARG) << "opened once";
}

TEST_F(UdpChannelTest, SendDataChecksArgumentsButNoUpperLength) {
  PlainSocket peer = PlainSocket::Udp();
  Open(peer);
  // One IPv4 datagram cannot carry 70000 bytes, yet SendData accepts the length. The test checks
  // that acceptance only, not that anything arrives.
  std::vector<BYTE> bytes(70000, 5);
  struct Case {
    const char* name;
    INT len;
    bool nullData, nullCookie;
    DWORD cookieIn;
    HRESULT result;
  } const cases[] = {
      {"length 0", 0, false, false, 0, E_INVALIDARG},   {"null data", 4, true, false, 0, E_INVALIDARG},
      {"null cookie", 4, false, true, 0, E_INVALIDARG}, {"70000 bytes", 70000, false, false, 0, S_OK},
      {"caller's cookie", 4, false, false, 1234, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cookie goes in and out: 0 asks the channel to choose a non-zero one, while 1234 goes in
    // and comes back as 1234.
    DWORD cookie = c.cookieIn;
    EXPECT_EQ(channel_->SendData(c.len, c.nullData ? nullptr : bytes.data(), c.nullCookie ? nullptr : &cookie,
                                 nullptr),
              c.result);
    if (c.result != S_OK) continue;
    if (c.cookieIn) {
      EXPECT_EQ(cookie, c.cookieIn);
    }
    EXPECT_NE(cookie, 0u);
    // Succeeds only while the channel still holds the packet under this cookie, so an accepted
    // packet is not forgotten as soon as it is sent.
    EXPECT_EQ(channel_->DeletePacket(cookie), S_OK);
  }
  // The loop has already deleted packet 1234, so a second delete finds no such cookie.
  EXPECT_EQ(channel_->DeletePacket(1234), E_INVALIDARG);
}

// A free UDP port on 127.0.0.1.
WORD FreeUdpPort() { return PlainSocket::Udp().Port(); }

TEST_F(UdpChannelTest, BindKeysChooseTheLocalPortAndAddress) {
  const WORD port = FreeUdpPort();
  in_addr second{};
  // dwBindIp takes the address in network byte order, just as inet_pton stores it. The port keys
  // take host order, which is why the datagram's port goes through ntohs before it is compared.
  inet_pton(AF_INET, "127.0.0.2", &second);
  struct Case {
    const char* name;
    std::function<void(IZTData*)> keys;
    HRESULT result;
    WORD fromPort;        // the datagram's source port, 0 = any
    const char* fromIp;   // its source address
  } const cases[] = {
      {"wBindPortFrom alone", [&](IZTData* b) { b->SetWord(u"wBindPortFrom", port); }, E_INVALIDARG, 0, ""},
      {"wBindPortTo alone", [&](IZTData* b) { b->SetWord(u"wBindPortTo", port); }, E_INVALIDARG, 0, ""},
      {"both",
       [&](IZTData* b) {
         b->SetWord(u"wBindPortFrom", port);
         b->SetWord(u"wBindPortTo", port);
       },
       S_OK, port, "127.0.0.1"},
      {"dwBindIp", [&](IZTData* b) { b->SetDWord(u"dwBindIp", second.s_addr); }, S_OK, 0, "127.0.0.2"},
      {"dwBindIp 0", [&](IZTData* b) { b->SetDWord(u"dwBindIp", 0); }, S_OK, 0, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelRecorder sink;  // outlives the channel
    ComPtr<IZTChannel> channel;
    ASSERT_EQ(com::CreateComInstance<CZTUDPChannel>(nullptr, IID_IZTChannel, channel.AsOut()), S_OK);
    channel->Advise(&sink);
    PlainSocket peer = PlainSocket::Udp();
    ComPtr<IZTData> bind = Settings();
    c.keys(bind.Get());
    EXPECT_EQ(channel->Open(Settings().Get(), u"127.0.0.1", peer.Port(), bind.Get()), c.result);
    if (c.result != S_OK) {
      // A refused bind still uses up the channel: even an Open without bind keys now fails, so
      // another attempt needs a new channel.
      EXPECT_EQ(channel->Open(Settings().Get(), u"127.0.0.1", peer.Port(), nullptr), E_INVALIDARG)
          << "the socket was kept";
      continue;
    }
    ASSERT_TRUE(RunUntil([&] { return !sink.connects.empty(); }));
    DWORD cookie = 0;
    // The temporary vector lives until the end of the full expression, so the pointer is valid
    // during the call and no longer.
    ASSERT_EQ(channel->SendData(2, const_cast<BYTE*>(std::vector<BYTE>{1, 2}.data()), &cookie, nullptr), S_OK);
    std::vector<Datagram> got = Wait(peer);
    ASSERT_EQ(got.size(), 1u);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &got[0].from.sin_addr, text, sizeof text);
    EXPECT_STREQ(text, c.fromIp);
    if (c.fromPort) {
      EXPECT_EQ(ntohs(got[0].from.sin_port), c.fromPort);
    }
    channel.Reset();
    EXPECT_EQ(sink.refs, 1u);
  }
}

TEST_F(UdpChannelTest, SetDestAddrDropsWaitingPacketsSilently) {
  PlainSocket first = PlainSocket::Udp();
  PlainSocket second = PlainSocket::Udp();
  Open(first);
  DWORD a = 0, b = 0;
  ASSERT_EQ(Send({1}, &a), S_OK);
  ASSERT_EQ(Send({2}, &b), S_OK);
  // Both datagrams have gone out, yet their packets still wait in the channel, and those are what
  // the new destination must drop.
  EXPECT_EQ(Wait(first).size(), 2u);
  ASSERT_EQ(channel_->SetDestAddr(u"127.0.0.1", second.Port()), S_OK);
  EXPECT_EQ(channel_->ForceAllPacketsTimeOut(), S_OK);
  // Moves the clock far enough for a leftover packet to be sent again or to time out, so the empty
  // lists below mean something.
  Advance(20000);
  EXPECT_TRUE(sink_.timeouts.empty());
  EXPECT_TRUE(DatagramsNow(first).empty()) << "no retransmission";
  EXPECT_EQ(channel_->DeletePacket(a), E_INVALIDARG);

  DWORD c = 0;
  ASSERT_EQ(Send({3}, &c), S_OK);
  std::vector<Datagram> got = Wait(second);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, std::vector<BYTE>{3});
  UINT kind = 0;
  BSTR addr = nullptr;
  WORD port = 0;
  channel_->GetAddress(&kind, &addr, &port);
  SysFreeString(addr);
  EXPECT_EQ(port, second.Port());
  // The counterpart of the earlier call: a packet sent after the change does wait and is reported.
  // The list holds c alone, so a and b never timed out.
  EXPECT_EQ(channel_->ForceAllPacketsTimeOut(), S_OK);
  EXPECT_EQ(sink_.timeouts, std::vector<DWORD>{c});
}

// A name is resolved while the socket opens; packets then go to the
// address the resolver holds for it.
TEST_F(UdpChannelTest, NamedRemoteIsSentToAtItsResolvedAddress) {
  // The resolver starts empty and the scripted lookup is in place before Open, since the name is
  // looked up from there on.
  net::ResetHostResolveMgrForTesting();
  net::testing::ScriptedLookup::Install();
  net::testing::ScriptedLookup::Script("peer.test", {net::testing::V4("127.0.0.1")});
  PlainSocket peer = PlainSocket::Udp();
  ASSERT_EQ(channel_->Open(Settings().Get(), u"peer.test", peer.Port(), nullptr), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(Send({7, 7}, &cookie), S_OK);
  // Ends at the first connect, or after 100 rounds, so a lookup that never answers fails the check
  // below instead of hanging the test.
  for (int i = 0; i < 100 && sink_.connects.empty(); ++i) {
    Advance(100);  // the resolver's results come from its timer
    RunFor(20);
  }
  EXPECT_EQ(sink_.connects, std::vector<INT>{0});
  std::vector<Datagram> got = Wait(peer);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, (std::vector<BYTE>{7, 7}));
  // Teardown runs in reverse: the channel goes before the resolver it uses, and the resolver
  // before the scripted lookup.
  channel_.Reset();
  net::ResetHostResolveMgrForTesting();
  net::testing::ScriptedLookup::Uninstall();
}

TEST_F(UdpChannelTest, DetachSocketHandsOutTheOpenHandle) {
  SOCKET handle = INVALID_SOCKET;
  EXPECT_EQ(channel_->AttachSocket(0, 0, 5, Settings().Get()), E_NOTIMPL);
  // The null pointer is reported as E_INVALIDARG even though there is no socket yet, so the
  // argument is checked before the state, which gives E_FAIL.
  EXPECT_EQ(channel_->DetachSocket(nullptr), E_INVALIDARG);
  EXPECT_EQ(channel_->DetachSocket(&handle), E_FAIL);
  PlainSocket peer = PlainSocket::Udp();
  Open(peer);
  ASSERT_EQ(channel_->DetachSocket(&handle), S_OK);
  ASSERT_NE(handle, INVALID_SOCKET);
  PlainSocket detached(static_cast<int>(handle));
  const sockaddr_in to = PlainSocket::Loopback(peer.Port());
  ASSERT_EQ(::sendto(detached.fd(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
  EXPECT_EQ(Wait(peer).size(), 1u) << "the handle is still open";
  // Unsubscribing still works once the socket has been handed out, and it drops the reference at
  // once, before the channel is released in TearDown.
  EXPECT_EQ(channel_->Unadvise(&sink_), S_OK);
  EXPECT_EQ(sink_.refs, 1u);
}

}  // namespace
}  // namespace nimbic::csproto::testing
