// Connection set-up through proxies next to a direct connection, in one
// run: a connect component from the socket factory, through tinyproxy
// (HTTP CONNECT, no authentication) and microsocks (SOCKS5, no
// authentication) when they are installed, to a plain listener on loopback
// that accepts and drops every connection.
// Round trips per set-up: direct 1 (the TCP handshake); HTTP CONNECT 2
// (the TCP handshake with the proxy, then the CONNECT request and its
// answer, with the proxy's own connect to the target inside it); SOCKS5 3
// (TCP handshake, method negotiation, the CONNECT request and its reply).
// Prints "ratio http connect/direct = X" and "ratio socks5 connect/direct".
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <nimbic/data/data_util.h>
#include <nimbic/net/network.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/msgloop.h>

#include "bench_ratio.h"

namespace {

// Accepts and closes connections on 127.0.0.1 until destroyed.
class Sink {
 public:
  Sink() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 128);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
          const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) close(c);
        }
      }
    });
  }
  ~Sink() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Answers every datagram on 127.0.0.1 with itself until destroyed.
class UdpEcho {
 public:
  UdpEcho() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      char buffer[2048];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n > 0) sendto(fd_, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    });
  }
  ~UdpEcho() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Sink* g_target = nullptr;
UdpEcho* g_udp_echo = nullptr;
std::uint16_t g_dante = 0;
std::uint16_t g_tinyproxy = 0;
std::uint16_t g_microsocks = 0;

class Done final : public IZTConnectTCPSink {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnConnect(LPCWSTR error, IZTTCP* tcp) override {
    ok = tcp != nullptr;
    done = true;
    return S_OK;
  }
  bool done = false, ok = false;
};

void ConnectOnce(benchmark::State& state, BYTE proxyType, std::uint16_t proxyPort) {
  ComPtr<IZTData> bag;
  Util::Data::CreateZTData(&bag);
  const WCHAR host[] = u"127.0.0.1";
  bag->SetBuf(u"bufIP", CZTBuffer(reinterpret_cast<const BYTE*>(host), sizeof host - 2));
  bag->SetWord(u"wPort", g_target->port());
  bag->SetByte(u"cProxy_Type", proxyType);
  bag->SetStr(u"strProxy_Addr", u"127.0.0.1");
  bag->SetWord(u"wProxy_Port", proxyPort);
  for (auto _ : state) {
    ComPtr<IZTConnectTCP> c;
    Util::Network::CreateConnectTCP(bag.Get(), 0, &c);
    Done d;
    c->Advise(&d);
    c->Connect(bag.Get());
    Util::MsgLoop::RunUntil([&] { return d.done; }, 10000);
    c->Unadvise(&d);
    if (!d.ok) {
      state.SkipWithError("the connection failed");
      break;
    }
  }
}

void Direct(benchmark::State& state) { ConnectOnce(state, 0, 0); }
void HttpConnect(benchmark::State& state) {
  if (!g_tinyproxy) {
    state.SkipWithError("tinyproxy is not installed");
    return;
  }
  ConnectOnce(state, 4, g_tinyproxy);
}

void Socks5Connect(benchmark::State& state) {
  if (!g_microsocks) {
    state.SkipWithError("microsocks is not installed");
    return;
  }
  ConnectOnce(state, 1, g_microsocks);
}

class UdpWaiter final : public IZTUDPSink {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnOpen(LPCWSTR error, LPCWSTR, WORD) override {
    opened = !error;
    open_done = true;
    return S_OK;
  }
  HRESULT OnRecv(LPCWSTR error, LPCWSTR, WORD, UINT, BYTE*, BOOL*) override {
    if (!error) ++received;
    return S_OK;
  }
  HRESULT OnClose(LPCWSTR) override { return S_OK; }
  bool open_done = false, opened = false;
  int received = 0;
};

// One datagram to the echo and its answer per iteration.
void UdpRoundTrips(benchmark::State& state, BYTE proxyType, std::uint16_t proxyPort) {
  ComPtr<IZTData> bag;
  Util::Data::CreateZTData(&bag);
  bag->SetByte(u"cProxy_Type", proxyType);
  bag->SetStr(u"strProxy_Addr", u"127.0.0.1");
  bag->SetWord(u"wProxy_Port", proxyPort);
  ComPtr<IZTUDP> udp;
  Util::Network::CreateUDP(bag.Get(), 0, &udp);
  UdpWaiter w;
  udp->Advise(&w);
  udp->Open(bag.Get());
  Util::MsgLoop::RunUntil([&] { return w.open_done; }, 5000);
  if (!w.opened) {
    state.SkipWithError("the datagram socket did not open");
    udp->Unadvise(&w);
    return;
  }
  BYTE payload[64] = {1};
  for (auto _ : state) {
    const int before = w.received;
    INT sent = 0;
    udp->SendTo(u"127.0.0.1", g_udp_echo->port(), sizeof payload, payload, &sent);
    if (!Util::MsgLoop::RunUntil([&] { return w.received > before; }, 2000)) {
      state.SkipWithError("a datagram was lost");
      break;
    }
  }
  udp->Close();
  udp->Unadvise(&w);
}

