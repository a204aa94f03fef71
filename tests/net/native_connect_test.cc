// The direct connect and listen components on loopback: literal addresses,
// names through the resolver and its cache, the failures the caller sees,
// and listening with accepts.
#include "net/native_connect_tcp.h"

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <nimbic/net/network.h>

#include "net/host_resolve_mgr.h"
#include "net/net_test_util.h"
#include "platform/host_lookup.h"
#include "platform/socket_error.h"
#include "support/log_capture.h"

namespace nimbic::net::testing {
namespace {

// Drives the connect and listen components over real loopback sockets and compares what their
// sinks record with what plain peer sockets do. A test fills a settings bag, advises a recorder,
// calls Connect or Open, and runs the message loop until the awaited event is recorded. FakeLookup
// stands in for the system's lookup, and this counter lets a test tell a real lookup from a cached
// or literal address; it is atomic because lookups run on their own threads. The resolver manager
// is process-wide and outlives a component, so the fixtures reset it before and after each test.
std::atomic<int> g_lookups{0};

// "peer.test" is 127.0.0.1; every other name is unknown.
int FakeLookup(const char* host, const char* service, std::vector<platform::HostAddress>& out) {
  ++g_lookups;
  if (std::strcmp(host, "peer.test") != 0) return platform::kWsaHostNotFound;
  platform::HostAddress a{};
  auto& in = reinterpret_cast<sockaddr_in&>(a.address);
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The service arrives as decimal text and the port is stored in network byte order; a null
  // service gives port 0.
  in.sin_port = htons(static_cast<std::uint16_t>(service ? std::atoi(service) : 0));
  a.length = sizeof in;
  out.push_back(a);
  return 0;
}

class NativeConnectTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    // The fake is installed before the manager is reset, so that the fresh manager's lookups go to
    // it and not to the system.
    previous_ = platform::SetHostLookupForTesting(&FakeLookup);
    ResetHostResolveMgrForTesting();  // an empty cache
    g_lookups = 0;
  }
  void TearDown() override {
    // The reverse order of SetUp: the manager is reset while the fake is still installed, and only
    // then does the earlier lookup come back.
    ResetHostResolveMgrForTesting();
    platform::SetHostLookupForTesting(previous_);
    SocketTest::TearDown();
  }
  static ComPtr<IZTConnectTCP> NewConnect() {
    ComPtr<IZTConnectTCP> c;
    // The Create calls report success as 1, not as S_OK, which is 0.
    EXPECT_EQ(Util::Network::CreateConnectTCP(nullptr, 0, &c), 1);
    return c;
  }
  static ComPtr<IZTData> Target(std::u16string_view host, std::uint16_t port) {
    ComPtr<IZTData> bag = Settings();
    SetHost(bag.Get(), u"bufIP", host);
    bag->SetWord(u"wPort", port);
    return bag;
  }

 private:
  platform::HostLookupFn previous_ = nullptr;
};

TEST_F(NativeConnectTest, ADottedAddressConnectsWithoutALookup) {
  PlainSocket listener = PlainSocket::Listener();
  ComPtr<IZTConnectTCP> c = NewConnect();
  ConnectRecorder sink;
  c->Advise(&sink);
  ASSERT_EQ(c->Connect(Target(u"127.0.0.1", listener.Port()).Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return sink.errors.size() == 1; }));
  // Success is recorded as an empty string, so errors gets an entry for either outcome and waiting
  // on its size covers both.
  EXPECT_EQ(sink.errors[0], "");
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(g_lookups, 0);
  PlainSocket peer = listener.Accept();
  // The stream is raw: framing keys without "bCombine" change nothing.
  TcpRecorder data;
  sink.streams[0]->Advise(&data);
  peer.SendAll(std::vector<BYTE>{0, 9, 1});
  // TCP may deliver the three bytes in pieces, so the wait is for the total and not for a number
  // of callbacks.
  ASSERT_TRUE(RunUntil([&] { return data.bytes.size() == 3; }));
  sink.streams[0]->Unadvise(&data);
  c->Unadvise(&sink);
}

