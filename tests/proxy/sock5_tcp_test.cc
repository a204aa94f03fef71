// The control connection's handshake against a scripted proxy: the bytes
// it sends, its progress texts, and how each refused or broken reply ends
// the attempt.
#include "proxy/sock5_tcp.h"

#include <algorithm>

#include "proxy/sock5_fake_server.h"

namespace nimbic::proxy::testing {
namespace {

using net::testing::RunFor;
using net::testing::RunUntil;

// Drives a CSock5TCP engine against scripted proxies and compares its events, state and sent bytes
// with the expected ones. Events land in an EngineLog, while the proxy's script runs on the
// FakeSocks thread and fills Seen. A test creates the engine, attaches the log, aims the engine
// with Prepare and then starts a connect, bind or UDP request. Where a script ends by waiting for
// the client, the engine is closed before Join, because Join waits for the script. Seen is read
// only through Join, when the script's thread has finished writing it.
struct EngineLog {
  explicit EngineLog(CSock5TCP& e) {
    e.evtOnSock5Status.AddHandler(this, &EngineLog::OnStatus);
    e.evtOnSock5Connect.AddHandler(this, &EngineLog::OnConnect);
    e.evtOnSock5Bind.AddHandler(this, &EngineLog::OnBind);
    e.evtOnSock5Accept.AddHandler(this, &EngineLog::OnAccept);
    e.evtOnSock5Udp.AddHandler(this, &EngineLog::OnUdp);
    e.evtOnSock5Close.AddHandler(this, &EngineLog::OnClose);
  }
  // The tests declare the log after the engine, so the log goes first, while the engine still has
  // handlers that point to it. Invalidating the token marks the log as gone.
  ~EngineLog() { token.Invalidate(); }
  const net::LivenessToken& Liveness() const { return token; }
  void OnStatus(const char* t) { statuses.emplace_back(t); }
  void OnConnect(int ok) { connects.push_back(ok); }
  void OnBind(int ok) { binds.push_back(ok); }
  void OnAccept(int ok) { accepts.push_back(ok); }
  void OnUdp(int ok, LPCWSTR relay, UINT port) {
    udps.push_back(ok);
    relayText = net::testing::TcpRecorder::Text(relay);
    relayPort = port;
  }
  void OnClose(int e) { closes.push_back(e); }
  // Matches a whole text, not a part of it, and ignores its position and how often it came.
  bool Saw(const std::string& text) const {
    return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
  }