void UdpDirect(benchmark::State& state) { UdpRoundTrips(state, 0, 0); }
void UdpThroughSocks5(benchmark::State& state) {
  if (!g_dante) {
    state.SkipWithError("dante-server is not installed, or this is not root");
    return;
  }
  UdpRoundTrips(state, 1, g_dante);
}

BENCHMARK(UdpDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(UdpThroughSocks5)->Unit(benchmark::kMicrosecond);

BENCHMARK(Direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(HttpConnect)->Unit(benchmark::kMicrosecond);
BENCHMARK(Socks5Connect)->Unit(benchmark::kMicrosecond);

std::uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  close(fd);
  return ntohs(a.sin_port);
}

bool Up(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Stops a server that forks workers: the whole process group gets SIGTERM,
// then SIGKILL after 3 s. Its orphaned workers come back to this process
// (a child subreaper) and are reaped here rather than left as zombies.
static void StopGroup(pid_t pid) {
  kill(-pid, SIGTERM);
  for (int i = 0; i < 150 && kill(-pid, 0) == 0; ++i) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL);
  while (waitpid(-pid, nullptr, 0) > 0) {
  }
}

int main(int argc, char** argv) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  Sink target;
  g_target = &target;
  UdpEcho udpEcho;
  g_udp_echo = &udpEcho;
  pid_t tinyproxy = -1;
  char dir[] = "/tmp/nimbic-proxy-bench-XXXXXX";
  const bool haveDir = mkdtemp(dir) != nullptr;
  if (access("/usr/bin/tinyproxy", X_OK) == 0 && haveDir) {
    const std::uint16_t port = FreePort();
    const std::string conf = std::string(dir) + "/tinyproxy.conf";
    std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nLogLevel Critical\nMaxClients 200\n"
                        << "Allow 127.0.0.1\n";
    tinyproxy = fork();
    if (tinyproxy == 0) {
      execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 250 && !Up(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Up(port)) g_tinyproxy = port;
  }
  pid_t microsocks = -1;
  if (access("/usr/bin/microsocks", X_OK) == 0) {
    const std::uint16_t port = FreePort();
    const std::string p = std::to_string(port);
    microsocks = fork();
    if (microsocks == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl("/usr/bin/microsocks", "microsocks", "-i", "127.0.0.1", "-p", p.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 250 && !Up(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Up(port)) g_microsocks = port;
  }
  // dante relays datagrams (UDP ASSOCIATE); it needs root for its privileged user.
  pid_t dante = -1;
  if (access("/usr/sbin/danted", X_OK) == 0 && geteuid() == 0 && haveDir) {
    const std::uint16_t port = FreePort();
    const std::string conf = std::string(dir) + "/danted.conf";
    std::ofstream(conf) << "logoutput: stderr\ninternal: 127.0.0.1 port = " << port
                        << "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\nuser.privileged: root\n"
                           "user.unprivileged: nobody\nclient pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n}\n"
                           "socks pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n  command: bind connect udpassociate\n}\n"
                           "socks pass {\n  from: 0.0.0.0/0 to: 127.0.0.1/32\n  command: bindreply udpreply\n}\n";
    const std::string pid = std::string(dir) + "/danted.pid";
    dante = fork();
    if (dante == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execl("/usr/sbin/danted", "danted", "-f", conf.c_str(), "-p", pid.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 250 && !Up(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Up(port)) g_dante = port;
  }
  const int rc = nimbic::bench::RunWithRatios(argc, argv,
                                              {{"http connect/direct", "HttpConnect", "Direct"},
                                               {"socks5 connect/direct", "Socks5Connect", "Direct"},
                                               {"udp round trip socks5/direct", "UdpThroughSocks5", "UdpDirect"}});
  if (dante > 0) {
    StopGroup(dante);
    std::remove((std::string(dir) + "/danted.conf").c_str());
    std::remove((std::string(dir) + "/danted.pid").c_str());
  }
  if (microsocks > 0) {
    kill(microsocks, SIGTERM);
    waitpid(microsocks, nullptr, 0);
  }
  if (tinyproxy > 0) {
    kill(tinyproxy, SIGTERM);
    waitpid(tinyproxy, nullptr, 0);
    std::remove((std::string(dir) + "/tinyproxy.conf").c_str());
  }
  if (haveDir) rmdir(dir);
  return rc;
}
