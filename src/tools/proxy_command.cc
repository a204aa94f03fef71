// `nimbic proxy check`: opens a tunnel through a proxy the way the library's
// socket components do and prints each step as it happens, with its time,
// then sends a few bytes and shows the echo when the target echoes. The
// tool to run when a proxy setting does not work.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <nimbic/platform/msgloop.h>

#include "net/proxy_env.h"
#include "platform/clock.h"
#include "platform/result_names.h"
#include "proxy/http_proxy_tcp.h"
#include "proxy/sock5_tcp.h"
#include "proxy/sock5_udp.h"
#include "tools/commands.h"
#include "tools/options.h"

namespace nimbic::tools {
namespace {

// Each run makes one handshake. RunProxyCommand checks the arguments, and Check picks a path by
// the proxy's scheme: HTTP CONNECT, a SOCKS5 tunnel or a SOCKS5 association for datagrams. On each
// path a watcher is hooked to the engine's events first, then the engine is started and the
// message loop runs until a handler sets the watcher's done or the time is up. TCP paths hand the
// connected descriptor to Echo and close it afterwards; the datagram path talks through the engine
// itself.
constexpr const char kUsage[] =
    "usage: nimbic proxy check --proxy URL --target HOST:PORT [--udp] [--timeout MS]\n"
    "\n"
    "Opens a tunnel to HOST:PORT through the proxy and prints each step of\n"
    "the handshake with the time it took; then sends a line and prints what\n"
    "comes back within a second (an echo when the target echoes).\n"
    "\n"
    "  --proxy URL    http://[user:password@]host:port for an HTTP CONNECT\n"
    "                 proxy (for NTLM write the user DOMAIN\\user, in the URL\n"
    "                 DOMAIN%5Cuser); socks5://[user:password@]host:port for\n"
    "                 SOCKS5\n"
    "  --udp          SOCKS5 only: a UDP association instead of a tunnel; a\n"
    "                 datagram goes to HOST:PORT (a dotted address) and the\n"
    "                 answer is shown\n"
    "  --target H:P   where the tunnel leads (a name is resolved by the proxy)\n"
    "  --timeout MS   give up after MS milliseconds, 1 to 600000 (default 30000)\n"
    "\n"
    "Options also take --opt=value; numbers take decimal or 0x hex.\n"
    "Exit status: 0 tunnel up, 1 usage error, 2 the handshake failed (its\n"
    "result is printed).\n";

// Returns the exit status of a usage error, so a caller can report and leave in one statement.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "nimbic proxy: %s (see nimbic proxy --help)\n", problem.c_str());
  return 1;
}

// Watches one handshake and prints its steps.
class Watcher {
 public:
  // Both clocks start equal, so the first printed step shows the same time in both columns.
  explicit Watcher(std::uint64_t start) : start_(start), last_(start) {}
  ~Watcher() { liveness_.Invalidate(); }
  const net::LivenessToken& Liveness() const { return liveness_; }

  // Hooked to the HTTP engine only; SOCKS5 steps arrive through OnStatus of the derived class.
  void OnStep(const char* text) { Print(text); }
  // Setting done is what ends the caller's RunUntil; the parameters hide the fields of the same
  // name, hence this->.
  void OnResult(int result, unsigned int handle) {
    done = true;
    this->result = result;
    this->handle = handle;
  }
  // Nanoseconds divided by 1e6 give milliseconds: a step 15.5 ms after the start, following one at
  // 12.0 ms, prints 15.5 and +3.5.
  void Print(const char* text) {
    const std::uint64_t now = platform::MonotonicNs();
    std::printf("%8.1f ms  (+%6.1f)  %s\n", (now - start_) / 1e6, (now - last_) / 1e6, text);
    // Flushed per line, so a step shows while the next one is still awaited, even when the output
    // is a pipe.
    std::fflush(stdout);
    last_ = now;
  }

  // Still false after the wait means that the time ran out; result and handle count only once this
  // is true.
  bool done = false;
  // The meaning depends on the engine: the HTTP path compares it with kProxyOk, the SOCKS5 paths
  // take nonzero as success.
  int result = 0;
  // Stays at all ones until OnResult; the HTTP path turns it into a descriptor only after
  // kProxyOk.
  unsigned int handle = 0xFFFFFFFFu;