  net::LivenessToken token;
  std::vector<std::string> statuses;
  // One entry per event, so a comparison with a one-element list checks the result and also that
  // it was reported once.
  std::vector<int> connects, binds, accepts, udps, closes;
  std::string relayText;
  UINT relayPort = 0;
};

class Sock5TcpTest : public net::testing::SocketTest {
 protected:
  // An engine aimed at the proxy on port.
  void Prepare(CSock5TCP& e, std::uint16_t port, std::string user = "", std::string password = "") {
    ASSERT_TRUE(e.Create(0, SOCK_STREAM, FD_ALL_EVENTS, nullptr));
    Sock5Proxy p;
    p.host = "127.0.0.1";
    p.port = port;
    p.user = std::move(user);
    p.password = std::move(password);
    // An address reserved for documentation. The scripted proxy never connects to it; it only has
    // to turn up in the request bytes.
    p.target_host = "192.0.2.7";
    p.target_port = 80;
    e.SetProxy(p);
  }
};

TEST_F(Sock5TcpTest, ConnectWithoutAccountSendsTheRequestAndReportsTheBoundAddress) {
  FakeSocks proxy([](const PlainSocket& c, Seen& seen) {
    if (!FakeSocks::Negotiate(c, seen) || !FakeSocks::ReadRequest(c, seen)) return;
    c.SendAll(Reply(0, 4321));
    // Without this read the script would return and its client socket would close, so the engine
    // could see a close while the test is still checking the tunnel.
    c.Read(1);  // until the client goes
  });
  CSock5TCP engine;
  EngineLog log(engine);
  Prepare(engine, proxy.Port());
  engine.StartConnect();
  ASSERT_TRUE(RunUntil([&] { return !log.connects.empty(); }));
  EXPECT_EQ(log.connects, std::vector<int>{1});
  EXPECT_EQ(engine.State(), CSock5TCP::kDone);
  EXPECT_EQ(engine.BoundAddress(), "127.0.0.1");
  EXPECT_EQ(engine.BoundPort(), 4321u);
  EXPECT_NE(engine.LocalPort(), 0u);
  // Ends the script's last read; otherwise Join would block until that read gives up.
  engine.Close();
  const Seen& seen = proxy.Join();
  EXPECT_EQ(seen.greeting, (Bytes{5, 1, 0}));
  EXPECT_TRUE(seen.account.empty());
  EXPECT_EQ(seen.request, (Bytes{5, 1, 0, 1, 0xC0, 0, 2, 7, 0, 0x50}));
  const std::vector<std::string> expected = {
      "construct tcp connection to sock5 server success, send AuthMethodNego...",
      "send AuthMethodNego success, waiting reply...",
      "AuthMethodNego reply success...",
      "send request cmd...",
      "request cmd sended, wait reply...",
      "handle request cmd reply...",
      "handle request cmd reply success!",
  };
  std::vector<std::string> after = log.statuses;
  // The waiting text may or may not come first, so it is dropped before the exact comparison of
  // the rest.
  if (!after.empty() && after.front() == "connecting please wait...") after.erase(after.begin());
  EXPECT_EQ(after, expected);
}

TEST_F(Sock5TcpTest, AccountIsSentWithTheUserPasswordMethod) {
  FakeSocks proxy([](const PlainSocket& c, Seen& seen) {
    if (!FakeSocks::Negotiate(c, seen) || !FakeSocks::ReadRequest(c, seen)) return;
    c.SendAll(Reply(0, 1));
    c.Read(1);
  });
  CSock5TCP engine;
  EngineLog log(engine);
  Prepare(engine, proxy.Port(), "alice", "s3cret");
  engine.StartConnect();
  ASSERT_TRUE(RunUntil([&] { return !log.connects.empty(); }));
  EXPECT_EQ(log.connects, std::vector<int>{1});
  EXPECT_TRUE(log.Saw("send SubNego, ..."));
  engine.Close();
  const Seen& seen = proxy.Join();
  EXPECT_EQ(seen.greeting, (Bytes{5, 1, 2}));
  // Version 1, then each field behind its one-byte length: 5 for the name, 6 for the password.
  // Negotiate puts the message together again from four reads guided by these lengths.
  EXPECT_EQ(seen.account, (Bytes{1, 5, 'a', 'l', 'i', 'c', 'e', 6, 's', '3', 'c', 'r', 'e', 't'}));
}

TEST_F(Sock5TcpTest, TooLongAccountIsRefusedBeforeConnecting) {
  CSock5TCP engine;
  EngineLog log(engine);
  PlainSocket listener = PlainSocket::Listener();
  // The account message has one length byte per field, so 255 is the most it can state. Each pair
  // puts just one field at 256, so both limits are tested separately.
  for (auto [user, password] : {std::pair{std::string(256, 'u'), std::string("p")},
                                std::pair{std::string("u"), std::string(256, 'p')}}) {
    log.connects.clear();
    Prepare(engine, listener.Port(), user, password);
    engine.StartConnect();
    // Checked without RunUntil: the failure has to be reported from inside StartConnect.
    EXPECT_EQ(log.connects, std::vector<int>{0});  // at once
    EXPECT_EQ(engine.State(), CSock5TCP::kFailed);
    engine.Close();
  }
  // Gives a connection that was started by mistake time to reach the listener before it is polled
  // without waiting.
  RunFor(50);
  EXPECT_FALSE(Readable(listener.fd(), 0));  // nobody ever connected
}

// One way for a proxy to spoil the handshake. The status must be the engine's full text, since Saw
// compares whole strings.
struct Broken {
  const char* name;
  std::function<void(const PlainSocket&, Seen&)> script;
  const char* status;  // among the texts
};

TEST_F(Sock5TcpTest, BrokenHandshakesFailTheConnect) {
  const Broken cases[] = {
      {"method refused",
       [](const PlainSocket& c, Seen&) {
         // Reads the greeting directly, because Negotiate would answer with the method the client
         // offered. The reply 0xFF means that no offered method is acceptable.
         c.Read(3);
         c.SendAll({5, 0xFF});
         c.Read(1);
       },
       "AuthMethodNego reply fail!"},
      {"other version",
       [](const PlainSocket& c, Seen&) {
         c.Read(3);
         c.SendAll({4, 0});
         c.Read(1);
       },
       "AuthMethodNego reply fail!"},
      {"closed after the greeting",
       [](const PlainSocket& c, Seen&) { c.Read(3); },
       "sock5 server closed the connection"},
      {"request refused",
       [](const PlainSocket& c, Seen& s) {
         if (FakeSocks::Negotiate(c, s) && FakeSocks::ReadRequest(c, s)) c.SendAll(Reply(5, 0));
         c.Read(1);
       },
       "ExtractRequestReply fail! REP!=0x00"},
      {"name in the reply",
       [](const PlainSocket& c, Seen& s) {
         // Only the type byte changes; Reply still sends ten bytes in IPv4 layout. The engine has
         // to fail on the type itself, as no further bytes follow.
         if (FakeSocks::Negotiate(c, s) && FakeSocks::ReadRequest(c, s)) c.SendAll(Reply(0, 0, 3));
         c.Read(1);
       },
       "ExtractRequestReply fail! ATYP!=0x00"},
      {"IPv6 in the reply",
       [](const PlainSocket& c, Seen& s) {
         if (FakeSocks::Negotiate(c, s) && FakeSocks::ReadRequest(c, s)) c.SendAll(Reply(0, 0, 4));
         c.Read(1);
       },
       "ExtractRequestReply fail! ATYP!=0x00"},
      {"bad version in the reply",
       [](const PlainSocket& c, Seen& s) {
         if (!FakeSocks::Negotiate(c, s) || !FakeSocks::ReadRequest(c, s)) return;
         Bytes r = Reply(0, 0);
         r[0] = 4;
         c.SendAll(r);
         c.Read(1);
       },
       "ExtractRequestReply fail! VER!=0x05)"},
      {"reserved byte set",
       [](const PlainSocket& c, Seen& s) {
         if (!FakeSocks::Negotiate(c, s) || !FakeSocks::ReadRequest(c, s)) return;
         Bytes r = Reply(0, 0);
         r[2] = 1;
         c.SendAll(r);
         c.Read(1);
       },
       "ExtractRequestReply fail! RSV!=0x00"},
      {"truncated reply, then closed",
       [](const PlainSocket& c, Seen& s) {
         // Five of the ten bytes (4 header, 4 address, 2 port). The script then returns without a
         // last read, so the close is what tells the engine that the rest will not come.
         if (FakeSocks::Negotiate(c, s) && FakeSocks::ReadRequest(c, s)) c.SendAll({5, 0, 0, 1, 127});
       },
       "ExtractRequestReply fail! (buf_len<1+1+1+1+4+2)"},
      {"closed before the reply",
       [](const PlainSocket& c, Seen& s) {
         if (FakeSocks::Negotiate(c, s)) FakeSocks::ReadRequest(c, s);
       },
       "sock5 server closed the connection"},
  };
  for (const Broken& b : cases) {
    SCOPED_TRACE(b.name);
    FakeSocks proxy(b.script);
    CSock5TCP engine;
    EngineLog log(engine);
    Prepare(engine, proxy.Port());
    engine.StartConnect();
    ASSERT_TRUE(RunUntil([&] { return !log.connects.empty(); }));
    // Lets a late second report arrive, for instance from the proxy's close, so that the
    // comparison with a single 0 would catch it.
    RunFor(20);
    EXPECT_EQ(log.connects, std::vector<int>{0});
    EXPECT_EQ(engine.State(), CSock5TCP::kFailed);
    EXPECT_TRUE(log.Saw(b.status));
    engine.Close();
  }
}

TEST_F(Sock5TcpTest, RefusedAccountFailsTheConnect) {
  FakeSocks proxy([](const PlainSocket& c, Seen& seen) {
    // Status 1 refuses the account, so Negotiate returns false. The result is not needed, as the
    // script sends nothing more and only waits for the client to go.
    FakeSocks::Negotiate(c, seen, 1);
    c.Read(1);
  });
  CSock5TCP engine;
  EngineLog log(engine);
  Prepare(engine, proxy.Port(), "alice", "wrong");
  engine.StartConnect();
  ASSERT_TRUE(RunUntil([&] { return !log.connects.empty(); }));
  EXPECT_EQ(log.connects, std::vector<int>{0});
  EXPECT_FALSE(log.Saw("send request cmd..."));
  engine.Close();
}

TEST_F(Sock5TcpTest, ProxyThatIsNotListeningFailsTheConnection) {
  std::uint16_t port = 0;
  {
    // The listener lives only in this block. It supplies a port number that was just in use and
    // has no listener once the block ends.
    PlainSocket gone = PlainSocket::Listener();
    port = gone.Port();
  }
  CSock5TCP engine;
  EngineLog log(engine);
  Prepare(engine, port);
  engine.StartConnect();
  ASSERT_TRUE(RunUntil([&] { return !log.connects.empty(); }));
  EXPECT_EQ(log.connects, std::vector<int>{0});
  EXPECT_TRUE(log.Saw("construct tcp connection to sock5 server fail!"));
  engine.Close();
}

TEST_F(Sock5TcpTest, BindReportsBothRepliesAndThenTheClose) {
  FakeSocks proxy([](const PlainSocket& c, Seen& seen) {
    if (!FakeSocks::Negotiate(c, seen) || !FakeSocks::ReadRequest(c, seen)) return;
    // The replies are sent back to back, so TCP may deliver both in one read; the engine must
    // still report them as a bind and then an accept.
    c.SendAll(Reply(0, 5000));
    c.SendAll(Reply(0, 6000));
    // The close comes after the tunnel is up.
  });
  CSock5TCP engine;
  EngineLog log(engine);
  Prepare(engine, proxy.Port());
  std::uint32_t bind = 0;
  sock5::ParseDotted("10.0.0.1", &bind);
  engine.SetBindAddress(bind);
  engine.StartBind();
  // The close is the last event, so both replies have been handled when the checks below run.
  ASSERT_TRUE(RunUntil([&] { return !log.closes.empty(); }));
  EXPECT_EQ(log.binds, std::vector<int>{1});
  EXPECT_EQ(log.accepts, std::vector<int>{1});
  // The second reply's port has replaced the 5000 of the first.
  EXPECT_EQ(engine.BoundPort(), 6000u);
  EXPECT_TRUE(engine.IsValid());  // a close after the handshake does not close the socket
  engine.Close();
  // Command 2 (bind) carries the address given to SetBindAddress and port 0, not the target set by
  // Prepare.
  EXPECT_EQ(proxy.Join().request, (Bytes{5, 2, 0, 1, 10, 0, 0, 1, 0, 0}));
}

TEST_F(Sock5TcpTest, UdpAssociateGivesTheRelay) {
  FakeSocks proxy([](const PlainSocket& c, Seen& seen) {
    if (!FakeSocks::Negotiate(c, seen) || !FakeSocks::ReadRequest(c, seen)) return;
    Bytes r = Reply(0, 7000);
    r[4] = r[5] = r[6] = r[7] = 0;  // the any-address: the proxy's own host
    c.SendAll(r);
    c.Read(1);
  });
  CSock5TCP engine;
  EngineLog log(engine);
  Prepare(engine, proxy.Port());
  // Starts from a copy of what Prepare set, so the proxy's host and port stay and only the target
  // changes.
  Sock5Proxy p = engine.Proxy();
  p.target_host = "0.0.0.0";
  // Two different bytes, so a swapped byte order would show up in the request as 34 12 instead of
  // 12 34.
  p.target_port = 0x1234;
  engine.SetProxy(p);
  engine.StartUdpAssociate();
  ASSERT_TRUE(RunUntil([&] { return !log.udps.empty(); }));
  EXPECT_EQ(log.udps, std::vector<int>{1});
  EXPECT_EQ(log.relayText, "127.0.0.1");
  EXPECT_EQ(log.relayPort, 7000u);
  engine.Close();
  EXPECT_EQ(proxy.Join().request, (Bytes{5, 3, 0, 1, 0, 0, 0, 0, 0x12, 0x34}));
}

}  // namespace
}  // namespace nimbic::proxy::testing
