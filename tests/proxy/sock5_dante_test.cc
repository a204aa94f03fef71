// The SOCKS5 components through a real SOCKS5 server (danted, started on
// 127.0.0.1 for each test and stopped again): CONNECT without and with an
// account, BIND and UDP ASSOCIATE, each to a plain peer on 127.0.0.1. The
// server checks accounts against the system's, so the account tests add a
// throw-away user and remove it again. Skipped when the server is not
// installed or the test does not run as root.
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <nimbic/net/network.h>
#include <nimbic/platform/ids.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "proxy/echo_target.h"
#include "proxy/sock5_fake_server.h"
#include "support/daemon_process.h"

namespace nimbic::proxy::testing {
namespace {

using net::testing::ConnectRecorder;
using net::testing::RunFor;
using net::testing::RunUntil;
using net::testing::SetHost;
using net::testing::Settings;
using net::testing::TcpRecorder;
using net::testing::UdpRecorder;
using nimbic::testing::DaemonProcess;
using nimbic::testing::FreePort;
using nimbic::testing::ScratchDir;

constexpr char kServer[] = "/usr/sbin/danted";

// The parent in /proc/PID/stat (0 when the process is gone).
pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}
// Every process whose parent is the given one, zombies included.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid > 0 && ParentOf(pid) == parent) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

// The server on a free port, with a configuration for the given method
// ("none" or "username") that allows every command from 127.0.0.1.
class Dante {
 public:
  explicit Dante(const char* method) : port_(FreePort()) {
    // The server's helpers outlive it by a moment; they come to this
    // process to be reaped rather than to the machine's first process.
    ::prctl(PR_GET_CHILD_SUBREAPER, &wasSubreaper_);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string conf = "logoutput: stderr\n";
    conf += "internal: 127.0.0.1 port = " + std::to_string(port_) + "\n";
    conf += "external: 127.0.0.1\n";
    conf += "clientmethod: none\n";
    conf += std::string("socksmethod: ") + method + "\n";
    conf += "user.privileged: root\n";
    conf += "user.unprivileged: nobody\n";
    conf += "client pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n}\n";
    conf += "socks pass {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  command: bind connect udpassociate\n}\n";
    conf += "socks pass {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  command: bindreply udpreply\n}\n";
    const std::string file = dir_.Write("danted.conf", conf);
    pidFile_ = (dir_.path() / "danted.pid").string();
    daemon_.emplace(kServer, std::vector<std::string>{"-f", file, "-p", pidFile_}, port_, dir_.path());
  }
  ~Dante() { Stop(); }

