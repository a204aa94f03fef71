// The TCP channel against plain loopback peers: connect and framing, packets
// waiting for the connection, connect failures early and late, a close with
// packets waiting, the sinks' stop flag and Unadvise rule, adopting and
// giving up a connected handle, and a channel released by its own sink.
#include <sys/socket.h>

#include <nimbic/platform/bstr.h>

#include "csproto/channel_sink_mgr.h"
#include "csproto/channel_test_support.h"
#include "csproto/socket_sink_adapters.h"
#include "csproto/tcp_channel.h"
#include "net/host_resolve_mgr.h"

namespace nimbic::csproto::testing {
namespace {

using net::testing::Packet16;
using net::testing::Settings;

// A port with nothing listening on 127.0.0.1.
WORD ClosedPort() {
  // The listener takes a free port and is gone once the function returns, so a later connect to
  // that port is refused.
  PlainSocket s = PlainSocket::Listener();
  return s.Port();
}

class TcpChannelTest : public ChannelTest {
 protected:
  // The sink is advised before each test body runs, so the tests see every event from the first
  // Open on.
  void SetUp() override {
    ChannelTest::SetUp();
    channel_ = ComPtr<IZTChannel>::Adopt(NewChannel());
    channel_->Advise(&sink_);
  }
  void TearDown() override {
    // The channel must go first: only then can the sink's count be back at 1, the reference it
    // starts with.
    channel_.Reset();
    EXPECT_EQ(sink_.refs, 1u) << "the channel released its sinks";
    net::ResetHostResolveMgrForTesting();
    ChannelTest::TearDown();
  }
  static IZTChannel* NewChannel() {
    IZTChannel* channel = nullptr;
    EXPECT_EQ(com::CreateComInstance<CZTTCPChannel>(nullptr, IID_IZTChannel, reinterpret_cast<void**>(&channel)),
              S_OK);
    return channel;
  }

  // Opens the channel to the listener and accepts its connection.
  PlainSocket Connect(const PlainSocket& listener) {
    // Open only starts the connect; the loop has to run until the sink hears OnConnect, where 0
    // means success. The check wants exactly one entry, so a test that connects again must clear
    // sink_.connects first.
    EXPECT_EQ(channel_->Open(Settings().Get(), u"127.0.0.1", listener.Port(), PacketSettings().Get()), S_OK);
    PlainSocket peer = listener.Accept();
    EXPECT_TRUE(RunUntil([&] { return !sink_.connects.empty(); }));
    EXPECT_EQ(sink_.connects, std::vector<INT>{0});
    return peer;
  }
  HRESULT Send(const std::vector<BYTE>& packet, DWORD* cookie, IZTData* settings = nullptr) {
    return channel_->SendData(static_cast<INT>(packet.size()), const_cast<BYTE*>(packet.data()), cookie, settings);
  }