 private:
  std::uint64_t start_, last_;
  net::LivenessToken liveness_;
};

// Sends a line on a connected handle and shows what comes back in a second.
void Echo(Watcher& w, int fd) {
  // Sent without its terminating zero, 19 bytes; MSG_NOSIGNAL turns a connection closed by the
  // peer into an error instead of a SIGPIPE that would end the tool.
  const char line[] = "nimbic proxy check\n";
  ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
  std::string back;
  // One deadline covers the whole loop, so an answer arriving in pieces does not extend the
  // second. The loop also ends once as many bytes are back as were sent.
  for (std::uint64_t until = platform::MonotonicNs() + 1000000000ull; back.size() < sizeof line - 1;) {
    const std::uint64_t now = platform::MonotonicNs();
    if (now >= until) break;
    pollfd p{fd, POLLIN, 0};
    // The added 1 makes up for the division rounding down: with 400000 ns left poll waits 1 ms,
    // where 0 would make the loop spin until the deadline.
    if (::poll(&p, 1, static_cast<int>((until - now) / 1000000 + 1)) <= 0) break;
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // An end of stream or an error stops the reading, but what came before it is still judged
    // below.
    if (n <= 0) break;
    back.append(buffer, static_cast<std::size_t>(n));
  }
  // Only an exact match counts as an echo; a partial, longer or different reply is reported as an
  // answer.
  w.Print(back.empty() ? "no answer from the target within a second"
                       : (back == line ? "the target echoed the line" : "the target answered"));
}

// The SOCKS5 handshake's steps through its status texts.
class Sock5Watcher : public Watcher {
 public:
  using Watcher::Watcher;
  void OnStatus(const char* text) { Print(text); }
  // Serves both the tunnel and the association, since either reports success as a nonzero ok.
  void OnDone(int ok) {
    done = true;
    result = ok;
  }
  void OnUdp(int ok, LPCWSTR relay, UINT port) {
    done = true;
    result = ok;
    relay_address = CZTStringA(tagUTF8{}, relay ? relay : u"").GetString();
    relay_port = port;
  }
  std::string relay_address;
  UINT relay_port = 0;
};

// Without an account the user stays empty, which CheckSock5 reads as offering no authentication.
// The target is not filled in here, because only the tunnel needs it in the record.
proxy::Sock5Proxy Sock5Record(const net::ProxyUrl& url) {
  proxy::Sock5Proxy p;
  p.host = url.host;
  p.port = url.port;
  if (url.account) {
    p.user = url.account->userName;
    p.password = url.account->password;
  }
  return p;
}

int CheckSock5(const net::ProxyUrl& url, const std::string& targetHost, WORD targetPort, unsigned long timeoutMs) {
  Sock5Watcher w(platform::MonotonicNs());
  proxy::Sock5Proxy p = Sock5Record(url);
  std::printf("checking %s:%u as a SOCKS5 proxy for %s:%u%s\n", url.host.c_str(), url.port, targetHost.c_str(),
              targetPort, p.user.empty() ? " (offering no authentication)" : " (offering an account)");
  p.target_host = targetHost;
  p.target_port = targetPort;
  // Declared after the watcher, so on an early return the engine goes first and never outlives the
  // object its events point to. It is on the heap so that it can also be destroyed before Echo.
  auto engine = std::make_unique<proxy::CSock5TCP>();
  // Handlers are added before StartConnect, so that no step or result can be missed.
  engine->evtOnSock5Status.AddHandler(&w, &Sock5Watcher::OnStatus);
  engine->evtOnSock5Connect.AddHandler(&w, &Sock5Watcher::OnDone);
  if (!engine->Create(0, SOCK_STREAM, FD_ALL_EVENTS, nullptr)) {
    w.Print("no socket could be made");
    return 2;
  }
  engine->SetProxy(p);
  engine->SetBindAddress(0);
  engine->StartConnect();
  Util::MsgLoop::RunUntil([&] { return w.done; }, static_cast<std::uint32_t>(timeoutMs));
  // Two failures end here: no result before the timeout, or a result of 0.
  if (!w.done || !w.result) {
    w.Print(w.done ? "Error: CKelpSocks5ConnectTcp::Connect()" : "no result in time");
    return 2;
  }
  w.Print("tunnel up");
  // Detach takes the socket out of the engine, so destroying the engine leaves the tunnel open;
  // from here on this function has to close the descriptor.
  const SOCKET handle = engine->Detach();
  engine.reset();
  Echo(w, static_cast<int>(handle));
  ::close(static_cast<int>(handle));
  return 0;
}

int CheckSock5Udp(const net::ProxyUrl& url, const std::string& targetHost, WORD targetPort, unsigned long timeoutMs) {
  Sock5Watcher w(platform::MonotonicNs());
  std::printf("checking %s:%u as a SOCKS5 proxy for datagrams to %s:%u\n", url.host.c_str(), url.port,
              targetHost.c_str(), targetPort);
  // Declared after the watcher and therefore destroyed before it, on every return.
  proxy::CSock5Udp udp;
  udp.evtOnSock5Udp.AddHandler(&w, &Sock5Watcher::OnDone);
  if (!udp.Create(0, SOCK_DGRAM, FD_READ, nullptr)) {
    w.Print("no socket could be made");
    return 2;
  }
  // No target goes into the record: the destination is given with the datagram in SendThrough.
  udp.SetProxy(Sock5Record(url));
  udp.Associate();
  Util::MsgLoop::RunUntil([&] { return w.done; }, static_cast<std::uint32_t>(timeoutMs));
  if (!w.done || !w.result) {
    w.Print(w.done ? "Connect Proxy Error" : "no result in time");
    return 2;
  }
  const std::string relay = CZTStringA(tagUTF8{}, udp.RelayAddress().GetString()).GetString();
  w.Print(("association up, relay " + relay + ":" + std::to_string(udp.RelayPort())).c_str());
  const char line[] = "nimbic proxy check";
  const CZTStringW destination(tagUTF8{}, targetHost.c_str());
  // Sends 18 bytes, without the terminating zero; a return of 0 is treated as a failure just like
  // a negative one.
  if (udp.SendThrough(destination.GetString(), targetPort, reinterpret_cast<const BYTE*>(line), sizeof line - 1) <= 0) {
    w.Print("the datagram could not be sent");
    return 2;
  }
  w.Print("datagram sent through the relay");
  bool got = false;
  // A local receiver for the receive event; it points at this function's locals, so it must not
  // stay hooked beyond them.
  struct Reader {
    proxy::CSock5Udp* udp;
    Sock5Watcher* w;
    bool* got;
    net::LivenessToken liveness;
    const net::LivenessToken& Liveness() const { return liveness; }
    void OnReceive(int) {
      BYTE buffer[8192];
      CZTStringW sender;
      UINT port = 0;
      const int n = udp->ReceiveThrough(buffer, sender, port);
      // A negative count leaves got unset, so the wait for a usable datagram goes on.
      if (n < 0) return;
      const std::string from = CZTStringA(tagUTF8{}, sender.GetString()).GetString();
      w->Print(("answer of " + std::to_string(n) + " bytes from " + from + ":" + std::to_string(port)).c_str());
      *got = true;
    }
  } reader{&udp, &w, &got, {}};
  udp.evtOnReceive.AddHandler(&reader, &Reader::OnReceive);
  // This wait is a fixed second, independent of --timeout, which covers only the association.
  Util::MsgLoop::RunUntil([&] { return got; }, 1000);
  // The reader is destroyed before udp, so it is unhooked while both still exist.
  udp.evtOnReceive.RemoveHandler(&reader);
  // Silence is reported but the status stays 0: the association itself came up.
  if (!got) w.Print("no answer from the target within a second");
  udp.Close();
  return 0;
}

int Check(const net::ProxyUrl& url, const std::string& targetHost, WORD targetPort, unsigned long timeoutMs,
          bool udp) {
  // SOCKS5 is tested first because only it can take --udp; the refusals below return 1 before
  // anything is connected.
  if (url.scheme == "socks")
    return udp ? CheckSock5Udp(url, targetHost, targetPort, timeoutMs)
               : CheckSock5(url, targetHost, targetPort, timeoutMs);
  if (udp) {
    std::fprintf(stderr, "nimbic proxy: --udp needs a socks5:// proxy (see nimbic proxy --help)\n");
    return 1;
  }
  if (url.scheme != "http") {
    std::fprintf(stderr, "nimbic proxy: only http:// and socks5:// proxies can be checked (see nimbic proxy --help)\n");
    return 1;
  }
  proxy::HttpProxyRecord record;
  record.host = url.host;
  record.port = url.port;
  if (url.account) {
    std::string user = url.account->userName;
    // Splits at the first backslash: "LAB\ann" gives domain LAB and user ann. Without a backslash
    // the whole text is the user and the domain is left unset.
    const std::size_t slash = user.find('\\');
    if (slash != std::string::npos) {
      record.domain = user.substr(0, slash);
      user.erase(0, slash + 1);
    }
    record.user_name = user;
    record.password = url.account->password;
  }
  Watcher w(platform::MonotonicNs());
  std::printf("checking %s:%u as an HTTP CONNECT proxy for %s:%u%s\n", url.host.c_str(), url.port,
              targetHost.c_str(), targetPort, record.user_name.empty() ? "" : " (with an account)");
  auto handshake = std::make_unique<proxy::CHttpProxyTCP>();
  handshake->evtOnHttpProxyStep.AddHandler(&w, &Watcher::OnStep);
  handshake->evtOnHttpProxyResult.AddHandler(&w, &Watcher::OnResult);
  handshake->SetAuthType(proxy::kAuthAutomatic);
  handshake->SetProxy(record);
  handshake->Connect(targetHost, targetPort);
  Util::MsgLoop::RunUntil([&] { return w.done; }, static_cast<std::uint32_t>(timeoutMs));
  // The engine is dropped before the outcome is looked at, which also ends an attempt that timed
  // out. The handle from OnResult is used after this point, and this function closes it.
  handshake.reset();
  if (!w.done) {
    w.Print("no result in time");
    return 2;
  }
  if (w.result != proxy::kProxyOk) {
    // The name can be null, so the number is printed in every case and the name only when there is
    // one.
    const char* name = platform::ProxyResultName(w.result);
    const std::string text = "OnHttpProxyResult Error,result=" + std::to_string(w.result) +
                             (name ? std::string(" (") + name + ")" : std::string());
    w.Print(text.c_str());
    return 2;
  }
  w.Print("tunnel up");
  const int fd = static_cast<int>(w.handle);
  Echo(w, fd);
  ::close(fd);
  return 0;
}

}  // namespace

