// `nimbic cs call`: sends requests to a server of the client/server protocol
// through the library's processor (the standard codec and framing, a raw
// body) and prints each reply with its command, sequence number and round
// trip, or "timeout". The client half of the protocol as users see it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/codec/cmd_codec.h>
#include <nimbic/csproto/cs_processor_interfaces.h>
#include <nimbic/data/data_util.h>
#include <nimbic/net/network.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/sink_object.h>
#include <nimbic/platform/msgloop.h>

#include "net/proxy_env.h"
#include "net/settings_keys.h"
#include "platform/clock.h"
#include "platform/result_names.h"
#include "csproto/cs_wire.h"
#include "tools/options.h"

namespace nimbic::tools {
namespace {


// The ranges and defaults given here are repeated in ParseCallOptions and CallOptions; change them
// together.
constexpr const char kUsage[] =
    "usage: nimbic cs call --server HOST:PORT --cmd N --body HEX [options]\n"
    "\n"
    "Sends a request through the library's client/server processor (the\n"
    "standard packet codec and framing, the body as given) and prints the\n"
    "reply's body in hex with its command, sequence number and round trip,\n"
    "or \"timeout\".\n"
    "\n"
    "  --server H:P         the server (TCP unless --udp)\n"
    "  --udp                over UDP\n"
    "  --cmd N              command number, 0 to 0xFFFF\n"
    "  --body HEX           the request body (may be empty: --body '')\n"
    "  --session-key HEX    16-byte session key (32 hex digits)\n"
    "  --uin N              user number (default 0)\n"
    "  --main-ver N         main protocol version byte (default 0)\n"
    "  --sub-ver N          sub protocol version byte (default 0)\n"
    "  --no-crypt           send the body in clear and expect a clear reply\n"
    "  --key HEX            a 16-byte key for this command: the first one\n"
    "                       encrypts the request, all of them (in order) are\n"
    "                       tried on the reply before the session key\n"
    "  --prefix HEX         bytes sent in clear before the body\n"
    "  --retry-limit N      writes before the time-out, 1 to 255 (default 3)\n"
    "  --retry-interval MS  between writes, 1 to 3600000 (default 5000)\n"
    "  --copies N           copies per write, 1 to 255 (default 1)\n"
    "  --count N            send N requests one after the other, 1 to 1000000,\n"
    "                       and print a summary\n"
    "  --proxy URL          socks5://[user:password@]host:port or\n"
    "                       http://[user:password@]host:port (TCP only)\n"
    "  --noproxy            ignore the proxy variables of the environment\n"
    "\n"
    "Without --proxy the proxy variables of the environment apply, except for\n"
    "a loopback server and for hosts that no_proxy/NO_PROXY lists.\n"
    "Numbers accept decimal and 0x hex.\n"
    "\n"
    "Exit status: 0 every request answered, 1 usage error, 2 the processor\n"
    "could not be opened, 3 a request timed out.\n";

// Writes to stderr, so standard output carries only results, and returns the usage-error status
// for the caller to pass on.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "nimbic cs call: %s (see nimbic cs call --help)\n", problem.c_str());
  return 1;
}

// What the command line asked for, with the defaults the usage text promises. haveCmd and haveBody
// exist because command 0 and an empty body are legitimate values and cannot stand for "not
// given".
struct CallOptions {
  std::string host;
  WORD port = 0;
  bool udp = false;
  bool haveCmd = false;
  WORD cmd = 0;
  bool haveBody = false;
  std::vector<BYTE> body;
  // When empty, no session key is put into the codec settings at all.
  std::optional<std::vector<BYTE>> sessionKey;
  DWORD uin = 0;
  BYTE mainVer = 0;
  BYTE subVer = 0;
  bool noCrypt = false;
  std::vector<std::vector<BYTE>> keys;
  std::vector<BYTE> prefix;
  BYTE retryLimit = 3;
  DWORD retryInterval = 5000;
  BYTE copies = 1;
  unsigned long count = 1;
  // Tells an explicit --count 1, which prints a summary, from the default of 1, which prints the
  // reply itself.
  bool countGiven = false;
  std::string proxy;
  bool noProxy = false;
};

// Names are checked against this list before a value is read, so a mistyped option is reported as
// unknown and not as lacking a value. A new option with a value needs an entry here and a branch
// in ParseCallOptions.
constexpr std::string_view kValueOptions[] = {
    "--server",   "--cmd",    "--body",        "--session-key",    "--key",   "--prefix", "--uin",
    "--main-ver", "--sub-ver", "--retry-limit", "--retry-interval", "--copies", "--count",  "--proxy"};

bool ParseBytes(const std::string& text, std::vector<BYTE>& out) {
  std::optional<std::vector<uint8_t>> bytes = csproto::ParseCsHex(text);
  if (!bytes) return false;
  // Reached only after a successful parse; on failure out keeps its old content.
  out = std::move(*bytes);
  return true;
}

// Returns an empty text on success, else what was wrong.
std::string ParseCallOptions(OptionReader& in, CallOptions& o) {
  // Repeating an option overwrites its earlier value, except for --key, which collects.
  std::string value;
  while (in.Next()) {
    const std::string_view name = in.Name();
    unsigned long long n = 0;
    if (name == "--udp") {
      o.udp = true;
    } else if (name == "--no-crypt") {
      o.noCrypt = true;
    } else if (name == "--noproxy") {
      o.noProxy = true;
    } else if (std::find(std::begin(kValueOptions), std::end(kValueOptions), name) == std::end(kValueOptions)) {
      return "unknown option '" + std::string(name) + "'";
    } else if (!in.Value(value)) {
      return in.Problem();
    } else if (name == "--server") {
      if (!ParseHostPort(value, o.host, o.port)) return "--server takes HOST:PORT with a port of 1 to 65535";
    } else if (name == "--cmd") {
      if (!ParseNumber(value, 0, 0xFFFF, n)) return "--cmd takes a number from 0 to 0xFFFF";
      // The range check above makes this narrowing lossless, as it does for the other numeric
      // options.
      o.cmd = static_cast<WORD>(n);
      o.haveCmd = true;
    } else if (name == "--body") {
      if (!ParseBytes(value, o.body)) return "--body takes hex digits, two per byte";
      o.haveBody = true;
    } else if (name == "--session-key") {
      const std::optional<csproto::CsKey> key = csproto::ParseCsKey(value);
      if (!key) return "--session-key takes 32 hex digits (16 bytes)";
      o.sessionKey.emplace(key->begin(), key->end());
    } else if (name == "--key") {
      const std::optional<csproto::CsKey> key = csproto::ParseCsKey(value);
      if (!key) return "--key takes 32 hex digits (16 bytes)";
      // Order matters: the first key encrypts the request, and all are offered for the reply in
      // this order.
      o.keys.emplace_back(key->begin(), key->end());
    } else if (name == "--prefix") {
      if (!ParseBytes(value, o.prefix)) return "--prefix takes hex digits, two per byte";
    } else if (name == "--uin") {
      if (!ParseNumber(value, 0, 0xFFFFFFFFull, n)) return "--uin takes a number from 0 to 0xFFFFFFFF";
      o.uin = static_cast<DWORD>(n);
    } else if (name == "--main-ver" || name == "--sub-ver" || name == "--copies" || name == "--retry-limit") {
      // Version bytes may be 0, but zero copies or zero writes would send nothing.
      const unsigned long long min = name == "--copies" || name == "--retry-limit" ? 1 : 0;
      if (!ParseNumber(value, min, 255, n)) {
        return std::string(name) + " takes a number from " + std::to_string(min) + " to 255";
      }
      // The enclosing condition admits four names, so the last alternative can only be
      // --retry-limit.
      BYTE& target = name == "--main-ver" ? o.mainVer
                     : name == "--sub-ver" ? o.subVer
                     : name == "--copies"  ? o.copies
                                           : o.retryLimit;
      target = static_cast<BYTE>(n);
    } else if (name == "--retry-interval") {
      if (!ParseNumber(value, 1, 3600000, n)) return "--retry-interval takes milliseconds from 1 to 3600000";
      o.retryInterval = static_cast<DWORD>(n);
    } else if (name == "--count") {
      if (!ParseNumber(value, 1, 1000000, n)) return "--count takes a number from 1 to 1000000";
      o.count = static_cast<unsigned long>(n);
      o.countGiven = true;
    } else if (name == "--proxy") {
      o.proxy = value;
    } else {
      // Reached only by a name that is in kValueOptions but has no branch above.
      return "unknown option '" + std::string(name) + "'";
    }
  }
  // A problem the reader recorded takes precedence over the messages about missing options.
  if (!in.Problem().empty()) return in.Problem();
  if (o.host.empty()) return "--server is required";
  if (!o.haveCmd) return "--cmd is required";
  if (!o.haveBody) return "--body is required";
  if (!o.proxy.empty() && o.noProxy) return "--proxy and --noproxy exclude each other";
  return {};
}

// Gives a null pointer when the buffer cannot be created, and a buffer with nothing copied in for
// empty input. Callers here pass a temporary's Get(), so the reference held by the temporary ends
// with the statement.
ComPtr<IZTBuffer> MakeBuffer(const std::vector<BYTE>& bytes) {
  ComPtr<IZTBuffer> buffer;
  if (!Util::Data::CreateZTBuffer(&buffer)) return {};
  if (!bytes.empty()) buffer->CopyFrom(bytes.data(), static_cast<UINT>(bytes.size()));
  return buffer;
}

// Where GetString() is called on the result directly, the pointer lasts only until the end of that
// statement.
CZTStringW Wide(const std::string& text) { return CZTStringW(tagUTF8{}, text.c_str()); }

// The proxy settings of the socket bag: --proxy, else the environment's
// proxy for a server that is not loopback and not listed in no_proxy.
std::string ApplyProxy(const CallOptions& o, IZTData* socketSettings) {
  // An empty return means success, including the case that no proxy applies; any other text is
  // shown as a usage error. An explicit --proxy is handled first, so it is used even for a
  // loopback server.
  std::optional<net::ProxyUrl> url;
  if (!o.proxy.empty()) {
    const char* why = nullptr;
    url = net::ParseProxyUrl(o.proxy, "http", &why);
    // why can still be null here, hence the general text.
    if (!url) return std::string("--proxy: ") + (why ? why : "not a proxy URL");
    if (url->scheme != "http" && url->scheme != "socks") return "--proxy takes an http:// or socks5:// URL";
    if (url->scheme == "http" && o.udp) return "datagrams cannot go through an HTTP proxy: use socks5:// or TCP";
    if (!url->port) return "--proxy needs a port";
  } else if (o.noProxy || IsLoopbackHost(o.host) || NoProxyListsHost(o.host)) {
    return {};
  } else {
    BYTE type = 0;
    // The call receives the bag itself; the type it also yields is not used.
    Util::Network::GetIEProxySetting(socketSettings, type);
    return {};
  }
  // The scheme check above leaves only http (4) and socks (1).
  socketSettings->SetByte(net::keys::kProxyType, url->scheme == "http" ? 4 : 1);
  socketSettings->SetStr(net::keys::kProxyAddr, Wide(url->host).GetString());
  socketSettings->SetWord(net::keys::kProxyPort, url->port);
  // Without an account in the URL, the name and password keys stay unset.
  if (url->account) {
    socketSettings->SetStr(net::keys::kProxyUserName, Wide(url->account->userName).GetString());
    socketSettings->SetStr(net::keys::kProxyPassword, Wide(url->account->password).GetString());
  }
  return {};
}

// Hears one request's end; lives on the caller's stack.
class CallSink final : public platform::OwnedSink<IZTCSProcessorSink, IID_IUnknown> {
 public:
  // Setting done ends the wait in RunCsCallCommand, and answered tells a reply from a time-out.
  // The time is taken before the reply is unpacked, so that work does not count towards the round
  // trip.
  HRESULT OnRecvReply(IZTData* reply, IZTData*) override {
    done = true;
    answered = true;
    end = platform::MonotonicNs();
    // The colon belongs to the key; MakeRequest writes the command number under the same spelling.
    reply->GetWord(u"wCsCmdNo:", &cmd);
    reply->GetWord(u"wCsSenderSeq", &seq);
    CZTBuffer bytes;
    // Cleared first, so a reply with a missing or empty body leaves body empty.
    body.clear();
    if (Util::Data::GetZTDataBuf(reply, u"bufBody", bytes) && bytes.GetSize()) {
      // Copied, because bytes ends with this method while body is printed later.
      body.assign(bytes.GetData(), bytes.GetData() + bytes.GetSize());
    }
    return S_OK;
  }
  // Ends the wait as a reply does, but with answered false, so the request is counted as a
  // time-out.
  HRESULT OnTimeOut(IZTData*) override {
    done = true;
    answered = false;
    end = platform::MonotonicNs();
    return S_OK;
  }