TEST_F(NativeConnectTest, FramingKeysMakeAFramedStream) {
  PlainSocket listener = PlainSocket::Listener();
  ComPtr<IZTConnectTCP> c = NewConnect();
  ConnectRecorder sink;
  c->Advise(&sink);
  ComPtr<IZTData> bag = Target(u"127.0.0.1", listener.Port());
  // This key switches framing on; the three after it then take effect and describe the length
  // field.
  bag->SetBool(u"bCombine", 1);
  bag->SetInt(u"nLenPos", 0);
  bag->SetInt(u"nLenDataType", 4);
  bag->SetBool(u"bNetOrder", 1);
  ASSERT_EQ(c->Connect(bag.Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return sink.streams.size() == 1; }));
  PlainSocket peer = listener.Accept();
  TcpRecorder data;
  sink.streams[0]->Advise(&data);
  std::vector<BYTE> two = Packet16(5, 1);
  const std::vector<BYTE> second = Packet16(7, 2);
  two.insert(two.end(), second.begin(), second.end());
  // Both packets leave in a single send, so the two entries in data.packets must come from the
  // framing and not from the way the peer wrote them.
  peer.SendAll(two);
  ASSERT_TRUE(RunUntil([&] { return data.packets.size() == 2; }));
  EXPECT_EQ(data.packets[1], second);
  sink.streams[0]->Unadvise(&data);
  c->Unadvise(&sink);
}

TEST_F(NativeConnectTest, ANameIsResolvedOnceAndThenTakenFromTheCache) {
  PlainSocket listener = PlainSocket::Listener();
  for (int round = 0; round < 2; ++round) {
    // Each round makes a new component, so what round 1 reuses cannot be kept in the component; it
    // comes from the resolver's process-wide cache, and g_lookups stays at 1.
    ComPtr<IZTConnectTCP> c = NewConnect();
    ConnectRecorder sink;
    c->Advise(&sink);
    ASSERT_EQ(c->Connect(Target(u"peer.test", listener.Port()).Get()), S_OK);
    ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
    EXPECT_EQ(sink.errors[0], "") << "round " << round;
    EXPECT_EQ(sink.streams.size(), 1u);
    PlainSocket peer = listener.Accept();
    c->Unadvise(&sink);
  }
  EXPECT_EQ(g_lookups, 1) << "the second connect came from the cache";
}

TEST_F(NativeConnectTest, FailuresAsTheCallerSeesThem) {
  {
    // The lookup fails.
    ComPtr<IZTConnectTCP> c = NewConnect();
    ConnectRecorder sink;
    c->Advise(&sink);
    // Connect succeeds because the lookup has only been started; its failure reaches the caller
    // later, through the sink.
    ASSERT_EQ(c->Connect(Target(u"nowhere.test", 80).Get()), S_OK);
    ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
    EXPECT_EQ(sink.errors, (std::vector<std::string>{"DNS"}));
    EXPECT_TRUE(sink.streams.empty());
    c->Unadvise(&sink);
  }
  {
    // No host: the lookup cannot start.
    ComPtr<IZTConnectTCP> c = NewConnect();
    ComPtr<IZTData> bag = Settings();
    // The port is set so that the host is the one thing missing. This failure is returned by
    // Connect itself, with no sink involved.
    bag->SetWord(u"wPort", 80);
    EXPECT_EQ(c->Connect(bag.Get()), E_FAIL);
    EXPECT_EQ(c->Connect(nullptr), E_INVALIDARG);
  }
  {
    // Refused.
    const std::uint16_t port = PlainSocket::Listener().Port();
    ComPtr<IZTConnectTCP> c = NewConnect();
    ConnectRecorder sink;
    c->Advise(&sink);
    // The listener that supplied the port was a temporary and is already gone, so nothing listens
    // there and the system refuses the connection.
    ASSERT_EQ(c->Connect(Target(u"127.0.0.1", port).Get()), S_OK);
    ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
    // A refusal can show up later, as the outcome of a pending connect, or at once from the
    // connect call, and each way has its own text. 10061 is the Winsock number for a refused
    // connection.
    EXPECT_TRUE(sink.errors[0] == "Error: OnConnect(), error code is 10061,ErrorMsg:Connection refused" ||
                sink.errors[0].rfind("Error: CNativeConnectTcp::Connect, error code is 10061", 0) == 0)
        << sink.errors[0];
    c->Unadvise(&sink);
  }
}