  bool up() const { return daemon_->up(); }
  std::uint16_t port() const { return port_; }
  // The server's output so far, for failure messages.
  std::string Output() const {
    std::ifstream in(dir_.path() / "daemon.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Stops the server, then waits (bounded) for its helpers and reaps
  // them; true when none is left. The test starts no other children.
  bool Stop() {
    if (!daemon_) return stopped_;
    daemon_.reset();
    stopped_ = ReapAll();
    ::prctl(PR_SET_CHILD_SUBREAPER, wasSubreaper_);
    return stopped_;
  }

 private:
  static bool ReapAll() {
    for (int i = 0; i < 250; ++i) {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (ChildrenOf(::getpid()).empty()) return true;
      ::usleep(20000);
    }
    for (pid_t p : ChildrenOf(::getpid())) ::kill(p, SIGKILL);
    for (int i = 0; i < 100 && ::waitpid(-1, nullptr, WNOHANG) >= 0; ++i) ::usleep(10000);
    return false;
  }

  ScratchDir dir_;
  std::uint16_t port_;
  std::string pidFile_;
  std::optional<DaemonProcess> daemon_;
  bool stopped_ = false;
  int wasSubreaper_ = 0;
};

int Run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A system account without home or shell, removed again when the object goes.
class SystemUser {
 public:
  SystemUser(std::string name, const std::string& password) : name_(std::move(name)) {
    Run("userdel " + name_);  // a leftover of an interrupted run
    if (Run("useradd -M -N -s /usr/sbin/nologin " + name_) != 0) return;
    added_ = true;
    FILE* p = ::popen("chpasswd >/dev/null 2>&1", "w");
    if (!p) return;
    std::fprintf(p, "%s:%s\n", name_.c_str(), password.c_str());
    ok_ = ::pclose(p) == 0;
  }
  ~SystemUser() {
    if (added_) Run("userdel " + name_);
  }
  SystemUser(const SystemUser&) = delete;
  SystemUser& operator=(const SystemUser&) = delete;
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool added_ = false;
  bool ok_ = false;
};

ComPtr<IZTData> ProxySettings(std::uint16_t port, const std::u16string& user = u"",
                              const std::u16string& password = u"") {
  ComPtr<IZTData> bag = Settings();
  bag->SetByte(u"cProxy_Type", 1);
  bag->SetStr(u"strProxy_Addr", u"127.0.0.1");
  bag->SetWord(u"wProxy_Port", port);
  bag->SetStr(u"strProxy_UserName", user.c_str());
  bag->SetStr(u"strProxy_Password", password.c_str());
  return bag;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class Sock5DanteTest : public net::testing::SocketTest {
 protected:
  void SetUp() override {
    if (!DaemonProcess::Installed(kServer)) GTEST_SKIP() << kServer << " is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "the server needs root";
    SocketTest::SetUp();
  }

  // Connects through the proxy to the echo peer; on success carries a
  // few kilobytes there and back. Returns what OnConnect got.
  std::string ConnectThrough(IZTData* proxy) {
    ComPtr<IZTConnectTCP> connect;
    EXPECT_EQ(Util::Network::CreateConnectTCP(proxy, 0, &connect), 1);
    if (!connect) return "(no component)";
    ConnectRecorder sink;
    connect->Advise(&sink);
    ComPtr<IZTData> bag = Settings();
    SetHost(bag.Get(), u"bufIP", u"127.0.0.1");
    bag->SetWord(u"wPort", echo_.port());
    EXPECT_EQ(connect->Connect(bag.Get()), S_OK);
    EXPECT_TRUE(RunUntil([&] { return !sink.errors.empty(); }, 8000));
    const std::string result = sink.errors.empty() ? "(no answer)" : sink.errors[0];
    if (!sink.streams.empty()) {
      TcpRecorder data;
      IZTTCP* tcp = sink.streams[0].Get();
      tcp->Advise(&data);
      std::vector<BYTE> bytes(3000);
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7);
      UINT sent = 0;
      EXPECT_EQ(tcp->Send(static_cast<UINT>(bytes.size()), bytes.data(), &sent), S_OK);
      EXPECT_EQ(sent, bytes.size());
      EXPECT_TRUE(RunUntil([&] { return data.bytes.size() >= bytes.size(); }));
      EXPECT_EQ(data.bytes, bytes);
      tcp->Close();
      tcp->Unadvise(&data);
      sink.streams.clear();
    }
    connect->Unadvise(&sink);
    return result;
  }

  EchoTarget echo_;
};

TEST_F(Sock5DanteTest, ConnectWithoutAccountCarriesBytesBothWays) {
  Dante server("none");
  ASSERT_TRUE(server.up()) << server.Output();
  EXPECT_EQ(ConnectThrough(ProxySettings(server.port()).Get()), "");
  // A second tunnel on the same server.
  EXPECT_EQ(ConnectThrough(ProxySettings(server.port()).Get()), "");
  EXPECT_TRUE(server.Stop());
}

TEST_F(Sock5DanteTest, ConnectWithAccount) {
  const std::string name = "nimbic" + std::to_string(::getpid() % 100000);
  const std::string password = "Dt-" + std::to_string(::getpid()) + "-pw";
  SystemUser user(name, password);
  ASSERT_TRUE(user.ok()) << "could not add the user " << name;
  Dante server("username");
  ASSERT_TRUE(server.up()) << server.Output();
  struct Case {
    const char* name;
    std::u16string user, password;
    std::string result;
  } cases[] = {
      {"right password", Wide(name), Wide(password), ""},
      {"wrong password", Wide(name), Wide(password + "x"), "Error: CKelpSocks5ConnectTcp::Connect()"},
      {"no account", u"", u"", "Error: CKelpSocks5ConnectTcp::Connect()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConnectThrough(ProxySettings(server.port(), c.user, c.password).Get()), c.result);
  }
  EXPECT_TRUE(server.Stop());
}

TEST_F(Sock5DanteTest, BindReportsTheListenerAndAcceptsAPeer) {
  Dante server("none");
  ASSERT_TRUE(server.up()) << server.Output();
  ComPtr<IZTData> proxy = ProxySettings(server.port());
  ComPtr<IZTListenTCP> listen;
  ASSERT_EQ(Util::Network::CreateListenTCP(proxy.Get(), 0, &listen), 1);
  ConnectRecorder sink;
  listen->Advise(&sink);
  ASSERT_EQ(listen->Open(Settings().Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.listens.empty(); })) << server.Output();
  ASSERT_EQ(sink.listens, std::vector<std::string>{""}) << server.Output();
  EXPECT_EQ(sink.listenAddress, "127.0.0.1");
  ASSERT_NE(sink.listenPort, 0);
  ASSERT_NE(sink.listenPort, server.port());
  RunFor(50);
  EXPECT_TRUE(sink.accepts.empty());

  PlainSocket peer = PlainSocket::Connect(sink.listenPort);
  ASSERT_TRUE(RunUntil([&] { return !sink.accepts.empty(); })) << server.Output();
  ASSERT_EQ(sink.accepts, std::vector<std::string>{""}) << server.Output();
  ASSERT_EQ(sink.streams.size(), 1u);
  TcpRecorder data;
  IZTTCP* tcp = sink.streams[0].Get();
  tcp->Advise(&data);
  peer.SendAll({'p', 'i', 'n', 'g'});
  ASSERT_TRUE(RunUntil([&] { return data.bytes.size() >= 4; }));
  EXPECT_EQ(data.bytes, (Bytes{'p', 'i', 'n', 'g'}));
  std::vector<BYTE> back(5000);
  for (std::size_t i = 0; i < back.size(); ++i) back[i] = static_cast<BYTE>(i * 13);
  UINT sent = 0;
  ASSERT_EQ(tcp->Send(static_cast<UINT>(back.size()), back.data(), &sent), S_OK);
  // The loop runs for the stream's sending while the plain peer reads.
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 500 && got.size() < back.size(); ++i) {
    RunFor(10);
    while (got.size() < back.size() && Readable(peer.fd(), 0)) {
      std::uint8_t buffer[8192];
      const ssize_t k = ::recv(peer.fd(), buffer, sizeof buffer, 0);
      if (k <= 0) break;
      got.insert(got.end(), buffer, buffer + k);
    }
  }
  EXPECT_EQ(got, back);
  tcp->Close();
  tcp->Unadvise(&data);
  sink.streams.clear();
  listen->Close();
  listen->Unadvise(&sink);
  listen.Reset();
  peer.Reset();
  EXPECT_TRUE(server.Stop());
}

TEST_F(Sock5DanteTest, DatagramsGoThroughTheRelay) {
  Dante server("none");
  ASSERT_TRUE(server.up()) << server.Output();
  ComPtr<IZTData> proxy = ProxySettings(server.port());
  ComPtr<IZTUDP> udp;
  ASSERT_EQ(Util::Network::CreateUDP(proxy.Get(), 0, &udp), 1);
  UdpRecorder sink;
  udp->Advise(&sink);
  ASSERT_EQ(udp->Open(nullptr), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.opens.empty(); })) << server.Output();
  ASSERT_EQ(sink.opens, std::vector<std::string>{""}) << server.Output();
  BOOL opened = FALSE;
  EXPECT_EQ(udp->IsOpened(&opened), S_OK);
  EXPECT_TRUE(opened);

