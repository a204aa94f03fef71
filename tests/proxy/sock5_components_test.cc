// The SOCKS5 components end to end: streams through a CONNECT tunnel to an
// echo peer and through a BIND, datagrams through a relay that adds and
// removes the datagram header, and what their sinks see when the proxy
// refuses, never answers or hangs up.
#include "proxy/sock5_components.h"

#include <nimbic/platform/ids.h>

#include "proxy/sock5_fake_server.h"

namespace nimbic::proxy::testing {
namespace {

using net::testing::ConnectRecorder;
using net::testing::RunFor;
using net::testing::RunUntil;
using net::testing::SetHost;
using net::testing::Settings;
using net::testing::TcpRecorder;
using net::testing::UdpRecorder;

// A bag that points a component at the fake proxy on loopback. The account defaults to empty,
// which the first test expects to see as a greeting without authentication.
ComPtr<IZTData> ProxySettings(std::uint16_t port, const WCHAR* user = u"", const WCHAR* password = u"") {
  ComPtr<IZTData> bag = Settings();
  bag->SetByte(u"cProxy_Type", 1);
  bag->SetStr(u"strProxy_Addr", u"127.0.0.1");
  bag->SetWord(u"wProxy_Port", port);
  bag->SetStr(u"strProxy_UserName", user);
  bag->SetStr(u"strProxy_Password", password);
  return bag;
}

// Creates a component through its COM factory, without an outer object. A failure is recorded with
// EXPECT because ASSERT_* works only in functions returning void.
template <class Itf>
ComPtr<Itf> Make(HRESULT (*create)(IUnknown*, REFIID, void**), REFIID iid) {
  ComPtr<Itf> out;
  EXPECT_EQ(create(nullptr, iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

// The proxy side of a CONNECT: a connection to the requested port on
// 127.0.0.1 (names are not resolved), then bytes both ways.
void ServeConnect(const PlainSocket& c, Seen& seen) {
  // The order is the protocol's: method choice and account first, then the request. ReadRequest
  // also fills seen.port, which the next line needs, so a failure of either step ends the script.
  if (!FakeSocks::Negotiate(c, seen) || !FakeSocks::ReadRequest(c, seen)) return;
  PlainSocket upstream = PlainSocket::Connect(seen.port);
  c.SendAll(Reply(0, upstream.Port()));
  Pump(c, upstream);
}

class Sock5ComponentsTest : public net::testing::SocketTest {};

// The plain case: no account, an IPv4 target and no framing settings, so the received bytes show
// up in data.bytes without packet borders.
TEST_F(Sock5ComponentsTest, ConnectHandsOutARawStreamThroughTheTunnel) {
  EchoServer echo;
  FakeSocks proxy(ServeConnect);
  auto connect = Make<IZTConnectTCP>(CreateSock5Connect, IID_IZTConnectTCP);
  ConnectRecorder sink;
  connect->SetProxyInfo(ProxySettings(proxy.Port()).Get());
  connect->Advise(&sink);
  ComPtr<IZTData> bag = Settings();
  SetHost(bag.Get(), u"bufIP", u"127.0.0.1");
  bag->SetWord(u"wPort", echo.Port());
  ASSERT_EQ(connect->Connect(bag.Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
  // The sink records an entry on success too, with an empty text. Comparing the whole vector
  // therefore checks both that the connect succeeded and that it was reported once.
  ASSERT_EQ(sink.errors, std::vector<std::string>{""});
  ASSERT_EQ(sink.streams.size(), 1u);

  TcpRecorder data;
  IZTTCP* tcp = sink.streams[0].Get();
  tcp->Advise(&data);
  BYTE hello[] = {'h', 'e', 'l', 'l', 'o'};
  UINT sent = 0;
  ASSERT_EQ(tcp->Send(sizeof hello, hello, &sent), S_OK);
  EXPECT_EQ(sent, sizeof hello);
  ASSERT_TRUE(RunUntil([&] { return data.bytes.size() == sizeof hello; }));
  EXPECT_EQ(data.bytes, Bytes(hello, hello + sizeof hello));
  tcp->Close();
  tcp->Unadvise(&data);
  sink.streams.clear();
  connect->Unadvise(&sink);
  connect.Reset();
  const Seen& seen = proxy.Join();
  // Version 5, one method offered, method 0 (no authentication).
  EXPECT_EQ(seen.greeting, (Bytes{5, 1, 0}));
  EXPECT_EQ(seen.target, "127.0.0.1");
  EXPECT_EQ(seen.request.size(), 10u);
}

TEST_F(Sock5ComponentsTest, ConnectWithAccountToANameHandsOutAFramedStream) {
  EchoServer echo;
  FakeSocks proxy(ServeConnect);
  auto connect = Make<IZTConnectTCP>(CreateSock5Connect, IID_IZTConnectTCP);
  ConnectRecorder sink;
  connect->SetProxyInfo(ProxySettings(proxy.Port(), u"alice", u"pw").Get());
  connect->Advise(&sink);
  ComPtr<IZTData> bag = Settings();
  // The .invalid domain is reserved and never resolves, so the connect can only succeed when the
  // name travels to the proxy as it is. The script then uses just the port, which leads to the
  // echo server.
  SetHost(bag.Get(), u"bufIP", u"echo.invalid");
  bag->SetWord(u"wPort", echo.Port());
  // These settings belong to the target, not to the proxy, and make the difference from the raw
  // stream of the test before: the recorder now gets whole packets in data.packets.
  bag->SetBool(u"bCombine", TRUE);
  bag->SetInt(u"nLenPos", 0);
  bag->SetInt(u"nLenDataType", 4);
  bag->SetBool(u"bNetOrder", TRUE);
  ASSERT_EQ(connect->Connect(bag.Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
  ASSERT_EQ(sink.errors, std::vector<std::string>{""});

  TcpRecorder data;
  IZTTCP* tcp = sink.streams[0].Get();
  tcp->Advise(&data);
  std::vector<BYTE> packet = net::testing::Packet16(12);
  UINT sent = 0;
  ASSERT_EQ(tcp->Send(static_cast<UINT>(packet.size()), packet.data(), &sent), S_OK);
  ASSERT_TRUE(RunUntil([&] { return data.packets.size() == 1; }));
  EXPECT_EQ(data.packets[0], packet);  // one whole packet: the stream is framed
  tcp->Close();
  tcp->Unadvise(&data);
  sink.streams.clear();
  // The sink is declared after connect and would be destroyed before it. Resetting here lets the
  // component go while the sink still lives, which matters because this test doesn't call Unadvise
  // for it.
  connect.Reset();
  const Seen& seen = proxy.Join();
  // With an account only method 2 (user name and password) is offered; there is no fallback to
  // method 0.
  EXPECT_EQ(seen.greeting, (Bytes{5, 1, 2}));
  // The account message: version 1, then each text after its length, 5 for "alice" and 2 for "pw".
  EXPECT_EQ(seen.account, (Bytes{1, 5, 'a', 'l', 'i', 'c', 'e', 2, 'p', 'w'}));
  EXPECT_EQ(seen.request[3], 0x03);  // the proxy resolves the name
  EXPECT_EQ(seen.target, "echo.invalid");
}

TEST_F(Sock5ComponentsTest, RefusedConnectReportsTheError) {
  FakeSocks proxy([](const PlainSocket& c, Seen& seen) {
    // Reply code 5 means "connection refused" in SOCKS5. The read that follows keeps the
    // connection open until the client goes, so the error must come from the reply and not from a
    // hang-up.
    if (FakeSocks::Negotiate(c, seen) && FakeSocks::ReadRequest(c, seen)) c.SendAll(Reply(5, 0));
    c.Read(1);
  });
  auto connect = Make<IZTConnectTCP>(CreateSock5Connect, IID_IZTConnectTCP);
  ConnectRecorder sink;
  connect->SetProxyInfo(ProxySettings(proxy.Port()).Get());
  connect->Advise(&sink);
  ComPtr<IZTData> bag = Settings();
  // An address reserved for documentation. Nothing connects to it, since the script answers
  // without opening an upstream connection.
  SetHost(bag.Get(), u"bufIP", u"192.0.2.7");
  bag->SetWord(u"wPort", 80);
  // A null target is refused at once. The valid call after it must still work, and the single
  // entry expected in sink.errors shows that the refused call reported nothing there.
  EXPECT_EQ(connect->Connect(nullptr), E_INVALIDARG);
  ASSERT_EQ(connect->Connect(bag.Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
  EXPECT_EQ(sink.errors, std::vector<std::string>{"Error: CKelpSocks5ConnectTcp::Connect()"});
  EXPECT_TRUE(sink.streams.empty());
  connect->Close();
  connect.Reset();
  // The component is expected to give back its reference to the sink when it goes, even without
  // Unadvise; the sink is a local object and must not be held beyond this test.
  EXPECT_EQ(sink.refs, 1u);
}

TEST_F(Sock5ComponentsTest, ConnectClosedWhileTheProxyIsSilentLeavesNothingBehind) {
  // The greeting without an account has 3 bytes (5, 1, 0), so a fourth never comes while the
  // client waits for its answer.
  FakeSocks proxy([](const PlainSocket& c, Seen&) { c.Read(4); });  // never answers
  auto connect = Make<IZTConnectTCP>(CreateSock5Connect, IID_IZTConnectTCP);
  ConnectRecorder sink;
  connect->SetProxyInfo(ProxySettings(proxy.Port()).Get());
  connect->Advise(&sink);
  ComPtr<IZTData> bag = Settings();
  SetHost(bag.Get(), u"bufIP", u"192.0.2.7");
  bag->SetWord(u"wPort", 80);
  ASSERT_EQ(connect->Connect(bag.Get()), S_OK);
  // Time for the connection and the greeting, so that Close meets a negotiation under way. The
  // shorter run after Close would let a late callback show itself.
  RunFor(100);
  EXPECT_TRUE(sink.errors.empty());
  connect->Close();
  RunFor(20);
  EXPECT_TRUE(sink.errors.empty());
  connect.Reset();
  // Proves that the connection reached the proxy; otherwise the empty sink could simply mean that
  // nothing had been started.
  EXPECT_TRUE(proxy.Join().accepted);
}

// The proxy side of a BIND: listens, gives its address, waits for a peer,
// gives the peer's address, then bytes both ways.
void ServeBind(const PlainSocket& c, Seen& seen) {
  if (!FakeSocks::Negotiate(c, seen) || !FakeSocks::ReadRequest(c, seen)) return;
  PlainSocket listener = PlainSocket::Listener();
  c.SendAll(Reply(0, listener.Port()));
  // A bounded wait: without it Accept could block for good when no peer comes, and the script
  // would not end.
  if (!Readable(listener.fd(), static_cast<int>(kWaitMs))) return;
  PlainSocket peer = listener.Accept();
  // The port in this second reply is a fixed number, not the peer's own; the test checks only that
  // the reply counts as success.
  c.SendAll(Reply(0, 40000));
  Pump(c, peer);
}

TEST_F(Sock5ComponentsTest, BindReportsTheProxyListenerAndAcceptsOnePeer) {
  FakeSocks proxy(ServeBind);
  auto listen = Make<IZTListenTCP>(CreateSock5Listen, IID_IZTListenTCP);
  ConnectRecorder sink;
  listen->SetProxyInfo(ProxySettings(proxy.Port()).Get());
  listen->Advise(&sink);
  ComPtr<IZTData> bag = Settings();
  bag->SetWord(u"wListenPort", 1234);  // has no effect
  ASSERT_EQ(listen->Open(bag.Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.listens.empty(); }));
  EXPECT_EQ(sink.listens, std::vector<std::string>{""});
  EXPECT_EQ(sink.listenAddress, "127.0.0.1");
  ASSERT_NE(sink.listenPort, 0);
  // A BIND has two stages. The first reply fills listens with the proxy's address; accepts and the
  // stream follow only with the second reply, once a peer has connected.
  EXPECT_TRUE(sink.accepts.empty());

  PlainSocket peer = PlainSocket::Connect(sink.listenPort);
  ASSERT_TRUE(RunUntil([&] { return !sink.accepts.empty(); }));
  ASSERT_EQ(sink.accepts, std::vector<std::string>{""});
  ASSERT_EQ(sink.streams.size(), 1u);
  TcpRecorder data;
  IZTTCP* tcp = sink.streams[0].Get();
  tcp->Advise(&data);
  peer.SendAll({'p', 'i', 'n', 'g'});
  ASSERT_TRUE(RunUntil([&] { return data.bytes.size() == 4; }));
  EXPECT_EQ(data.bytes, (Bytes{'p', 'i', 'n', 'g'}));
  BYTE pong[] = {'p', 'o', 'n', 'g'};
  UINT sent = 0;
  ASSERT_EQ(tcp->Send(4, pong, &sent), S_OK);
  EXPECT_EQ(peer.Read(4), (Bytes{'p', 'o', 'n', 'g'}));
  tcp->Close();
  tcp->Unadvise(&data);
  sink.streams.clear();
  listen.Reset();
  EXPECT_EQ(proxy.Join().request, (Bytes{5, 2, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Sock5ComponentsTest, BindWhoseSecondReplyNeverComesStaysPendingUntilClosed) {
  FakeSocks proxy([](const PlainSocket& c, Seen& seen) {
    if (!FakeSocks::Negotiate(c, seen) || !FakeSocks::ReadRequest(c, seen)) return;
    c.SendAll(Reply(0, 5555));
    c.Read(1);  // until the client goes
  });
  auto listen = Make<IZTListenTCP>(CreateSock5Listen, IID_IZTListenTCP);
  ConnectRecorder sink;
  listen->SetProxyInfo(ProxySettings(proxy.Port()).Get());
  listen->Advise(&sink);
  ASSERT_EQ(listen->Open(Settings().Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.listens.empty(); }));
  EXPECT_EQ(sink.listenPort, 5555);
  RunFor(100);
  EXPECT_TRUE(sink.accepts.empty());
  listen->Close();
  RunFor(20);
  // Closing a pending BIND on the client's side is silent, unlike the proxy hanging up, which the
  // next test expects as an error in accepts.
  EXPECT_TRUE(sink.accepts.empty());
  listen.Reset();
  proxy.Join();
}

TEST_F(Sock5ComponentsTest, BindFailuresReachTheSinks) {
  struct Case {
    const char* name;
    FakeSocks::Script script;
    // The exact reports expected at each stage. An empty text is a success, an empty list means
    // that the stage was never reported.
    std::vector<std::string> listens, accepts;
  } cases[] = {
      {"first reply refused",
       [](const PlainSocket& c, Seen& s) {
         if (FakeSocks::Negotiate(c, s) && FakeSocks::ReadRequest(c, s)) c.SendAll(Reply(1, 0));
         c.Read(1);
       },
       {"Error: CZTSock5ListenTCP OnSock5Bind(), can not bind Listen Socket to port"},
       {}},
      {"second reply refused",
       [](const PlainSocket& c, Seen& s) {
         if (!FakeSocks::Negotiate(c, s) || !FakeSocks::ReadRequest(c, s)) return;
         c.SendAll(Reply(0, 5555));
         // Sent right behind the first reply, so both may arrive in one read; the component has to
         // take them as two replies and report each to its own stage.
         c.SendAll(Reply(2, 0));
         c.Read(1);
       },
       {""},
       {"Error: CZTSock5ListenTCP OnSock5Accept()"}},
      {"proxy hangs up while waiting for the peer",
       [](const PlainSocket& c, Seen& s) {
         // Returning without a read drops the connection while the client still waits for the
         // second reply.
         if (FakeSocks::Negotiate(c, s) && FakeSocks::ReadRequest(c, s)) c.SendAll(Reply(0, 5555));
       },
       {""},
       {"Error: CZTSock5ListenTCP OnSock5Accept()"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeSocks proxy(k.script);
    auto listen = Make<IZTListenTCP>(CreateSock5Listen, IID_IZTListenTCP);
    ConnectRecorder sink;
    listen->SetProxyInfo(ProxySettings(proxy.Port()).Get());
    listen->Advise(&sink);
    ASSERT_EQ(listen->Open(Settings().Get()), S_OK);
    ASSERT_TRUE(RunUntil([&] { return sink.listens.size() == k.listens.size() && sink.accepts.size() == k.accepts.size(); }));
    // The wait above ends as soon as the counts match. This extra time lets a surplus report
    // arrive, which the comparisons of the whole lists would then catch.
    RunFor(30);
    EXPECT_EQ(sink.listens, k.listens);
    EXPECT_EQ(sink.accepts, k.accepts);
    EXPECT_TRUE(sink.streams.empty());
    listen.Reset();
    proxy.Join();
  }
}

// The proxy side of a UDP ASSOCIATE: a relay on 127.0.0.1 that strips the
// header of the client's datagrams and sends the payload on, and wraps
// what comes back with its sender's address. Ends when the client closes
// the control connection, or (hangUp) right after the reply.
struct RelayLog {
  std::vector<Bytes> fromClient;  // whole datagrams, header included
};

FakeSocks::Script ServeUdp(RelayLog& log, bool hangUp = false, std::uint8_t rep = 0) {
  // The log is captured by reference and filled while the script runs. It must outlive the proxy,
  // so the tests declare it first, and they read it only after Join.
  return [&log, hangUp, rep](const PlainSocket& c, Seen& seen) {
    if (!FakeSocks::Negotiate(c, seen) || !FakeSocks::ReadRequest(c, seen)) return;
    PlainSocket relay = PlainSocket::Udp();
    // The reply goes out in every mode: a nonzero rep refuses the association, while hangUp grants
    // it and then drops the control connection.
    c.SendAll(Reply(rep, relay.Port()));
    if (hangUp || rep) return;
    sockaddr_in client{};
    // Bounds the script's life even when the client never closes; the 50 ms poll below lets the
    // loop look at this limit regularly.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p[2] = {{c.fd(), POLLIN, 0}, {relay.fd(), POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      // The client closed (or sent something): keep what it sent before.
      const bool last = p[0].revents != 0;
      // Must hold the largest datagram a test sends, header included, because recvfrom cuts off
      // what doesn't fit and the log would show a wrong size.
      std::uint8_t buffer[9000];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(relay.fd(), buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      // Poll may have woken for the control connection alone, hence the read that doesn't block.
      // Once the client has closed, the loop goes on taking one datagram per pass and ends when
      // none is left.
      if (n < 0) {
        if (last) return;
        continue;
      }
      // The client names its own UDP port in the ASSOCIATE request. Everything here runs on
      // loopback, so the port alone tells the client's datagrams from a peer's answers.
      if (ntohs(from.sin_port) == seen.port) {
        client = from;
        log.fromClient.emplace_back(buffer, buffer + n);
        // The header is 2 reserved bytes, the fragment number, the address type, 4 address bytes
        // and 2 port bytes, 10 in all. Anything shorter or not IPv4 (type 1) is logged but not
        // relayed.
        if (n < 10 || buffer[3] != 1) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // Address and port are copied unchanged, as the header and sockaddr_in both hold them in
        // network byte order.
        std::memcpy(&to.sin_addr, buffer + 4, 4);
        std::memcpy(&to.sin_port, buffer + 8, 2);
        ::sendto(relay.fd(), buffer + 10, n - 10, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      } else if (client.sin_port) {
        // Reached only after the client has sent something; before that its address is unknown and
        // an answer is dropped.
        Bytes out{0, 0, 0, 1};
        out.insert(out.end(), reinterpret_cast<std::uint8_t*>(&from.sin_addr),
                   reinterpret_cast<std::uint8_t*>(&from.sin_addr) + 4);
        out.insert(out.end(), reinterpret_cast<std::uint8_t*>(&from.sin_port),
                   reinterpret_cast<std::uint8_t*>(&from.sin_port) + 2);
        out.insert(out.end(), buffer, buffer + n);
        ::sendto(relay.fd(), out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
      }
    }
  };
}

TEST_F(Sock5ComponentsTest, DatagramsGoThroughTheRelay) {
  RelayLog relay;
  FakeSocks proxy(ServeUdp(relay));
  auto udp = Make<IZTUDP>(CreateSock5Udp, IID_IZTUDP);
  UdpRecorder sink;
  udp->SetProxyInfo(ProxySettings(proxy.Port()).Get());
  udp->Advise(&sink);
  ASSERT_EQ(udp->Open(nullptr), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.opens.empty(); }));
  ASSERT_EQ(sink.opens, std::vector<std::string>{""});
  BOOL opened = FALSE;
  EXPECT_EQ(udp->IsOpened(&opened), S_OK);
  EXPECT_TRUE(opened);
  EXPECT_EQ(udp->IsOpened(nullptr), E_FAIL);
  BOOL header = FALSE;
  EXPECT_EQ(udp->SetRecvThreadMode(FALSE, nullptr, &header), S_OK);
  EXPECT_TRUE(header);
  ASSERT_EQ(udp->Open(nullptr), S_OK);  // already open: nothing
  RunFor(20);
  // The second Open returned S_OK but must not report another opening to the sink.
  EXPECT_EQ(sink.opens.size(), 1u);

  PlainSocket target = PlainSocket::Udp();
  BYTE payload[] = {'d', 'a', 't', 'a'};
  INT sent = -1;
  ASSERT_EQ(udp->SendTo(u"127.0.0.1", target.Port(), sizeof payload, payload, &sent), S_OK);
  EXPECT_EQ(sent, 4);
  ASSERT_TRUE(Readable(target.fd(), static_cast<int>(kWaitMs)));
  sockaddr_in from{};
  socklen_t len = sizeof from;
  std::uint8_t got[64];
  // The sender seen here is the relay, not the component, so the answer sent to it takes the way
  // back through the relay.
  const ssize_t n = ::recvfrom(target.fd(), got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &len);
  ASSERT_EQ(n, 4);  // the header is gone
  EXPECT_EQ(Bytes(got, got + n), Bytes(payload, payload + 4));

  ::sendto(target.fd(), "answer", 6, 0, reinterpret_cast<sockaddr*>(&from), len);
  ASSERT_TRUE(RunUntil([&] { return !sink.datagrams.empty(); }));
  EXPECT_EQ(sink.datagrams[0], (Bytes{'a', 'n', 's', 'w', 'e', 'r'}));
  // The sender comes from the datagram header: it is the target's port, although the datagram
  // itself arrived from the relay's.
  EXPECT_EQ(sink.senders[0], "127.0.0.1:" + std::to_string(target.Port()));

  // Too large with its header: not sent.
  std::vector<BYTE> big(sock5::kMaxDatagram - sock5::kIPv4HeaderSize + 1, 0x42);
  EXPECT_EQ(udp->SendTo(u"127.0.0.1", target.Port(), static_cast<UINT>(big.size()), big.data(), &sent), S_OK);
  // Too large a payload still gives S_OK, so a caller learns only from sent that nothing went out.
  // An empty payload or a null buffer, below, fails with E_INVALIDARG instead.
  EXPECT_EQ(sent, 0);
  // One byte less makes payload and header together exactly kMaxDatagram, the size checked in the
  // relay's log at the end.
  big.pop_back();
  EXPECT_EQ(udp->SendTo(u"127.0.0.1", target.Port(), static_cast<UINT>(big.size()), big.data(), &sent), S_OK);
  EXPECT_EQ(sent, static_cast<INT>(big.size()));
  EXPECT_EQ(udp->SendTo(u"127.0.0.1", 1, 0, payload, &sent), E_INVALIDARG);
  EXPECT_EQ(udp->SendTo(u"127.0.0.1", 1, 1, nullptr, &sent), E_INVALIDARG);

  // A fragment straight to the local port: delivered as nothing from nowhere.
  BSTR local = nullptr;
  WORD localPort = 0;
  ASSERT_EQ(udp->GetSockName(&local, &localPort), S_OK);
  SysFreeString(local);
  const std::uint8_t fragment[] = {0, 0, 1, 1, 127, 0, 0, 1, 0, 9, 'x', 'y'};
  sockaddr_in to = PlainSocket::Loopback(localPort);
  ::sendto(target.fd(), fragment, sizeof fragment, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ASSERT_TRUE(RunUntil([&] { return sink.datagrams.size() == 2; }));
  EXPECT_TRUE(sink.datagrams[1].empty());
  EXPECT_EQ(sink.senders[1], "0.0.0.0:0");

  // Closing ends the control connection, which lets the relay loop finish; only after Join is its
  // log complete.
  udp->Close();
  udp.Reset();
  proxy.Join();
  ASSERT_GE(relay.fromClient.size(), 2u);
  // The port goes high byte first: 40000 (0x9C40), for instance, would appear as 156, 64.
  Bytes expected{0, 0, 0, 1, 127, 0, 0, 1, static_cast<std::uint8_t>(target.Port() >> 8),
                 static_cast<std::uint8_t>(target.Port()), 'd', 'a', 't', 'a'};
  EXPECT_EQ(relay.fromClient[0], expected);
  // The second entry being the full-size datagram also shows that the oversized one before it
  // never reached the relay.
  EXPECT_EQ(relay.fromClient[1].size(), sock5::kMaxDatagram);
}

TEST_F(Sock5ComponentsTest, DatagramAssociationFailuresAndHangUp) {
  {
    RelayLog relay;
    FakeSocks proxy(ServeUdp(relay, false, 1));
    auto udp = Make<IZTUDP>(CreateSock5Udp, IID_IZTUDP);
    UdpRecorder sink;
    udp->SetProxyInfo(ProxySettings(proxy.Port()).Get());
    udp->Advise(&sink);
    udp->Open(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !sink.opens.empty(); }));
    EXPECT_EQ(sink.opens, std::vector<std::string>{"Connect Proxy Error\r\n"});
    // Starts as TRUE so that the check passes only if IsOpened really writes FALSE.
    BOOL opened = TRUE;
    udp->IsOpened(&opened);
    EXPECT_FALSE(opened);
    udp.Reset();
    proxy.Join();
  }
  {
    RelayLog relay;
    // The association is granted and then lost: the sink must see a successful open first and a
    // close afterwards.
    FakeSocks proxy(ServeUdp(relay, true));
    auto udp = Make<IZTUDP>(CreateSock5Udp, IID_IZTUDP);
    UdpRecorder sink;
    udp->SetProxyInfo(ProxySettings(proxy.Port()).Get());
    udp->Advise(&sink);
    udp->Open(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !sink.closes.empty(); }));
    EXPECT_EQ(sink.opens, std::vector<std::string>{""});
    // rfind with position 0 tests for a prefix; the rest of the text is left open and printed on
    // failure.
    EXPECT_EQ(sink.closes[0].rfind("Error: CZTSock5UDP::OnSock5Close() errcode is 1", 0), 0u) << sink.closes[0];
    BOOL opened = TRUE;
    udp->IsOpened(&opened);
    // A UDP association lives only as long as its control connection, so the hang-up alone must
    // end the opened state, without a call to Close.
    EXPECT_FALSE(opened);
    udp.Reset();
    proxy.Join();
  }
}

}  // namespace
}  // namespace nimbic::proxy::testing