TEST_F(NativeConnectTest, ABlackHoledPortStaysPendingUntilClosed) {
  // A listener that never accepts, its backlog full: the next connect is
  // never answered.
  PlainSocket listener = PlainSocket::Listener(0);
  std::vector<PlainSocket> fill;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because once the backlog is full a blocking connect would hang the test here.
    PlainSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in a = PlainSocket::Loopback(listener.Port());
    ::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The sockets are kept to the end of the test, since closing them would give up the attempts
    // that keep the backlog full.
    fill.push_back(std::move(s));
  }
  ComPtr<IZTConnectTCP> c = NewConnect();
  ConnectRecorder sink;
  c->Advise(&sink);
  ASSERT_EQ(c->Connect(Target(u"127.0.0.1", listener.Port()).Get()), S_OK);
  RunFor(300);
  EXPECT_TRUE(sink.errors.empty()) << "no answer yet";
  EXPECT_EQ(c->Close(), S_OK);
  // Gives a report that was already queued when Close was called the chance to arrive, so that the
  // check below would notice it.
  RunFor(20);
  EXPECT_TRUE(sink.errors.empty()) << "a closed attempt reports nothing";
  c->Unadvise(&sink);
}

TEST_F(NativeConnectTest, ListenReportsTheBoundPortAndAcceptsEveryConnection) {
  ComPtr<IZTListenTCP> l;
  ASSERT_EQ(Util::Network::CreateListenTCP(nullptr, 0, &l), 1);
  ConnectRecorder sink;
  l->Advise(&sink);
  EXPECT_EQ(l->Open(nullptr), E_INVALIDARG);
  ComPtr<IZTData> bag = Settings();
  // Port 0 lets the system choose a free port, which the test then learns from the sink.
  bag->SetWord(u"wListenPort", 0);
  ASSERT_EQ(l->Open(bag.Get()), S_OK);
  ASSERT_EQ(sink.listens, (std::vector<std::string>{""})) << "told before Open returns";
  ASSERT_NE(sink.listenPort, 0) << "the port the system chose";
  EXPECT_FALSE(sink.listenAddress.empty());
  // The kernel completes connections into the listen queue by itself, so both peers can connect
  // before the loop has run a single accept.
  PlainSocket a = PlainSocket::Connect(sink.listenPort);
  PlainSocket b = PlainSocket::Connect(sink.listenPort);
  ASSERT_TRUE(RunUntil([&] { return sink.accepts.size() == 2; }));
  EXPECT_EQ(sink.accepts, (std::vector<std::string>{"", ""}));
  ASSERT_EQ(sink.streams.size(), 2u);
  EXPECT_NE(sink.streams[0].Get(), sink.streams[1].Get());
  // Each stream talks to its own peer.
  TcpRecorder da, db;
  sink.streams[0]->Advise(&da);
  sink.streams[1]->Advise(&db);
  a.SendAll(std::vector<BYTE>{1});
  b.SendAll(std::vector<BYTE>{2, 2});
  // One byte and two bytes make three. Only the sum is awaited, so the test does not depend on
  // which accepted stream belongs to which peer.
  ASSERT_TRUE(RunUntil([&] { return da.bytes.size() + db.bytes.size() == 3; }));
  EXPECT_EQ(da.bytes.size() + db.bytes.size(), 3u);
  sink.streams[0]->Unadvise(&da);
  sink.streams[1]->Unadvise(&db);
  l->Close();
  l->Unadvise(&sink);
}

// The local address a listening socket on port is bound to, as the
// kernel lists it ("0100007F" is 127.0.0.1, "00000000" every address).
std::string ListeningAddressOf(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  char portHex[8];
  // A colon and four upper-case hex digits, the form the table uses: port 8080 becomes ":1F90".
  // With the terminator that takes 6 of the 8 characters.
  std::snprintf(portHex, sizeof portHex, ":%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 0A means listening, which also drops the table's heading line. A local field such as
    // "0100007F:1F90" ends in the five characters compared and begins with the eight address
    // digits returned; the size check keeps substr from throwing on a short field.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == portHex) return local.substr(0, 8);
  }
  // No listening socket on the port gives an empty string, which equals neither address the caller
  // expects.
  return {};
}

TEST_F(NativeConnectTest, ListenKeepsToTheBindAddressWhenGivenOne) {
  for (bool bound : {false, true}) {
    ComPtr<IZTListenTCP> l;
    ASSERT_EQ(Util::Network::CreateListenTCP(nullptr, 1, &l), 1);
    ConnectRecorder sink;
    l->Advise(&sink);
    ComPtr<IZTData> bag = Settings();
    bag->SetWord(u"wListenPort", 0);
    // Without this key the listener is bound to every address, which is what the first round
    // checks.
    if (bound) bag->SetDWord(u"dwBindIp", Util::Network::StringToIP(u"127.0.0.1"));
    ASSERT_EQ(l->Open(bag.Get()), S_OK);
    EXPECT_EQ(ListeningAddressOf(sink.listenPort), bound ? "0100007F" : "00000000");
    PlainSocket a = PlainSocket::Connect(sink.listenPort);
    EXPECT_TRUE(RunUntil([&] { return sink.accepts.size() == 1; }));
    l->Close();
    l->Unadvise(&sink);
  }
}

