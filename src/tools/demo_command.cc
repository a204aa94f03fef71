// `nimbic demo`: the library's main path end to end on loopback. It starts
// the protocol's echo server in this process and sends requests to it through
// the client/server processor over TCP and UDP: under the session key, under
// a per-command key, in clear, one that times out against a port that never
// answers, and one packet the server sends on its own, answered by an echo
// handler. Each exchange is told as it happens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nimbic/codec/cmd_codec.h>
#include <nimbic/csproto/cs_processor_interfaces.h>
#include <nimbic/data/data_util.h>
#include <nimbic/log/zt_log.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/msgloop.h>

#include "csproto/cs_echo_server.h"
#include "csproto/cs_wire.h"
#include "platform/clock.h"
#include "tools/commands.h"

namespace nimbic::tools {
namespace {

using csproto::CsEchoOptions;
using csproto::CsEchoServer;
using csproto::CsKey;

constexpr const char kUsage[] =
    "usage: nimbic demo\n"
    "\n"
    "Starts the protocol's echo server on 127.0.0.1 inside this process and\n"
    "sends it requests through the library's client/server processor, over\n"
    "TCP and UDP: under the session key, under a per-command key, in clear,\n"
    "one to a port that never answers (it times out), and one packet the\n"
    "server pushes on its own, answered by an echo handler. Prints an\n"
    "account of each exchange; the library's log holds the protocol's own\n"
    "lines (see nimbic log).\n"
    "\n"
    "Exit status: 0 every exchange went as expected, 2 one did not.\n";

// Both ends draw on these two constants: Run gives them to the server, OpenProcessor and Exchange
// to the client side. A key changed for one end alone would leave the other unable to open the
// bodies.
constexpr CsKey kSessionKey{0x6E, 0x69, 0x6D, 0x62, 0x69, 0x63, 0x2D, 0x73,
                            0x65, 0x73, 0x73, 0x69, 0x6F, 0x6E, 0x21, 0x00};
constexpr CsKey kCommandKey{0x63, 0x6F, 0x6D, 0x6D, 0x61, 0x6E, 0x64, 0x2D,
                            0x6B, 0x65, 0x79, 0x2D, 0x30, 0x30, 0x31, 0x00};
// Differs from the request commands 0x0101 to 0x0105, so the pushed packet can be told from a
// reply in the printed account.
constexpr WORD kPushCmd = 0x0F01;
// The longest the loop runs for one exchange or for the push. It must stay well above the silent
// port's three tries at 150 ms, or the wait would end before the processor reports its time-out.
constexpr std::uint32_t kWaitMs = 5000;

ComPtr<IZTData> NewBag() {
  ComPtr<IZTData> bag;
  Util::Data::CreateZTData(&bag);
  return bag;
}

void SetBytes(IZTData* bag, LPCWSTR name, const std::uint8_t* bytes, std::size_t size) {
  CZTBuffer b(bytes, static_cast<UINT>(size));
  bag->SetBuf(name, b);
}

// Stores the characters without a closing zero: "thanks" becomes 6 bytes.
void SetText(IZTData* bag, LPCWSTR name, const std::string& text) {
  SetBytes(bag, name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A missing field and an empty one both give an empty string; HasField is there for telling
// whether the field exists. The size is passed on explicitly, so zero bytes inside the text
// survive.
std::string TextOf(IZTDataRead* bag, LPCWSTR name) {
  CZTBuffer b;
  if (!Util::Data::GetZTDataBuf(bag, name, b) || b.IsEmpty()) return {};
  return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

bool HasField(IZTDataRead* bag, LPCWSTR name) {
  CZTBuffer b;
  return Util::Data::GetZTDataBuf(bag, name, b) != 0;
}

// The result of the read is not looked at; starting from 0 gives a defined value if nothing is
// written.
WORD WordOf(IZTDataRead* bag, LPCWSTR name) {
  WORD v = 0;
  bag->GetWord(name, &v);
  return v;
}

// One request's end, seen on the loop.
class DemoSink final : public IZTCSProcessorSink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constants because the sink lives on the stack of Exchange: references neither
  // keep it alive nor delete it, and its scope alone sets its lifetime.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Takes the time first, then keeps its own reference so that the reply can still be read after
  // the callback returns. Setting the member also makes Done true, which ends the wait in
  // Exchange.
  HRESULT OnRecvReply(IZTData* reply, IZTData*) override {
    end_ = platform::MonotonicNs();
    this->reply = ComPtr<IZTData>(reply);
    return S_OK;
  }
  // The reason arrives as a field of the request that was sent, not as an argument.
  HRESULT OnTimeOut(IZTData* request) override {
    end_ = platform::MonotonicNs();
    timedOut = true;
    request->GetByte(u"ZTCSProcessor_cTimeoutSeason", &reason);
    return S_OK;
  }
  bool Done() const { return reply || timedOut; }
  // Means something only once Done is true, as end_ is 0 until then. Times are in nanoseconds: a
  // difference of 2,500,000 gives 2.5 ms.
  double Ms(std::int64_t start) const { return (end_ - start) / 1e6; }

  ComPtr<IZTData> reply;
  bool timedOut = false;
  BYTE reason = 0;

 private:
  std::int64_t end_ = 0;
};

// Answers a pushed packet with a body of its own.
class DemoEchoHandler final : public IZTCSServerEchoSink {
 public:
  // Borrows the codec without taking a reference; Demo holds it in a member that outlives the
  // handler, a local of Run.
  explicit DemoEchoHandler(IZTCmdCodec* codec) : codec_(codec) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Notes what was pushed for WaitForPush to check and print, then builds the answer under the
  // same command. Storing cmd is what ends that wait.
  HRESULT OnServerEcho(WORD cmd, IZTData* received, IZTData** answer, IZTCmdCodec** codec) override {
    this->cmd = cmd;
    seq = WordOf(received, u"wCsSenderSeq");
    // A pushed body is read from bufBodyBuf, unlike the reply body in Exchange, which comes from
    // bufBody.
    body = TextOf(received, u"bufBodyBuf");
    ComPtr<IZTData> a = NewBag();
    a->SetWord(u"wCsCmdNo:", cmd);
    SetText(a.Get(), u"bufBody", "thanks");
    *answer = a.Detach();
    // Both results leave with a reference that the caller owns: Detach gives up the one held on
    // the answer, and AddRef makes one for the codec, which this class merely borrows.
    codec_->AddRef();
    *codec = codec_;
    return S_OK;
  }
  // Empty until a push arrives, so that any command value, 0 included, counts as an arrival.
  std::optional<WORD> cmd;
  WORD seq = 0;
  std::string body;

 private:
  IZTCmdCodec* codec_;
};

// Owns what the steps share: the codec, the server and the silent socket. Server, processors and
// handlers are all driven by the message loop that Run turns while it waits, so nothing moves
// between those waits.
class Demo {
 public:
  int Run() {
    CRawBodyCmdCodec::Create(&codec_);
    CsEchoOptions options;
    options.session_key = kSessionKey;
    options.keys = {kCommandKey};
    options.push_cmd = kPushCmd;
    // Held in an optional so that it can be built once the options are filled in and destroyed at
    // a chosen moment further down.
    server_.emplace(options);
    std::string error;
    if (!server_->Start(&error)) {
      std::fprintf(stderr, "nimbic demo: the echo server could not start: %s\n", error.c_str());
      return 2;
    }
    std::printf("echo server on 127.0.0.1: TCP port %u, UDP port %u\n", server_->tcp_port(), server_->udp_port());
    std::printf("  session key %s, one per-command key %s\n\n", csproto::CsHex(kSessionKey.data(), 16).c_str(),
                csproto::CsHex(kCommandKey.data(), 16).c_str());

    bool ok = true;
    ComPtr<IZTCSProcessor> tcp = OpenProcessor(true, server_->tcp_port(), 3, 5000);
    ComPtr<IZTCSProcessor> udp = OpenProcessor(false, server_->udp_port(), 3, 5000);
    if (!tcp || !udp) return 2;
    DemoEchoHandler echo(codec_.Get());
    // Must be in place before the first request, because that request is what sets off the push.
    tcp->SetServerEchoSink(&echo);

    std::printf("1. TCP (each packet after its 2-byte length), body under the session key\n");
    // `&=` does not short-circuit, so a failed step lowers the final verdict and the later ones
    // still run.
    ok &= Exchange(tcp.Get(), 0x0101, "hello, server", Cipher::kSession);
    ok &= WaitForPush(echo);
    std::printf("3. TCP, body under a per-command key, after 2 clear prefix bytes\n");
    ok &= Exchange(tcp.Get(), 0x0102, "a secret of this command", Cipher::kCommandKey);
    std::printf("4. UDP, body in clear\n");
    ok &= Exchange(udp.Get(), 0x0103, "nothing to hide", Cipher::kNone);
    std::printf("5. UDP, body under the session key, the same command twice\n");
    ok &= Exchange(udp.Get(), 0x0104, "first", Cipher::kSession);
    ok &= Exchange(udp.Get(), 0x0104, "second: the next sequence number", Cipher::kSession);

    // The socket is bound before the processor opens, and holds the datagrams in its queue until
    // SilentCopies counts them.
    const std::uint16_t silentPort = SilentPort();
    ComPtr<IZTCSProcessor> silent = OpenProcessor(false, silentPort, 3, 150);
    if (!silent) return 2;
    std::printf("6. UDP to port %u, where nothing answers: 3 writes 150 ms apart\n", silentPort);
    ok &= Exchange(silent.Get(), 0x0105, "anyone there?", Cipher::kSession, /*expectReply=*/false);
    const int copies = SilentCopies();
    std::printf("   the silent port received %d copies of the request\n\n", copies);
    // Exactly three: fewer means a lost retry, more means the retry limit was not kept.
    ok &= copies == 3;

    // The handler is declared after the processor and so is destroyed before it; clearing the
    // pointer keeps the processor from holding a dead one.
    tcp->SetServerEchoSink(nullptr);
    for (IZTCSProcessor* p : {tcp.Get(), udp.Get(), silent.Get()}) p->Close(0);
    // Gives work still queued on the loop a moment to run before the counts are read.
    Util::MsgLoop::RunFor(20);
    const csproto::CsEchoCounts& counts = server_->counts();
    std::printf("\nthe server saw %llu TCP and %llu UDP requests and pushed %llu packet\n",
                static_cast<unsigned long long>(counts.tcp_requests),
                static_cast<unsigned long long>(counts.udp_requests),
                static_cast<unsigned long long>(counts.pushes));
    // Ends the life of the counts reference too, so the totals are printed above. Flushing comes
    // after, so that anything logged during the server's shutdown is included.
    server_.reset();
    ZTLog::FlushLog();
    std::printf("%s\n", ok ? "every exchange went as expected" : "an exchange did not go as expected");
    return ok ? 0 : 2;
  }

 private:
  enum class Cipher { kSession, kCommandKey, kNone };

  // Sets identity and session key at creation, then retries and address, and opens the channel
  // last. On failure it prints why and returns an empty pointer, which Run turns into status 2.
  ComPtr<IZTCSProcessor> OpenProcessor(bool tcp, WORD port, BYTE retryLimit, DWORD retryInterval) {
    ComPtr<IZTData> settings = NewBag();
    SetBytes(settings.Get(), u"buf16SessionKey", kSessionKey.data(), kSessionKey.size());
    settings->SetDWord(u"dwUin", 10001);
    settings->SetByte(u"cMainVer", 1);
    settings->SetByte(u"cSubVer", 0);
    ComPtr<IZTCSProcessor> p;
    if (!UtilCSProcessor::CreateCSProcessor(settings.Get(), nullptr, &p)) {
      std::fprintf(stderr, "nimbic demo: no processor\n");
      return {};
    }
    p->SetRetryParam(1, retryLimit, retryInterval);
    p->SetServerAddr(u"127.0.0.1", port, tcp ? 1 : 0);
    ComPtr<IZTData> socketSettings = NewBag();  // no proxy: loopback
    if (FAILED(p->Open(socketSettings.Get()))) {
      std::fprintf(stderr, "nimbic demo: the %s channel could not be opened\n", tcp ? "TCP" : "UDP");
      return {};
    }
    return p;
  }

  // Sends one request and turns the loop until the sink has an outcome. The server reverses
  // bodies, so "first" must come back as "tsrif". With expectReply false the verdict flips: only a
  // reported time-out passes, and a reply fails.
  bool Exchange(IZTCSProcessor* p, WORD cmd, const std::string& body, Cipher cipher, bool expectReply = true) {
    ComPtr<IZTData> request = NewBag();
    request->SetWord(u"wCsCmdNo:", cmd);
    SetText(request.Get(), u"bufBody", body);
    // The session key needs no field of its own: it was given to the processor at creation, and a
    // request that says nothing else uses it.
    if (cipher == Cipher::kNone) request->SetBool(u"bCsCmdNoCyrpt", TRUE);
    // The command's key goes in twice, alone and in an array of decryption keys, next to the two
    // prefix bytes that travel in clear.
    if (cipher == Cipher::kCommandKey) {
      SetBytes(request.Get(), u"bufCsCmdCryptKey", kCommandKey.data(), kCommandKey.size());
      const std::uint8_t prefix[] = {0x00, 0x01};
      SetBytes(request.Get(), u"bufCsPrefix", prefix, sizeof prefix);
      ComPtr<IZTArray> keys;
      request->SetNewArray(u"CsCmdDecryptKeyArray", &keys);
      CZTBuffer key(kCommandKey.data(), static_cast<UINT>(kCommandKey.size()));
      if (keys) keys->AddBuf(key);
    }
    DemoSink sink;
    const std::int64_t start = platform::MonotonicNs();
    if (FAILED(p->SendData(request.Get(), codec_.Get(), &sink))) {
      std::printf("   the request could not be sent\n\n");
      return false;
    }
    std::printf("   -> cmd 0x%04x, \"%s\" (%zu bytes)\n", cmd, body.c_str(), body.size());
    // The result is ignored, since the sink itself tells the three endings apart: a reply, a
    // time-out, or neither within the wait.
    Util::MsgLoop::RunUntil([&] { return sink.Done(); }, kWaitMs);
    if (sink.reply) {
      const std::string back = TextOf(sink.reply.Get(), u"bufBody");
      std::printf("   <- reply cmd 0x%04x seq %u after %.2f ms: \"%s\"%s\n\n", WordOf(sink.reply.Get(), u"wCsCmdNo:"),
                  WordOf(sink.reply.Get(), u"wCsSenderSeq"), sink.Ms(start), back.c_str(),
                  HasField(sink.reply.Get(), u"bufCsCmdDecryptKey") ? ", opened with the command's own key" : "");
      return expectReply && back == std::string(body.rbegin(), body.rend());
    }
    if (sink.timedOut) {
      std::printf("   <- no reply: timed out after %.0f ms (reason %u: a real time-out)\n", sink.Ms(start),
                  sink.reason);
      return !expectReply;
    }
    // The sink is about to go out of scope with the request still pending, so the processor has to
    // forget it first.
    p->CancelBySink(&sink);
    std::printf("   <- nothing within %u ms\n\n", kWaitMs);
    return false;
  }

  // The push may already have arrived while the first Exchange was turning the loop; then cmd is
  // set and the condition holds from the start. Only the command decides the result, the sequence
  // and body are just shown.
  bool WaitForPush(DemoEchoHandler& echo) {
    std::printf("2. the server pushes a packet of its own after the first request\n");
    Util::MsgLoop::RunUntil([&] { return echo.cmd.has_value(); }, kWaitMs);
    if (!echo.cmd) {
      std::printf("   <- no push arrived\n\n");
      return false;
    }
    std::printf("   <- cmd 0x%04x seq %u: \"%s\"; the echo handler answered \"thanks\" with the same\n"
                "      command and sequence\n\n",
                *echo.cmd, echo.seq, echo.body.c_str());
    return *echo.cmd == kPushCmd;
  }

  // A UDP port that nobody reads, bound for the demo's life.
  std::uint16_t SilentPort() {
    // Binding without reading matters: the kernel queues the datagrams quietly, whereas a closed
    // port would usually answer with an ICMP error. The zeroed address asks for port 0, so the
    // system picks one and getsockname reads it back.
    silent_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (silent_fd_ < 0 || ::bind(silent_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(silent_fd_, reinterpret_cast<sockaddr*>(&a), &l) != 0) {
      // On this path SilentCopies finds nothing, so the check for three copies fails and the demo
      // ends with status 2.
      return 9;  // discard: nothing answers there either
    }
    return ntohs(a.sin_port);
  }

  // Empties the queue without blocking: recv returns -1 once nothing is left. An empty datagram
  // returns 0 and still counts, and one longer than the buffer is cut but counts once.
  int SilentCopies() const {
    int copies = 0;
    char buffer[2048];
    while (silent_fd_ >= 0 && ::recv(silent_fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++copies;
    return copies;
  }

  ComPtr<IZTCmdCodec> codec_;
  std::optional<CsEchoServer> server_;
  int silent_fd_ = -1;

 public:
  // Runs after Run has returned, so the socket stays bound through the whole silent exchange and
  // its count.
  ~Demo() {
    if (silent_fd_ >= 0) ::close(silent_fd_);
  }
};

}  // namespace

// The first argument decides, as both paths return: `demo x --help` complains about x and prints
// no help.
int RunDemoCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "nimbic demo: unexpected argument '%s' (see nimbic demo --help)\n", argv[i]);
    return 1;
  }
  return Demo().Run();
}

}  // namespace nimbic::tools