int RunProxyCommand(int argc, char** argv) {
  if (argc < 2) return Usage("missing subcommand");
  // Catches help given in place of the subcommand; help among the options of check is found by
  // WantsHelp.
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "check") != 0) return Usage(std::string("unknown subcommand ") + argv[1]);
  // Shifted by one so that "check" sits at argv[0], which the reader skips.
  OptionReader in(argc - 1, argv + 1);
  if (in.WantsHelp()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string proxy, target, value;
  unsigned long long timeoutMs = 30000;
  bool udp = false;
  while (in.Next()) {
    const std::string name(in.Name());
    if (name == "--udp") {
      udp = true;
    } else if (name != "--proxy" && name != "--target" && name != "--timeout") {
      // Unknown names are refused before Value is called, so the message names the option rather
      // than a missing value.
      return Usage("unknown option " + name);
    } else if (!in.Value(value)) {
      return Usage(in.Problem());
    } else if (name == "--proxy") {
      proxy = value;
    } else if (name == "--target") {
      target = value;
    } else if (!ParseNumber(value, 1, 600000, timeoutMs)) {
      return Usage("--timeout takes 1 to 600000 (decimal or 0x hex), not '" + value + "'");
    }
  }
  if (!in.Operands().empty()) return Usage("unexpected argument " + in.Operands().front());
  // An option given with an empty value counts as missing too.
  if (proxy.empty() || target.empty()) return Usage("--proxy and --target are needed");
  const char* why = nullptr;
  const std::optional<net::ProxyUrl> url = net::ParseProxyUrl(proxy, "http", &why);
  if (!url) return Usage(std::string("bad --proxy: ") + (why ? why : "not a proxy URL"));
  std::string targetHost;
  WORD port = 0;
  if (!ParseHostPort(target, targetHost, port)) return Usage("--target takes HOST:PORT");
  return Check(*url, targetHost, port, static_cast<unsigned long>(timeoutMs), udp);
}

}  // namespace nimbic::tools
