// The whole client path on loopback: a processor from CreateCSProcessor over
// the real channels and sockets, talking to the echo server run by the same
// message loop, or to a port that never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nimbic/codec/cmd_codec.h>
#include <nimbic/csproto/cs_processor_interfaces.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/msgloop.h>

#include "csproto/cs_echo_server.h"
#include "csproto/processor_sinks.h"

namespace nimbic::csproto {
namespace {

using nimbic::testing::AnsweringEchoSink;
using nimbic::testing::BufFieldOf;
using nimbic::testing::RecordingSink;
using nimbic::testing::WordFieldOf;

// The server and the processor are both given this key. kOwnKey reaches the server through its key
// list and the client through single requests; the two differ in every byte, so one can't pass for
// the other.
constexpr CsKey kSessionKey{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                            0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
constexpr CsKey kOwnKey{0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0x88,
                        0x79, 0x6A, 0x5B, 0x4C, 0x3D, 0x2E, 0x1F, 0x00};
// An upper limit for waits that end as soon as their condition holds; only a failing test takes
// this long.
constexpr std::uint32_t kWaitMs = 5000;

std::vector<BYTE> Bytes(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

std::vector<BYTE> Reversed(std::vector<BYTE> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

ComPtr<IZTData> NewBag() {
  ComPtr<IZTData> bag;
  Util::Data::CreateZTData(&bag);
  return bag;
}

void SetBytes(IZTData* bag, LPCWSTR name, const BYTE* bytes, size_t size) {
  CZTBuffer b(bytes, static_cast<UINT>(size));
  bag->SetBuf(name, b);
}

void SetBytes(IZTData* bag, LPCWSTR name, const std::vector<BYTE>& bytes) {
  SetBytes(bag, name, bytes.data(), bytes.size());
}

// How a request body travels: under the key set on the processor, under a key the request brings
// itself, or unencrypted.
enum class Crypt { kSessionKey, kOwnKey, kPlain };

// With the session key nothing extra is set, since the processor already holds it; the other two
// choices add their fields to the request.
ComPtr<IZTData> Request(WORD cmd, const std::vector<BYTE>& body, Crypt crypt = Crypt::kSessionKey) {
  ComPtr<IZTData> r = NewBag();
  r->SetWord(u"wCsCmdNo:", cmd);
  SetBytes(r.Get(), u"bufBody", body);
  if (crypt == Crypt::kPlain) r->SetBool(u"bCsCmdNoCyrpt", TRUE);
  if (crypt == Crypt::kOwnKey) {
    SetBytes(r.Get(), u"bufCsCmdCryptKey", kOwnKey.data(), kOwnKey.size());
    // Clear bytes ahead of the ciphertext, so the own-key cases also make the server look past a
    // prefix.
    const BYTE prefix[] = {0xAA, 0xBB};
    SetBytes(r.Get(), u"bufCsPrefix", prefix, sizeof prefix);
    ComPtr<IZTArray> keys;
    // The server replies under the key that opened the request, so the same key has to be listed
    // for decrypting the reply.
    r->SetNewArray(u"CsCmdDecryptKeyArray", &keys);
    CZTBuffer k(kOwnKey.data(), static_cast<UINT>(kOwnKey.size()));
    keys->AddBuf(k);
  }
  return r;
}

// A bound UDP socket on loopback that never answers; counts what reaches it.
class SilentPort {
 public:
  // The port is left at 0 for the kernel to choose, and getsockname then reads back the choice. A
  // non-blocking socket lets Datagrams stop once the queue is empty.
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  WORD port() const { return port_; }
  // Empties the socket's queue and adds to a running total, so a later call includes what earlier
  // calls counted. Datagrams wait in the kernel until then, and one longer than the buffer still
  // counts once.
  int Datagrams() {
    char buffer[2048];
    while (::recv(fd_, buffer, sizeof buffer, 0) >= 0) ++datagrams_;
    return datagrams_;
  }

 private:
  int fd_ = -1;
  WORD port_ = 0;
  int datagrams_ = 0;
};

// Starts a server and a codec for each test; the test itself opens the processor, since transport,
// port and retry values vary. Client and server share one message loop, so neither makes progress
// unless the test runs it.
class CsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CRawBodyCmdCodec::Create(&codec_), S_OK);
    CsEchoOptions options;
    options.session_key = kSessionKey;
    options.keys = {kOwnKey};
    // Pushes are on for every test, so a push follows the first request the server answers,
    // whether or not the test looks at it.
    options.push_cmd = kPushCmd;
    server_.emplace(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  void TearDown() override {
    // The processor goes before the server, and the loop then runs once for work still queued.
    // Only after that must the sink have no references left.
    if (processor_) processor_->Release();
    processor_ = nullptr;
    server_.reset();
    Util::MsgLoop::RunFor(0);
    EXPECT_EQ(sink_.refs, 0u);
  }

  // A processor with the session key, opened to port over TCP or UDP.
  void Open(bool tcp, WORD port, BYTE retryLimit = 3, DWORD retryInterval = 5000) {
    ComPtr<IZTData> settings = NewBag();
    SetBytes(settings.Get(), u"buf16SessionKey", kSessionKey.data(), kSessionKey.size());
    settings->SetDWord(u"dwUin", 10001);
    // Success is 1 here, not S_OK.
    ASSERT_EQ(UtilCSProcessor::CreateCSProcessor(settings.Get(), nullptr, &processor_), 1);
    // The retry values and the address are set before Open. The default interval is as long as
    // kWaitMs, which keeps repeated writes out of tests that count requests.
    ASSERT_EQ(processor_->SetRetryParam(1, retryLimit, retryInterval), S_OK);
    ASSERT_EQ(processor_->SetServerAddr(u"127.0.0.1", port, tcp ? 1 : 0), S_OK);
    ComPtr<IZTData> socketSettings = NewBag();
    ASSERT_EQ(processor_->Open(socketSettings.Get()), S_OK);
  }
  void OpenToServer(bool tcp) { Open(tcp, tcp ? server_->tcp_port() : server_->udp_port()); }

  // Waiting has to run the loop rather than block, because the server's side of the exchange
  // happens on it as well.
  bool RunUntil(const std::function<bool()>& done) { return Util::MsgLoop::RunUntil(done, kWaitMs); }

  // Differs from the commands of the ordinary requests, 0x0101 to 0x0108, so a push can't be
  // mistaken for a reply to one of them.
  static constexpr WORD kPushCmd = 0x0F01;
  ComPtr<IZTCmdCodec> codec_;
  std::optional<CsEchoServer> server_;
  // Holds a reference that must be released by hand. A test that releases it early sets it to
  // null, so that TearDown doesn't release it again.
  IZTCSProcessor* processor_ = nullptr;
  RecordingSink sink_;
};

struct RoundTripCase {
  const char* name;
  bool tcp;
  Crypt crypt;
  friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

class CsRoundTrip : public CsEndToEndTest, public ::testing::WithParamInterface<RoundTripCase> {};

// The second request goes out without waiting for the first reply, so two are pending at once and
// each reply must find its own request.
TEST_P(CsRoundTrip, RepliesCarryTheReversedBodyAndConsecutiveSequences) {
  const RoundTripCase& c = GetParam();
  OpenToServer(c.tcp);
  const std::vector<BYTE> body = Bytes("request body of some length");
  ComPtr<IZTData> first = Request(0x0101, body, c.crypt);
  ComPtr<IZTData> second = Request(0x0101, Bytes("second"), c.crypt);
  ASSERT_EQ(processor_->SendData(first.Get(), codec_.Get(), &sink_), S_OK);
  ASSERT_EQ(processor_->SendData(second.Get(), codec_.Get(), &sink_), S_OK);
  ASSERT_TRUE(RunUntil([&] { return sink_.replies.size() == 2; }));

  EXPECT_TRUE(sink_.time_outs.empty());
  // Replies are matched by request pointer, since the order of arrival isn't part of what is
  // tested.
  IZTData* replyToFirst = sink_.replies[0].request == first.Get() ? sink_.replies[0].reply.Get()
                                                                  : sink_.replies[1].reply.Get();
  IZTData* replyToSecond = sink_.replies[0].request == first.Get() ? sink_.replies[1].reply.Get()
                                                                   : sink_.replies[0].reply.Get();
  EXPECT_EQ(BufFieldOf(replyToFirst, u"bufBody"), Reversed(body));
  EXPECT_EQ(BufFieldOf(replyToSecond, u"bufBody"), Reversed(Bytes("second")));
  EXPECT_EQ(WordFieldOf(replyToFirst, u"wCsCmdNo:"), 0x0101);
  // Sequences are 16 bits wide and wrap: after 65535 comes (65535 + 1) % 65536 = 0.
  EXPECT_EQ(WordFieldOf(replyToSecond, u"wCsSenderSeq"), (WordFieldOf(replyToFirst, u"wCsSenderSeq") + 1) % 65536);
  // The reply names the key that opened it only when that key came with the request; under the
  // session key or in plain the field stays empty.
  const std::vector<BYTE> decryptKey = BufFieldOf(replyToFirst, u"bufCsCmdDecryptKey");
  if (c.crypt == Crypt::kOwnKey) {
    EXPECT_EQ(decryptKey, std::vector<BYTE>(kOwnKey.begin(), kOwnKey.end()));
  } else {
    EXPECT_TRUE(decryptKey.empty());
  }
  const CsEchoCounts& counts = server_->counts();
  // The push after the first request finds no echo handler: nothing answers it.
  EXPECT_EQ(c.tcp ? counts.tcp_requests : counts.udp_requests, 2u);
  // Two requests but one push: the second request sets off no other.
  EXPECT_EQ(counts.pushes, 1u);
}

INSTANTIATE_TEST_SUITE_P(Transports, CsRoundTrip,
                         ::testing::Values(RoundTripCase{"TcpSessionKey", true, Crypt::kSessionKey},
                                           RoundTripCase{"TcpOwnKey", true, Crypt::kOwnKey},
                                           RoundTripCase{"TcpPlain", true, Crypt::kPlain},
                                           RoundTripCase{"UdpSessionKey", false, Crypt::kSessionKey},
                                           RoundTripCase{"UdpOwnKey", false, Crypt::kOwnKey},
                                           RoundTripCase{"UdpPlain", false, Crypt::kPlain}),
                         [](const auto& info) { return std::string(info.param.name); });

class CsServerPush : public CsEndToEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CsServerPush, ThePushReachesTheEchoHandlerAndItsAnswerTheServer) {
  OpenToServer(GetParam());
  AnsweringEchoSink echo;
  // Prepared in advance, because the handler answers while the loop is running. It uses the push's
  // command and the session key.
  ComPtr<IZTData> answer = Request(kPushCmd, Bytes("answer"));
  echo.answer = answer;
  echo.codec = codec_.Get();
  ASSERT_EQ(processor_->SetServerEchoSink(&echo), S_OK);
  ComPtr<IZTData> request = Request(0x0102, Bytes("hello"));
  ASSERT_EQ(processor_->SendData(request.Get(), codec_.Get(), &sink_), S_OK);
  // The server answers the handler's answer too; that reply repeats the
  // push's command and sequence and is dropped as a repeat.
  const auto requests = [&] { return GetParam() ? server_->counts().tcp_requests : server_->counts().udp_requests; };
  // The two requests are the client's own and the handler's answer to the push. Waiting for all
  // three conditions leaves their order open.
  ASSERT_TRUE(RunUntil([&] { return sink_.replies.size() == 1 && !echo.cmds.empty() && requests() == 2; }));
  // Gives a wrongly repeated push or a further answer time to show up before the counts are
  // checked.
  Util::MsgLoop::RunFor(100);
  EXPECT_EQ(echo.cmds, std::vector<WORD>{kPushCmd});
  EXPECT_EQ(echo.bodies[0], Bytes("push"));
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(server_->counts().pushes, 1u);
  // The sink is a local that dies with this function, while the processor lives until TearDown, so
  // it has to be detached here.
  processor_->SetServerEchoSink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transports, CsServerPush, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

TEST_F(CsEndToEndTest, ASilentServerGetsEveryWriteThenTheRequestTimesOut) {
  SilentPort silent;
  // Three writes at an interval of 100, short enough for the test to sit through all of them.
  Open(false, silent.port(), 3, 100);
  ComPtr<IZTData> request = Request(0x0103, Bytes("anyone?"));
  ASSERT_EQ(processor_->SendData(request.Get(), codec_.Get(), &sink_), S_OK);
  ASSERT_TRUE(RunUntil([&] { return sink_.calls() == 1; }));
  Util::MsgLoop::RunFor(250);  // no write after the time-out
  // The limit counts the first write too: 3 means one write and two repeats, not three repeats.
  EXPECT_EQ(silent.Datagrams(), 3);
  // A request that runs out of time ends with reason 0, unlike one ended by Close, which gets the
  // caller's value.
  ASSERT_EQ(sink_.reasons, std::vector<int>{0});
  EXPECT_TRUE(sink_.replies.empty());
}

TEST_F(CsEndToEndTest, CloseEndsEveryPendingRequestWithItsReason) {
  SilentPort silent;
  Open(false, silent.port());
  ComPtr<IZTData> a = Request(0x0104, Bytes("a"));
  ComPtr<IZTData> b = Request(0x0105, Bytes("b"));
  ASSERT_EQ(processor_->SendData(a.Get(), codec_.Get(), &sink_), S_OK);
  ASSERT_EQ(processor_->SendData(b.Get(), codec_.Get(), &sink_), S_OK);
  // Lets the loop handle both requests before the close; neither can be answered, so both are
  // still pending.
  Util::MsgLoop::RunFor(20);
  ASSERT_EQ(processor_->Close(7), S_OK);
  // Checked before the loop runs again, so both calls must come from within Close itself.
  EXPECT_EQ(sink_.reasons, (std::vector<int>{7, 7}));
  Util::MsgLoop::RunFor(50);
  // Still two: the closed requests don't end a second time later on.
  EXPECT_EQ(sink_.calls(), 2u);
}

TEST_F(CsEndToEndTest, ARequestInFlightWhenTheProcessorGoesEndsWithoutACall) {
  OpenToServer(true);
  ComPtr<IZTData> request = Request(0x0106, Bytes("late"));
  ASSERT_EQ(processor_->SendData(request.Get(), codec_.Get(), &sink_), S_OK);
  // Released without Close, with a request pending. The sink must be let go at once, which the
  // next check tests before the loop runs.
  processor_->Release();
  processor_ = nullptr;
  EXPECT_EQ(sink_.refs, 0u);
  Util::MsgLoop::RunFor(200);  // the reply arrives at a closed connection
  EXPECT_EQ(sink_.calls(), 0u);
}

TEST_F(CsEndToEndTest, AServerThatGoesAwayTimesOutTheRequestOnce) {
  OpenToServer(true);
  ComPtr<IZTData> first = Request(0x0107, Bytes("first"));
  ASSERT_EQ(processor_->SendData(first.Get(), codec_.Get(), &sink_), S_OK);
  // The first reply proves that the connection was up before the server stops.
  ASSERT_TRUE(RunUntil([&] { return sink_.replies.size() == 1; }));
  server_->Stop();
  ComPtr<IZTData> second = Request(0x0107, Bytes("second"));
  // Sent before the close is seen, or refused after it: either way at most
  // one end for it, and none after a refusal.
  const HRESULT hr = processor_->SendData(second.Get(), codec_.Get(), &sink_);
  // If the send was accepted, the sink ends with two calls: the first reply and one time-out for
  // the second request. If it was refused, only the first reply remains.
  if (SUCCEEDED(hr)) {
    ASSERT_TRUE(RunUntil([&] { return sink_.calls() == 2; }));
    EXPECT_EQ(sink_.time_outs, std::vector<IZTData*>{second.Get()});
  }
  Util::MsgLoop::RunFor(100);
  EXPECT_EQ(sink_.calls(), SUCCEEDED(hr) ? 2u : 1u);
}

TEST_F(CsEndToEndTest, AConnectionRefusedTimesOutTheWaitingRequest) {
  SilentPort unused;  // a port with no TCP listener
  // The helper holds the number for UDP only, so a TCP connect to it is refused.
  Open(true, unused.port());
  ComPtr<IZTData> request = Request(0x0108, Bytes("nobody"));
  // The send is accepted although no connection exists yet; the request waits and ends when the
  // connect fails.
  ASSERT_EQ(processor_->SendData(request.Get(), codec_.Get(), &sink_), S_OK);
  ASSERT_TRUE(RunUntil([&] { return sink_.calls() == 1; }));
  // The same reason as for a silent server, so a caller can't tell the two apart by it.
  EXPECT_EQ(sink_.reasons, std::vector<int>{0});
  Util::MsgLoop::RunFor(50);
  EXPECT_EQ(sink_.calls(), 1u);
}

}  // namespace
}  // namespace nimbic::csproto