  // The echo peer answers each datagram with its bytes reversed.
  PlainSocket peer = PlainSocket::Udp();
  struct Case {
    Bytes payload;
  } cases[] = {{{'d', 'a', 't', 'a'}}, {Bytes(1200, 0x5a)}};
  std::size_t received = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.size());
    INT sent = -1;
    ASSERT_EQ(udp->SendTo(u"127.0.0.1", peer.Port(), static_cast<UINT>(c.payload.size()),
                          const_cast<BYTE*>(c.payload.data()), &sent),
              S_OK);
    EXPECT_EQ(sent, static_cast<INT>(c.payload.size()));
    ASSERT_TRUE(Readable(peer.fd(), static_cast<int>(kWaitMs))) << server.Output();
    sockaddr_in from{};
    socklen_t len = sizeof from;
    std::uint8_t got[2048];
    const ssize_t n = ::recvfrom(peer.fd(), got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &len);
    ASSERT_EQ(n, static_cast<ssize_t>(c.payload.size()));  // no header on the far side
    EXPECT_EQ(Bytes(got, got + n), c.payload);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
    Bytes answer(got, got + n);
    std::reverse(answer.begin(), answer.end());
    answer.push_back('!');
    ::sendto(peer.fd(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    ASSERT_TRUE(RunUntil([&] { return sink.datagrams.size() > received; })) << server.Output();
    EXPECT_EQ(sink.datagrams[received], answer);
    EXPECT_EQ(sink.senders[received], "127.0.0.1:" + std::to_string(peer.Port()));
    ++received;
  }
  EXPECT_TRUE(sink.recvErrors.empty());
  EXPECT_TRUE(sink.closes.empty());
  udp->Close();
  udp->Unadvise(&sink);
  udp.Reset();
  EXPECT_TRUE(server.Stop());
}

}  // namespace
}  // namespace nimbic::proxy::testing
