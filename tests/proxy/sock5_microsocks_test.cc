// CONNECT through a real SOCKS5 server (microsocks, started on 127.0.0.1 for
// each test and stopped again), with and without an account. Skipped when
// the server is not installed.
#include <signal.h>
#include <sys/wait.h>

#include <nimbic/platform/ids.h>

#include "proxy/sock5_components.h"
#include "proxy/sock5_fake_server.h"

namespace nimbic::proxy::testing {
namespace {

using net::testing::ConnectRecorder;
using net::testing::RunUntil;
using net::testing::SetHost;
using net::testing::Settings;
using net::testing::TcpRecorder;

constexpr char kServer[] = "/usr/bin/microsocks";

class Microsocks {
 public:
  Microsocks(const char* user, const char* password) {
    {
      PlainSocket probe = PlainSocket::Listener();
      port_ = probe.Port();
    }
    const std::string port = std::to_string(port_);
    std::vector<const char*> argv = {kServer, "-i", "127.0.0.1", "-p", port.c_str()};
    if (user) argv.insert(argv.end(), {"-u", user, "-P", password});
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(kServer, const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    // Up once it takes connections.
    for (int i = 0; i < 200 && !up_; ++i) {
      PlainSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in a = PlainSocket::Loopback(port_);
      up_ = ::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (!up_) ::usleep(10000);
    }
  }
  ~Microsocks() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  bool Up() const { return up_; }
  std::uint16_t Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  bool up_ = false;
};

class Sock5MicrosocksTest : public net::testing::SocketTest {
 protected:
  void SetUp() override {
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
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7);
    UINT sent = 0;
    ASSERT_EQ(tcp->Send(static_cast<UINT>(bytes.size()), bytes.data(), &sent), S_OK);
    EXPECT_EQ(sent, bytes.size());
    ASSERT_TRUE(RunUntil([&] { return data.bytes.size() >= bytes.size(); }));
    EXPECT_EQ(data.bytes, bytes);
    tcp->Close();
    tcp->Unadvise(&data);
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
  bag->SetWord(u"wPort", 9);
  ASSERT_EQ(connect->Connect(bag.Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
  EXPECT_EQ(sink.errors, std::vector<std::string>{"Error: CKelpSocks5ConnectTcp::Connect()"});
  connect.Reset();
}

}  // namespace
}  // namespace nimbic::proxy::testing