  // Stays false if neither method was called before the wait ran out; end then has no meaning.
  bool done = false;
  bool answered = false;
  WORD cmd = 0;
  WORD seq = 0;
  std::vector<BYTE> body;
  std::int64_t end = 0;
};

// Builds a new property bag for one request. Optional keys are set only when their option was
// given.
ComPtr<IZTData> MakeRequest(const CallOptions& o) {
  ComPtr<IZTData> request;
  if (!Util::Data::CreateZTData(&request)) return {};
  request->SetWord(u"wCsCmdNo:", o.cmd);
  request->SetBuf(u"bufBody", MakeBuffer(o.body).Get());
  // The key's spelling is part of the data and must match what the reader of the bag looks up.
  if (o.noCrypt) request->SetBool(u"bCsCmdNoCyrpt", TRUE);
  if (!o.prefix.empty()) request->SetBuf(u"bufCsPrefix", MakeBuffer(o.prefix).Get());
  if (!o.keys.empty()) {
    // With --key A --key B, A is the encryption key and the array below holds A, then B.
    request->SetBuf(u"bufCsCmdCryptKey", MakeBuffer(o.keys.front()).Get());
    ComPtr<IZTArray> keys;
    request->SetNewArray(u"CsCmdDecryptKeyArray", &keys);
    if (keys) {
      for (const std::vector<BYTE>& key : o.keys) keys->AddBuf(MakeBuffer(key).Get());
    }
  }
  return request;
}

// Expects ascending samples and p from 0 to 1, and picks the nearest rank without interpolating.
// For 10 samples, p 0.5 gives 4.5 + 0.5 = 5, the sixth value; p 0.99 gives 8.91 + 0.5, cut to 9,
// the last.
double Percentile(std::vector<double> sorted, double p) {
  if (sorted.empty()) return 0;
  const std::size_t at = std::min(sorted.size() - 1, static_cast<std::size_t>(p * (sorted.size() - 1) + 0.5));
  return sorted[at];
}

}  // namespace

