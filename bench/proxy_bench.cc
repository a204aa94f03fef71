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
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nimbic/data/data_util.h>
#include <nimbic/net/network.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/msgloop.h>

#include "bench_ratio.h"
#include "loopback_ports.h"

namespace {

using nimbic::bench::FreePort;
using nimbic::bench::Up;

// A socket on 127.0.0.1 whose thread hands it to serve whenever it is
// readable, until destroyed.
class LoopbackPeer {
 public:
  LoopbackPeer(int type, std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    fd_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (type == SOCK_STREAM) listen(fd_, 128);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) serve_(fd_);
      }
    });
  }
  ~LoopbackPeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  std::function<void(int)> serve_;
  int fd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Accepts and closes every connection.
void AcceptAndDrop(int fd) {
  const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c >= 0) close(c);
}

// Answers a datagram with itself.
void EchoDatagram(int fd) {
  char buffer[2048];
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fl);
  if (n > 0) sendto(fd, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
}

LoopbackPeer* g_target = nullptr;
LoopbackPeer* g_udp_echo = nullptr;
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

// Starts a proxy server in a process group of its own, its output
// discarded, and waits up to 5 s for port; returns its pid, or -1.
pid_t StartServer(std::vector<std::string> argv, std::uint16_t port) {
  if (access(argv[0].c_str(), X_OK) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  for (int i = 0; i < 250 && pid > 0 && !Up(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return pid;
}

int main(int argc, char** argv) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  LoopbackPeer target(SOCK_STREAM, AcceptAndDrop);
  g_target = &target;
  LoopbackPeer udpEcho(SOCK_DGRAM, EchoDatagram);
  g_udp_echo = &udpEcho;
  char dir[] = "/tmp/nimbic-proxy-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string folder = dir;
  std::vector<pid_t> servers;
  // Records the server and, once it accepts connections, its port.
  auto start = [&](std::vector<std::string> args, std::uint16_t port, std::uint16_t& into) {
    const pid_t pid = StartServer(std::move(args), port);
    if (pid <= 0) return;
    servers.push_back(pid);
    if (Up(port)) into = port;
  };
  {
    const std::uint16_t port = FreePort();
    const std::string conf = folder + "/tinyproxy.conf";
    std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nLogLevel Critical\nMaxClients 200\n"
                        << "Allow 127.0.0.1\n";
    start({"/usr/bin/tinyproxy", "-d", "-c", conf}, port, g_tinyproxy);
  }
  {
    const std::uint16_t port = FreePort();
    start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)}, port, g_microsocks);
  }
  // dante relays datagrams (UDP ASSOCIATE); it needs root for its privileged user.
  if (geteuid() == 0) {
    const std::uint16_t port = FreePort();
    const std::string conf = folder + "/danted.conf";
    std::ofstream(conf) << "logoutput: stderr\ninternal: 127.0.0.1 port = " << port
                        << "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\nuser.privileged: root\n"
                           "user.unprivileged: nobody\nclient pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n}\n"
                           "socks pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n  command: bind connect udpassociate\n}\n"
                           "socks pass {\n  from: 0.0.0.0/0 to: 127.0.0.1/32\n  command: bindreply udpreply\n}\n";
    start({"/usr/sbin/danted", "-f", conf, "-p", folder + "/danted.pid"}, port, g_dante);
  }
  const int rc = nimbic::bench::RunWithRatios(argc, argv,
                                              {{"http connect/direct", "HttpConnect", "Direct"},
                                               {"socks5 connect/direct", "Socks5Connect", "Direct"},
                                               {"udp round trip socks5/direct", "UdpThroughSocks5", "UdpDirect"}});
  for (const pid_t pid : servers) StopGroup(pid);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return rc;
}