TEST_F(NativeConnectTest, ListenOnAPortInUseFails) {
  PlainSocket taken = PlainSocket::Listener();
  ComPtr<IZTListenTCP> l;
  ASSERT_EQ(Util::Network::CreateListenTCP(nullptr, 1, &l), 1);
  ConnectRecorder sink;
  l->Advise(&sink);
  ComPtr<IZTData> bag = Settings();
  bag->SetWord(u"wListenPort", taken.Port());
  // The failure is told twice, by the return value and by one listen event that has the error text
  // and no port.
  EXPECT_EQ(l->Open(bag.Get()), E_FAIL);
  ASSERT_EQ(sink.listens.size(), 1u);
  EXPECT_EQ(sink.listens[0],
            "Error: CNativeListenTCP Open(), can not bind Listen Socket to port " + std::to_string(taken.Port()));
  EXPECT_EQ(sink.listenPort, 0);
  l->Unadvise(&sink);
}

TEST_F(NativeConnectTest, AFailedAcceptClosesTheListener) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors while the table is full";
#endif
  ComPtr<IZTListenTCP> l;
  ASSERT_EQ(Util::Network::CreateListenTCP(nullptr, 0, &l), 1);
  ConnectRecorder sink;
  l->Advise(&sink);
  ASSERT_EQ(l->Open(Settings().Get()), S_OK);
  // Created now, because no new descriptor can be had once the limit is lowered.
  PlainSocket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // No descriptor left for the accepted socket.
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  const int highest = *nimbic::testing::OpenFds().rbegin();
  std::vector<PlainSocket> holes;  // no free number below the limit
  // dup returns the lowest free number, so the loop fills each gap and stops at the first number
  // past the highest. With 0, 1, 2 and 5 open it yields 3, 4 and 6; 6 is given back, and a limit
  // of 6 then leaves 0 to 5, all in use.
  for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
    holes.emplace_back(fd);
    if (fd > highest) break;
  }
  holes.pop_back();  // the first number past the highest
  rlimit low = old;
  // The limit is one more than the largest number allowed, so this keeps the highest open
  // descriptor valid and leaves none free.
  low.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  sockaddr_in a = PlainSocket::Loopback(sink.listenPort);
  // Succeeds without an accept, since the kernel queues the connection; it is the component's
  // accept that then finds no descriptor.
  ASSERT_EQ(::connect(client.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const bool told = RunUntil([&] { return !sink.accepts.empty(); }, 2000);
  // Restored before the assertion, because a failing ASSERT returns at once and would leave the
  // low limit in force for later tests.
  setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(told);
  EXPECT_EQ(sink.accepts[0], "Error: KelpNativeListenTcp OnAccept(), can not Accept the connecting socket!");
  // The listener stopped: a new connection is refused.
  PlainSocket again(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_NE(::connect(again.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  l->Unadvise(&sink);
}

// The failed lookup is logged with the host and port it was for.
class NativeConnectLog : public nimbic::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    previous_ = platform::SetHostLookupForTesting(&FakeLookup);
    ResetHostResolveMgrForTesting();
  }
  void TearDown() override {
    ResetHostResolveMgrForTesting();
    platform::SetHostLookupForTesting(previous_);
    LogCaptureTest::TearDown();
  }
  platform::HostLookupFn previous_ = nullptr;
};

TEST_F(NativeConnectLog, AFailedLookupIsLogged) {
  ComPtr<IZTConnectTCP> c;
  ASSERT_EQ(Util::Network::CreateConnectTCP(nullptr, 0, &c), 1);
  ConnectRecorder sink;
  c->Advise(&sink);
  ComPtr<IZTData> bag = Settings();
  SetHost(bag.Get(), u"bufIP", u"nowhere.test");
  bag->SetWord(u"wPort", 4321);
  ASSERT_EQ(c->Connect(bag.Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
  // Only this component's records are taken, so the count of one is not disturbed by what others
  // log. The message holds the host as it was given and the port in decimal.
  const std::vector<log::LogRecord> records = Records(u"CNativeConnectTcp");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, u"DNS Failed --> IP[nowhere.test] Port[4321]");
  EXPECT_EQ(records[0].level, 2);
  c->Unadvise(&sink);
}

}  // namespace
}  // namespace nimbic::net::testing