// Parses the options, fills the two settings bags, opens one processor, and sends the requests
// strictly one after the other. All requests share that processor and one codec, while each has
// its own sink and request bag.
int RunCsCallCommand(int argc, char** argv) {
  OptionReader in(argc, argv);
  if (in.WantsHelp()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  CallOptions o;
  if (std::string problem = ParseCallOptions(in, o); !problem.empty()) return Usage(problem);

  ComPtr<IZTData> codecSettings, socketSettings;
  if (!Util::Data::CreateZTData(&codecSettings) || !Util::Data::CreateZTData(&socketSettings)) {
    std::fprintf(stderr, "nimbic cs call: out of memory\n");
    return 2;
  }
  if (o.sessionKey) codecSettings->SetBuf(u"buf16SessionKey", MakeBuffer(*o.sessionKey).Get());
  codecSettings->SetDWord(u"dwUin", o.uin);
  codecSettings->SetByte(u"cMainVer", o.mainVer);
  codecSettings->SetByte(u"cSubVer", o.subVer);
  // Checked before the processor exists, so a bad proxy option ends with status 1 and nothing to
  // close.
  if (std::string problem = ApplyProxy(o, socketSettings.Get()); !problem.empty()) return Usage(problem);

  ComPtr<IZTCSProcessor> processor;
  if (!UtilCSProcessor::CreateCSProcessor(codecSettings.Get(), nullptr, &processor)) {
    std::fprintf(stderr, "nimbic cs call: the processor could not be created\n");
    return 2;
  }
  // Retry values and address are handed over before Open, which receives the socket and proxy
  // settings.
  processor->SetRetryParam(o.copies, o.retryLimit, o.retryInterval);
  // The last argument selects the transport: 0 for UDP, 1 for TCP.
  processor->SetServerAddr(Wide(o.host).GetString(), o.port, o.udp ? 0 : 1);
  if (FAILED(processor->Open(socketSettings.Get()))) {
    std::fprintf(stderr, "nimbic cs call: the %s channel to %s:%u could not be opened\n", o.udp ? "UDP" : "TCP",
                 o.host.c_str(), o.port);
    return 2;
  }
  ComPtr<IZTCmdCodec> codec;
  CRawBodyCmdCodec::Create(&codec);

  // Each request waits at most for its own retransmissions and a margin.
  const std::uint64_t waitMs = static_cast<std::uint64_t>(o.retryInterval) * std::max<BYTE>(o.retryLimit, 1) + 5000;
  std::vector<double> trips;
  unsigned long timeouts = 0;
  for (unsigned long i = 0; i < o.count; ++i) {
    // Lives for one pass of the loop, so the processor must not hold its address beyond that.
    CallSink sink;
    ComPtr<IZTData> request = MakeRequest(o);
    // Taken after the request is built but before SendData, so the round trip includes the
    // library's work of sending.
    const std::int64_t start = platform::MonotonicNs();
    const HRESULT hr = processor->SendData(request.Get(), codec.Get(), &sink);
    // A failed send ends the whole run with status 2, and with --count no summary is printed for
    // the requests already answered.
    if (FAILED(hr)) {
      std::fprintf(stderr, "nimbic cs call: the request could not be sent (%s)\n", platform::FormatResult(hr).c_str());
      processor->Close(0);
      return 2;
    }
    // The defaults wait up to 5000 * 3 + 5000 = 20000 ms. The largest options give 918005000 ms,
    // which still fits in 32 bits.
    Util::MsgLoop::RunUntil([&] { return sink.done; },
                            static_cast<std::uint32_t>(std::min<std::uint64_t>(waitMs, 0xFFFFFFFEu)));
    // Needed because sink is about to go out of scope; a late reply would otherwise be delivered
    // to a dead object.
    if (!sink.done) processor->CancelBySink(&sink);
    // Nanoseconds to milliseconds: 2500000 ns gives 2.5.
    const double ms = ((sink.done ? sink.end : platform::MonotonicNs()) - start) / 1e6;
    if (sink.answered) {
      // Only answered requests are recorded, so time-outs do not affect the median or the
      // percentile.
      trips.push_back(ms);
      if (!o.countGiven) {
        std::printf("reply cmd=0x%04x seq=%u rtt=%.3f ms\n%s\n", sink.cmd, sink.seq, ms,
                    csproto::CsHex(sink.body).c_str());
      }
    } else {
      // Covers both a time-out reported by the processor and a wait that ran out here.
      ++timeouts;
      if (!o.countGiven) std::printf("timeout\n");
    }
  }
  processor->Close(0);
  if (o.countGiven) {
    // Percentile relies on this order.
    std::sort(trips.begin(), trips.end());
    std::printf("%lu requests: %zu replies, %lu timeouts", o.count, trips.size(), timeouts);
    // When every request timed out there is no round trip to report, and Percentile would print a
    // misleading 0.
    if (!trips.empty()) {
      std::printf(", round trip median %.3f ms, 99th percentile %.3f ms", Percentile(trips, 0.5),
                  Percentile(trips, 0.99));
    }
    std::printf("\n");
  }
  // Output is buffered, so a write error such as a full disk may only show here; it then outranks
  // the time-out status.
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "nimbic cs call: standard output: %s\n", std::strerror(errno));
    return 2;
  }
  // A single time-out is enough for status 3, even if all other requests were answered.
  return timeouts ? 3 : 0;
}

}  // namespace nimbic::tools