  ChannelRecorder sink_;
  ComPtr<IZTChannel> channel_;
};

TEST_F(TcpChannelTest, SendDataChecksItsArgumentsAndTheLengthLimit) {
  PlainSocket listener = PlainSocket::Listener();
  std::vector<BYTE> small = Packet16(8);
  DWORD cookie = 0;
  EXPECT_EQ(Send(small, &cookie), E_FAIL) << "not open";
  PlainSocket peer = Connect(listener);

  // The first two cases sit on either side of the limit: 65533 bytes pass and 65534 fail. Too long
  // a packet gives E_FAIL, while bad arguments give E_INVALIDARG.
  struct Case {
    const char* name;
    INT len;
    bool nullData;
    bool nullCookie;
    HRESULT result;
  } const cases[] = {
      {"65533 bytes", 65533, false, false, S_OK},  {"65534 bytes", 65534, false, false, E_FAIL},
      {"one byte", 1, false, false, S_OK},         {"length 0", 0, false, false, E_INVALIDARG},
      {"length -1", -1, false, false, E_INVALIDARG}, {"null data", 8, true, false, E_INVALIDARG},
      {"null cookie", 8, false, true, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Packet16 is asked for at least 8 bytes and the result is then cut to the case's length. For
    // lengths 0 and -1 one byte remains, so data() is not null and only the length can cause the
    // refusal.
    std::vector<BYTE> packet = Packet16(std::max<INT>(c.len, 8));
    packet.resize(std::max<INT>(c.len, 1));
    // A marker value: if it is still there after a successful send, no cookie was written.
    DWORD in = 77;
    const HRESULT hr = channel_->SendData(c.len, c.nullData ? nullptr : packet.data(), c.nullCookie ? nullptr : &in,
                                          nullptr);
    EXPECT_EQ(hr, c.result);
    if (hr == S_OK) {
      EXPECT_NE(in, 77u) << "a fresh cookie";
      EXPECT_NE(in, 0u);
      EXPECT_EQ(channel_->DeletePacket(in), S_OK);
      // The first delete ended the wait for this packet, so its cookie is now unknown.
      EXPECT_EQ(channel_->DeletePacket(in), E_INVALIDARG);
    }
    // This case runs first, so no earlier packet precedes its bytes in the peer's stream.
    if (c.len == 65533) {
      EXPECT_EQ(peer.Read(65533), packet);
    }
  }
}

TEST_F(TcpChannelTest, OpenChecksItsArgumentsAndTheLengthKeys) {
  struct Case {
    const char* name;
    LPCWSTR addr;
    WORD port;
    const WCHAR* dropKey;  // removed from the packet settings
    bool nullSettings;
  } const cases[] = {
      {"port 0", u"127.0.0.1", 0, nullptr, false},
      {"null address", nullptr, 80, nullptr, false},
      {"null settings", u"127.0.0.1", 80, nullptr, true},
      {"no nPKLenPos", u"127.0.0.1", 80, u"nPKLenPos", false},
      {"no nPKLenDataType", u"127.0.0.1", 80, u"nPKLenDataType", false},
      {"no bPKLenNetOrder", u"127.0.0.1", 80, u"bPKLenNetOrder", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IZTData> settings = PacketSettings();
    // Starts from settings without the packet keys and copies over the two that are not dropped,
    // so that each case lacks exactly one key.
    if (c.dropKey) {
      settings = Settings();
      for (const WCHAR* key : {u"nPKLenPos", u"nPKLenDataType", u"bPKLenNetOrder"}) {
        // Comparing through a string_view compares the characters; two plain pointers would
        // compare addresses.
        if (std::u16string_view(key) == c.dropKey) continue;
        Util::Data::CopyZTDataField(PacketSettings().Get(), settings.Get(), key, key);
      }
    }
    EXPECT_EQ(channel_->Open(Settings().Get(), c.addr, c.port, c.nullSettings ? nullptr : settings.Get()),
              E_INVALIDARG);
  }
  // Gives a wrongly started connect time to report itself before the events are checked.
  RunFor(50);
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_EQ(channel_->Unadvise(&sink_), E_ABORT) << "no connector was made";
}

TEST_F(TcpChannelTest, GetAddressReportsTheLastOpen) {
  PlainSocket listener = PlainSocket::Listener();
  // Starts at 9 so that the expected kind, 1, can only come from the call.
  UINT kind = 9;
  BSTR addr = nullptr;
  WORD port = 9;
  EXPECT_EQ(channel_->GetAddress(nullptr, &addr, &port), E_INVALIDARG);
  EXPECT_EQ(channel_->GetAddress(&kind, nullptr, &port), E_INVALIDARG);
  EXPECT_EQ(channel_->GetAddress(&kind, &addr, nullptr), E_INVALIDARG);
  PlainSocket peer = Connect(listener);
  ASSERT_EQ(channel_->GetAddress(&kind, &addr, &port), S_OK);
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(Narrow(addr), "127.0.0.1");
  EXPECT_EQ(port, listener.Port());
  // GetAddress allocated the string, and the caller owns it.
  SysFreeString(addr);
  EXPECT_EQ(channel_->SetDestAddr(u"127.0.0.1", 1), E_NOTIMPL);
}

// A packet sent between Open and the connection waits in the sender; its
// time-out counts from SendData.
TEST_F(TcpChannelTest, PacketSentBeforeTheConnectionGoesOutWhenItCompletes) {
  PlainSocket listener = PlainSocket::Listener();
  ASSERT_EQ(channel_->Open(Settings().Get(), u"127.0.0.1", listener.Port(), PacketSettings().Get()), S_OK);
  ComPtr<IZTData> once = Settings();
  // One try and an interval of 1000 give the packet a single deadline, 1000 after SendData.
  once->SetByte(u"cRetryLimit", 1);
  once->SetDWord(u"dwRetryInterval", 1000);
  const std::vector<BYTE> packet = Packet16(12, 3);
  DWORD cookie = 0;
  ASSERT_EQ(Send(packet, &cookie, once.Get()), S_OK);
  Advance(600);
  PlainSocket peer = listener.Accept();
  // The listener has accepted, but the channel has not yet handled the completed connect, so the
  // packet is still held back.
  EXPECT_TRUE(ReadNow(peer).empty());
  ASSERT_TRUE(RunUntil([&] { return !sink_.connects.empty(); }));
  EXPECT_EQ(peer.Read(packet.size()), packet);
  // 600 + 300 = 900 since SendData: not yet due.
  Advance(300);
  EXPECT_TRUE(sink_.timeouts.empty());
  // Now 1000 since SendData but only 400 since the connection was accepted, so this time-out shows
  // which moment the interval counts from.
  Advance(100);
  EXPECT_EQ(sink_.events, (std::vector<std::string>{"connect 0", "timeout " + std::to_string(cookie)}));
  EXPECT_TRUE(ReadNow(peer).empty()) << "written once";
}

// An HTTP proxy without an address fails the connect before Open returns.
TEST_F(TcpChannelTest, ConnectFailureWhileOpeningFailsOpenWithoutOnConnect) {
  ComPtr<IZTData> proxy = Settings();
  proxy->SetByte(u"cProxy_Type", 4);
  proxy->SetStr(u"strProxy_Addr", u"");
  proxy->SetWord(u"wProxy_Port", ClosedPort());
  EXPECT_EQ(channel_->Open(proxy.Get(), u"127.0.0.1", ClosedPort(), PacketSettings().Get()), E_FAIL);
  // Open's result was the only report; running the loop shows that no OnConnect follows later.
  RunFor(100);
  EXPECT_TRUE(sink_.events.empty());
  DWORD cookie = 0;
  EXPECT_EQ(Send(Packet16(8), &cookie), E_FAIL) << "the channel is not open";
  PlainSocket listener = PlainSocket::Listener();
  // Connect makes its own checks: the same channel opens again and reports exactly one success.
  PlainSocket peer = Connect(listener);  // the failure left nothing behind
}

// A name resolves after Open has returned; the refusal that follows ends
// the waiting packet, then tells OnConnect(1) and closes the channel.
TEST_F(TcpChannelTest, LaterConnectFailureTimesOutPacketsThenReportsOne) {
  // The name matters: with "localhost" the lookup is still pending when Open returns, so Open
  // succeeds and there is time to queue a packet.
  ASSERT_EQ(channel_->Open(Settings().Get(), u"localhost", ClosedPort(), PacketSettings().Get()), S_OK);
  ComPtr<IZTData> slow = Settings();
  // The loop below advances the clock by at most 100 * 100 = 10000, far short of 600000, so the
  // time-out seen must come from the failed connect.
  slow->SetDWord(u"dwRetryInterval", 600000);
  DWORD cookie = 0;
  ASSERT_EQ(Send(Packet16(8), &cookie, slow.Get()), S_OK);
  // Each round moves the test clock for the resolver's timer and then runs the loop for the socket
  // events; neither alone would finish the connect.
  for (int i = 0; i < 100 && sink_.connects.empty(); ++i) {
    Advance(100);  // the resolver's results come from its timer
    RunFor(20);
  }
  EXPECT_EQ(sink_.events, (std::vector<std::string>{"timeout " + std::to_string(cookie), "connect 1"}));
  EXPECT_EQ(Send(Packet16(8), &cookie), E_FAIL);
}

TEST_F(TcpChannelTest, CloseTimesOutWaitingPacketsInCookieOrderThenTellsOnClose) {
  PlainSocket listener = PlainSocket::Listener();
  PlainSocket peer = Connect(listener);
  DWORD cookies[3] = {};
  for (DWORD& c : cookies) ASSERT_EQ(Send(Packet16(8), &c), S_OK);
  // Reads all three 8-byte packets before closing. A TCP socket closed with unread data may send a
  // reset instead of an orderly end of stream.
  EXPECT_EQ(peer.Read(24).size(), 24u);
  peer.Reset();
  ASSERT_TRUE(RunUntil([&] { return !sink_.events.empty() && sink_.events.back() == "close"; }));
  std::vector<std::string> expected{"connect 0"};
  // The cookies are in sending order, and the checks below show that they also rise, so the
  // expected list is in cookie order.
  for (DWORD c : cookies) expected.push_back("timeout " + std::to_string(c));
  expected.push_back("close");
  EXPECT_EQ(sink_.events, expected);
  EXPECT_LT(cookies[0], cookies[1]);
  EXPECT_LT(cookies[1], cookies[2]);
  DWORD cookie = 0;
  EXPECT_EQ(Send(Packet16(8), &cookie), E_FAIL);

  // Connect expects exactly one entry in connects, so the first connection's must go.
  sink_.events.clear();
  sink_.connects.clear();
  PlainSocket again = Connect(listener);
  ASSERT_EQ(Send(Packet16(8, 9), &cookie), S_OK);
  EXPECT_EQ(again.Read(8), Packet16(8, 9)) << "a new Open replaces the closed stream";
}

// The first sink that sets the stop flag is the last one called.
TEST_F(TcpChannelTest, StopFlagEndsTheFanOut) {
  PlainSocket listener = PlainSocket::Listener();
  ChannelRecorder second;
  channel_->Advise(&second);
  // Were the sink added twice, it would get two calls per event and the counts of 1 below would
  // fail.
  channel_->Advise(&second);  // once only
  PlainSocket peer = Connect(listener);
  struct Case {
    bool stop;
    std::size_t secondRecvs, secondTimeOuts;
  } const cases[] = {{false, 1, 1}, {true, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    sink_.stopRecv = sink_.stopTimeOut = c.stop;
    second.packets.clear();
    second.timeouts.clear();
    // sink_.packets grows over both cases, so the wait below looks for one more than before.
    const std::size_t seen = sink_.packets.size();
    peer.SendAll(Packet16(10, 4));
    ASSERT_TRUE(RunUntil([&] { return sink_.packets.size() > seen; }));
    RunFor(20);
    EXPECT_EQ(sink_.packets.back(), Packet16(10, 4));
    EXPECT_EQ(sink_.from.back(), "127.0.0.1:" + std::to_string(listener.Port()));
    EXPECT_EQ(second.packets.size(), c.secondRecvs);
    DWORD cookie = 0;
    ASSERT_EQ(Send(Packet16(8), &cookie), S_OK);
    // Ends the waiting packet at once, so the test need not advance the clock to its deadline.
    EXPECT_EQ(channel_->ForceAllPacketsTimeOut(), S_OK);
    EXPECT_EQ(sink_.timeouts.back(), cookie);
    EXPECT_EQ(second.timeouts.size(), c.secondTimeOuts);
  }
  EXPECT_EQ(second.connects, std::vector<INT>{0});
  channel_->Unadvise(&second);
  // Back to its starting count: the repeated Advise left no extra reference behind.
  EXPECT_EQ(second.refs, 1u);
}

TEST_F(TcpChannelTest, UnadviseIsRefusedUntilAConnectorExists) {
  EXPECT_EQ(channel_->Unadvise(&sink_), E_ABORT);
  PlainSocket listener = PlainSocket::Listener();
  // The refused Unadvise changed nothing, so the sink is still advised and Connect can wait on it.
  PlainSocket peer = Connect(listener);  // the sink still hears OnConnect
  EXPECT_EQ(channel_->Unadvise(&sink_), S_OK);
  EXPECT_EQ(sink_.refs, 1u);
  // The close would add a "close" event if the sink were still called.
  peer.Reset();
  RunFor(100);
  EXPECT_EQ(sink_.events, std::vector<std::string>{"connect 0"});
}

// A connected pair on 127.0.0.1, both ends plain.
std::pair<PlainSocket, PlainSocket> LoopbackPair() {
  PlainSocket listener = PlainSocket::Listener();
  // The connection completes in the listener's backlog before anyone accepts it, so one thread can
  // make both ends.
  PlainSocket ours = PlainSocket::Connect(listener.Port());
  return {std::move(ours), listener.Accept()};
}

TEST_F(TcpChannelTest, AttachAdoptsAConnectedHandleAndDetachGivesItBack) {
  SOCKET handle = 0;
  EXPECT_EQ(channel_->DetachSocket(nullptr), E_INVALIDARG);
  EXPECT_EQ(channel_->DetachSocket(&handle), E_FAIL) << "no socket yet";
  auto [ours, peer] = LoopbackPair();
  // Handle 0 counts as no socket and is refused.
  EXPECT_EQ(channel_->AttachSocket(0, 0, 0, PacketSettings().Get()), E_INVALIDARG);
  // fd() lends the handle without giving it up, so the pair can still be used after the refusal.
  EXPECT_EQ(channel_->AttachSocket(0, 0, ours.fd(), nullptr), E_INVALIDARG);
  // Release hands the handle over to the channel; otherwise both the channel and ours would close
  // it.
  ASSERT_EQ(channel_->AttachSocket(1, 2, ours.Release(), PacketSettings().Get()), S_OK);
  // The loop has not run since AttachSocket, so OnConnect was called from inside it.
  EXPECT_EQ(sink_.events, std::vector<std::string>{"connect 0"});
  DWORD cookie = 0;
  ASSERT_EQ(Send(Packet16(8, 1), &cookie), S_OK);
  EXPECT_EQ(peer.Read(8), Packet16(8, 1));
  peer.SendAll(Packet16(9, 2));
  ASSERT_TRUE(RunUntil([&] { return !sink_.packets.empty(); }));
  EXPECT_EQ(sink_.packets[0], Packet16(9, 2));

  // A second handle replaces the first, which is closed.
  auto [ours2, peer2] = LoopbackPair();
  ASSERT_EQ(channel_->AttachSocket(0, 0, ours2.Release(), PacketSettings().Get()), S_OK);
  // A read of no bytes is the end of the stream: the channel closed its first handle when it took
  // the second.
  EXPECT_EQ(peer.Read(1).size(), 0u) << "the old stream was closed";
  EXPECT_EQ(sink_.connects, (std::vector<INT>{0, 0}));

  ASSERT_EQ(channel_->DetachSocket(&handle), S_OK);
  // After DetachSocket the caller owns the handle; wrapping it also closes it at the end of the
  // test.
  PlainSocket detached(static_cast<int>(handle));
  const std::vector<BYTE> plain{1, 2, 3};
  detached.SendAll(plain);
  EXPECT_EQ(peer2.Read(3), plain) << "the handle is still open and connected";
}

// The last reference goes from inside OnRecv while a second packet waits in
// the same read: the fan-out finishes, and nothing reaches the sink again.
TEST_F(TcpChannelTest, ChannelReleasedByItsSinkHearsNothingMore) {
  PlainSocket listener = PlainSocket::Listener();
  PlainSocket peer = Connect(listener);
  ChannelRecorder second;
  channel_->Advise(&second);
  // The raw pointer takes over the test's only reference, and channel_ is left empty so that
  // TearDown does not release it again.
  IZTChannel* raw = channel_.Detach();
  sink_.onRecv = [&] {
    // raw is cleared before Release runs, so another OnRecv could not release the channel a second
    // time. The null also ends the wait below.
    if (raw) std::exchange(raw, nullptr)->Release();
  };
  std::vector<BYTE> two = Packet16(8, 1);
  const std::vector<BYTE> other = Packet16(8, 2);
  // Both packets go out in one write, so that the second is already waiting when the first one's
  // OnRecv drops the channel.
  two.insert(two.end(), other.begin(), other.end());
  peer.SendAll(two);
  ASSERT_TRUE(RunUntil([&] { return raw == nullptr; }));
  RunFor(50);
  EXPECT_EQ(sink_.packets.size(), 1u);
  EXPECT_EQ(second.packets.size(), 1u) << "the fan-out in progress went on";
  EXPECT_EQ(second.refs, 1u);
  EXPECT_EQ(sink_.refs, 1u);
  peer.Reset();
  RunFor(50);
  // Closing the peer added no "close" event, so the first packet is the last thing the sink heard.
  EXPECT_EQ(sink_.events.back(), "recv 8");
}

// Destroyed while its connector still waits for a name: the answer and
// the connection that follow reach nobody and leave nothing open.
TEST_F(TcpChannelTest, ChannelDestroyedWhileConnectingHearsNothingLater) {
  PlainSocket listener = PlainSocket::Listener();
  ASSERT_EQ(channel_->Open(Settings().Get(), u"localhost", listener.Port(), PacketSettings().Get()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(Send(Packet16(8), &cookie), S_OK);
  // The last reference goes while the name lookup is pending. The sink's count falls back at once,
  // without waiting for the answer.
  channel_.Reset();
  EXPECT_EQ(sink_.refs, 1u);
  // Moves the clock by 20 * 100 = 2000 and runs the loop in between, so a late answer from the
  // resolver has the chance to arrive.
  for (int i = 0; i < 20; ++i) {
    Advance(100);
    RunFor(10);
  }
  pollfd p{listener.fd(), POLLIN, 0};
  // Either outcome is accepted: no connection at all, or one that is closed without a byte, which
  // also shows that the queued packet was never written. Polling first keeps Accept from waiting
  // for a connection that may not come.
  if (::poll(&p, 1, 100) > 0) {
    PlainSocket late = listener.Accept();  // a connection made anyway is closed at once
    EXPECT_EQ(late.Read(1).size(), 0u);
  }
  EXPECT_TRUE(sink_.events.empty());
}

// A fan-out calls the sinks present when it began: one added during it
// waits for the next, one removed during it is still called.
TEST(ChannelSinkMgr, FanOutCallsTheSinksItStartedWith) {
  // Declared outside the block so that they outlive the manager and the counts can be checked
  // after it has dropped its references.
  ChannelRecorder a, b, c;
  {
    CZTChannelSinkMgr sinks;
    sinks.Add(&a);
    sinks.Add(&b);
    // The repeated sink and the null are both ignored: Count stays 2, and a holds its own
    // reference plus one from the manager.
    sinks.Add(&a);
    sinks.Add(nullptr);
    EXPECT_EQ(sinks.Count(), 2u);
    EXPECT_EQ(a.refs, 2u);
    a.onTimeOut = [&](DWORD) {
      sinks.Add(&c);
      EXPECT_TRUE(sinks.Remove(&b));
      // The manager's reference to b is gone, which leaves b's own and the one held by the running
      // fan-out. That one drops when FireSendTimeOut returns, and the count is 1 again.
      EXPECT_EQ(b.refs, 2u) << "the fan-out holds its own reference";
    };
    BOOL stop = FALSE;
    sinks.FireSendTimeOut(5, &stop);
    EXPECT_EQ(a.timeouts, std::vector<DWORD>{5});
    EXPECT_EQ(b.timeouts, std::vector<DWORD>{5});
    EXPECT_TRUE(c.timeouts.empty());
    EXPECT_EQ(b.refs, 1u);
    a.onTimeOut = nullptr;
    // A new fan-out uses the changed list: c now hears it and the removed b does not.
    sinks.FireConnect(0);
    EXPECT_EQ(c.connects, std::vector<INT>{0});
    EXPECT_TRUE(b.connects.empty());
    EXPECT_FALSE(sinks.Remove(&b));
  }
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(c.refs, 1u);
}

// A cleared adapter forwards nothing.
struct AdapterOwner {
  std::vector<std::string> calls;
  // The 7 is merely a nonzero result, to tell a forwarded call from the 0 of a cleared adapter.
  HRESULT Send(LPCWSTR) { return calls.push_back("send"), 7; }
  HRESULT Recv(LPCWSTR, UINT, BYTE*, BOOL*) { return calls.push_back("recv"), 7; }
  HRESULT Close(LPCWSTR) { return calls.push_back("close"), 7; }
  HRESULT Connect(LPCWSTR, IZTTCP*) { return calls.push_back("connect"), 7; }
  HRESULT Open(LPCWSTR, LPCWSTR, WORD) { return calls.push_back("open"), 7; }
  HRESULT URecv(LPCWSTR, LPCWSTR, WORD, UINT, BYTE*, BOOL*) { return calls.push_back("urecv"), 7; }
};

TEST(SocketSinkAdapters, ForwardWhileBoundAndAnswerZeroOnceCleared) {
  AdapterOwner owner;
  // Bind and Clear are called on the concrete adapters, while the events go through the interface
  // pointers below.
  auto* tcp = new CZTTCPSink<AdapterOwner>;
  auto* connect = new CZTConnectTCPSink<AdapterOwner>;
  auto* udp = new CZTUDPSink<AdapterOwner>;
  ComPtr<IZTTCPSink> t(tcp);
  ComPtr<IZTConnectTCPSink> c(connect);
  ComPtr<IZTUDPSink> u(udp);
  tcp->Bind(&owner, &AdapterOwner::Send, &AdapterOwner::Recv, &AdapterOwner::Close);
  connect->Bind(&owner, &AdapterOwner::Connect);
  udp->Bind(&owner, &AdapterOwner::Open, &AdapterOwner::URecv, &AdapterOwner::Close);
  BOOL stop = FALSE;
  auto callAll = [&] {
    return t->OnSend(nullptr) + t->OnRecv(nullptr, 0, nullptr, &stop) + t->OnClose(nullptr) +
           c->OnConnect(nullptr, nullptr) + u->OnOpen(nullptr, nullptr, 0) +
           u->OnRecv(nullptr, nullptr, 0, 0, nullptr, &stop) + u->OnClose(nullptr);
  };
  // Seven calls returning 7 each make 49; one that was not forwarded would lower the sum.
  EXPECT_EQ(callAll(), 7 * 7);
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"send", "recv", "close", "connect", "open", "urecv", "close"}));
  tcp->Clear();
  connect->Clear();
  udp->Clear();
  EXPECT_EQ(callAll(), 0);
  // Still the seven calls from before, so the cleared adapters did not reach the owner.
  EXPECT_EQ(owner.calls.size(), 7u);
  void* itf = nullptr;
  EXPECT_EQ(t->QueryInterface(IID_IZTTCPSink, &itf), S_OK);
  // QueryInterface added a reference, which has to be given back.
  static_cast<IUnknown*>(itf)->Release();
  EXPECT_EQ(u->QueryInterface(IID_IZTTCPSink, &itf), E_NOINTERFACE);
}

}  // namespace
}  // namespace nimbic::csproto::testing
