// CONNECT through a real SOCKS5 server (microsocks, started on 127.0.0.1 for
// each test and stopped again), with and without an account. Skipped when
// the server is not installed.
#include <memory>
#include <string>
#include <vector>

#include <nimbic/platform/ids.h>

#include "proxy/sock5_components.h"
#include "proxy/sock5_fake_server.h"
#include "support/daemon_process.h"

namespace nimbic::proxy::testing {
namespace {

using net::testing::ConnectRecorder;
using net::testing::RunUntil;
using net::testing::SetHost;
using net::testing::Settings;
using net::testing::TcpRecorder;
using nimbic::testing::DaemonProcess;
using nimbic::testing::FreePort;
using nimbic::testing::ScratchDir;

// Starts a SOCKS5 daemon, points the connect object at it and checks what reaches the test's
// sinks. The first test makes one connection per account setting and sends a byte pattern through
// the tunnel to EchoServer and back; the second gives a wrong password and expects an error text.
// In both, Connect only starts the attempt: the outcome reaches ConnectRecorder while RunUntil
// runs, so the sink is attached before Connect is called.
constexpr char kServer[] = "/usr/bin/microsocks";

// microsocks on 127.0.0.1, with an account when user is given.
class Microsocks {
 public:
  Microsocks(const char* user, const char* password) : port_(FreePort()) {
    std::vector<std::string> args = {"-i", "127.0.0.1", "-p", std::to_string(port_)};
    if (user) args.insert(args.end(), {"-u", user, "-P", password});
    daemon_ = std::make_unique<DaemonProcess>(kServer, args, port_, dir_.path());
  }
  bool Up() const { return daemon_->up(); }
  std::uint16_t Port() const { return port_; }

 private:
  // Declared before the daemon, so the directory exists when the constructor body passes its path
  // on. Members are destroyed in reverse order, so the daemon object is gone before the directory.
  ScratchDir dir_;
  std::uint16_t port_;
  std::unique_ptr<DaemonProcess> daemon_;
};

class Sock5MicrosocksTest : public net::testing::SocketTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from here, so the base class is not set up and the test body does not
    // run.
    if (::access(kServer, X_OK) != 0) GTEST_SKIP() << kServer << " is not installed";
    SocketTest::SetUp();
  }
};

TEST_F(Sock5MicrosocksTest, ConnectCarriesBytesBothWays) {
  struct Case {
    const char* user;
    const char* password;
  } cases[] = {{nullptr, nullptr}, {"alice", "s3cret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user ? "with an account" : "without an account");
    EchoServer echo;
    Microsocks server(c.user, c.password);
    ASSERT_TRUE(server.Up());
    auto connect = ComPtr<IZTConnectTCP>();
    ASSERT_EQ(CreateSock5Connect(nullptr, IID_IZTConnectTCP, reinterpret_cast<void**>(&connect)), S_OK);
    ComPtr<IZTData> proxy = Settings();
    proxy->SetByte(u"cProxy_Type", 1);
    proxy->SetStr(u"strProxy_Addr", u"127.0.0.1");
    proxy->SetWord(u"wProxy_Port", server.Port());
    if (c.user) {
      // The table's account repeated as wide text. The daemon is started with the table's copy, so
      // the two must be changed together.
      proxy->SetStr(u"strProxy_UserName", u"alice");
      proxy->SetStr(u"strProxy_Password", u"s3cret");
    }
    connect->SetProxyInfo(proxy.Get());
    ConnectRecorder sink;
    connect->Advise(&sink);
    ComPtr<IZTData> bag = Settings();
    SetHost(bag.Get(), u"bufIP", u"127.0.0.1");
    bag->SetWord(u"wPort", echo.Port());
    ASSERT_EQ(connect->Connect(bag.Get()), S_OK);
    ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
    ASSERT_EQ(sink.errors, std::vector<std::string>{""});

    TcpRecorder data;
    IZTTCP* tcp = sink.streams[0].Get();
    tcp->Advise(&data);
    std::vector<BYTE> bytes(3000);
    // Values wrap at 256: index 36 gives 252, index 37 gives 259 - 256 = 3. The pattern repeats
    // only after 256 bytes, so a smaller shift shows up in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7);
    UINT sent = 0;
    ASSERT_EQ(tcp->Send(static_cast<UINT>(bytes.size()), bytes.data(), &sent), S_OK);
    EXPECT_EQ(sent, bytes.size());
    ASSERT_TRUE(RunUntil([&] { return data.bytes.size() >= bytes.size(); }));
    EXPECT_EQ(data.bytes, bytes);
    tcp->Close();
    tcp->Unadvise(&data);
    // connect is declared before sink and would outlive it, so the test's references are dropped
    // by hand while the sinks still exist.
    sink.streams.clear();
    connect.Reset();
  }
}

TEST_F(Sock5MicrosocksTest, WrongPasswordFailsTheConnect) {
  Microsocks server("alice", "s3cret");
  ASSERT_TRUE(server.Up());
  ComPtr<IZTConnectTCP> connect;
  ASSERT_EQ(CreateSock5Connect(nullptr, IID_IZTConnectTCP, reinterpret_cast<void**>(&connect)), S_OK);
  ComPtr<IZTData> proxy = Settings();
  proxy->SetByte(u"cProxy_Type", 1);
  proxy->SetStr(u"strProxy_Addr", u"127.0.0.1");
  proxy->SetWord(u"wProxy_Port", server.Port());
  proxy->SetStr(u"strProxy_UserName", u"alice");
  proxy->SetStr(u"strProxy_Password", u"wrong");
  connect->SetProxyInfo(proxy.Get());
  ConnectRecorder sink;
  connect->Advise(&sink);
  ComPtr<IZTData> bag = Settings();
  SetHost(bag.Get(), u"bufIP", u"127.0.0.1");
  // Nothing has to listen on this port: the account is refused before any request for the target
  // is made.
  bag->SetWord(u"wPort", 9);
  ASSERT_EQ(connect->Connect(bag.Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
  EXPECT_EQ(sink.errors, std::vector<std::string>{"Error: CKelpSocks5ConnectTcp::Connect()"});
  connect.Reset();
}

}  // namespace
}  // namespace nimbic::proxy::testing
