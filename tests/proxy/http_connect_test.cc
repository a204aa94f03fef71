// The HTTP CONNECT proxy against a scripted proxy on loopback: the tunnel,
// the escalation from none to Basic to NTLM over new connections, the
// credential prompt, the watchdog and the failures as the caller sees them.
#include "proxy/http_connect_tcp.h"

#include <cstring>

#include <nimbic/net/network.h>
#include <nimbic/proxy/proxy_credentials.h>

#include "net/host_resolve_mgr.h"
#include "net/net_test_util.h"
#include "net/proxy_info.h"
#include "platform/host_lookup.h"
#include "platform/socket_error.h"
#include "proxy/fake_http_proxy.h"
#include "proxy/http_connect_text.h"
#include "proxy/proxy_watchdog.h"
#include "support/log_capture.h"

namespace nimbic::proxy::testing {
namespace {

using net::testing::ConnectRecorder;
using net::testing::RunUntil;
using net::testing::SetHost;
using net::testing::Settings;
using net::testing::TcpRecorder;

constexpr char k200[] = "HTTP/1.1 200 Connection established\r\n\r\n";
// Offers Basic alone. With a domain in the settings the client still turns to NTLM after a second
// one of these, so NTLM does not wait for an offer.
constexpr char k407[] =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n";

int UnknownNames(const char*, const char*, std::vector<platform::HostAddress>&) { return platform::kWsaHostNotFound; }

// Gives each test a failing lookup and takes back the process-wide state it may set. The tests
// share one course: script a FakeHttpProxy, build the client with Make(), Advise a
// ConnectRecorder, Connect to Target(), and run until the sink has an entry.
class HttpConnectTest : public net::testing::SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    previous_ = platform::SetHostLookupForTesting(&UnknownNames);
    net::ResetHostResolveMgrForTesting();
  }
  void TearDown() override {
    // The prompt and the system proxy account outlive a test. A "bob" left behind by the prompt
    // test could log in for a later test that expects -2.
    Util::Network::SetProxyCredentialPrompt(nullptr, nullptr);
    net::ClearSystemProxyAccountForTesting();
    net::ResetHostResolveMgrForTesting();
    platform::SetHostLookupForTesting(previous_);
    SocketTest::TearDown();
  }

  // An HTTP proxy component as the factory makes it from the settings.
  static ComPtr<IZTConnectTCP> Make(std::uint16_t proxyPort, const char16_t* user = nullptr,
                                    const char16_t* password = nullptr, const char16_t* domain = nullptr,
                                    bool system = false, const char16_t* proxyHost = u"127.0.0.1") {
    ComPtr<IZTData> bag = Settings();
    // Type 4 selects the HTTP CONNECT component. This bag describes the proxy; the target comes
    // later, through Connect().
    bag->SetByte(u"cProxy_Type", 4);
    bag->SetStr(u"strProxy_Addr", proxyHost);
    bag->SetWord(u"wProxy_Port", proxyPort);
    if (user) bag->SetStr(u"strProxy_UserName", user);
    if (password) bag->SetStr(u"strProxy_Password", password);
    if (domain) bag->SetStr(u"strProxy_Domain", domain);
    if (system) bag->SetBool(u"bProxy_UseIESetting", 1);
    ComPtr<IZTConnectTCP> c;
    EXPECT_EQ(Util::Network::CreateConnectTCP(bag.Get(), 0, &c), 1);
    return c;
  }
  static ComPtr<IZTData> Target() {
    ComPtr<IZTData> bag = Settings();
    SetHost(bag.Get(), u"bufIP", u"target.test");
    bag->SetWord(u"wPort", 8443);
    return bag;
  }

 private:
  platform::HostLookupFn previous_ = nullptr;
};

TEST_F(HttpConnectTest, A200OpensTheTunnelAtOnce) {
  // The extra bytes are sent in one piece with the headers, so the client can meet them while it
  // still reads the reply.
  FakeHttpProxy proxy({std::string(k200) + "extra bytes after the status line"});
  ComPtr<IZTConnectTCP> c = Make(proxy.port());
  ConnectRecorder sink;
  c->Advise(&sink);
  ASSERT_EQ(c->Connect(Target().Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
  ASSERT_EQ(sink.errors[0], "");
  ASSERT_EQ(sink.streams.size(), 1u);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0],
            "CONNECT target.test:8443 HTTP/1.1\r\nAccept: */*\r\nContent-Type: text/html\r\n"
            "Proxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n");
  // The tunnel carries bytes both ways; what followed the status line is not delivered.
  TcpRecorder data;
  sink.streams[0]->Advise(&data);
  BYTE hello[] = {'h', 'e', 'l', 'l', 'o'};
  UINT sent = 0;
  ASSERT_EQ(sink.streams[0]->Send(5, hello, &sent), S_OK);
  ASSERT_TRUE(RunUntil([&] { return data.bytes.size() >= 5; }));
  // Bytes leaked from the proxy's reply would come before the echo, and the text would no longer
  // equal "hello".
  EXPECT_EQ(std::string(data.bytes.begin(), data.bytes.end()), "hello");
  sink.streams[0]->Unadvise(&data);
  c->Unadvise(&sink);
}

TEST_F(HttpConnectTest, A407LeadsToBasicOnASecondConnection) {
  FakeHttpProxy proxy({k407, k200});
  ComPtr<IZTConnectTCP> c = Make(proxy.port(), u"alice", u"s3cret");
  ConnectRecorder sink;
  c->Advise(&sink);
  ASSERT_EQ(c->Connect(Target().Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
  EXPECT_EQ(sink.errors[0], "");
  const std::vector<std::string> requests = proxy.requests();
  // k407 has no kKeepAlive mark, so the proxy takes its next request from a newly accepted
  // connection. Two requests therefore mean two connections.
  ASSERT_EQ(requests.size(), 2u);
  // The first place where the header stands must also be that of the full Basic value. With the
  // header missing both searches give npos and agree, so the next check has to rule that out.
  EXPECT_EQ(requests[1].find("Proxy-Authorization"), requests[1].find("Proxy-Authorization: Basic YWxpY2U6czNjcmV0"));
  EXPECT_NE(requests[1].find("Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"), std::string::npos);
  c->Unadvise(&sink);
}

// A CHALLENGE_MESSAGE with a target information list (domain, computer).
std::vector<std::uint8_t> Challenge() {
  auto u16 = [](std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
  };
  // Low half first, and low byte first within it: 0x00888205 becomes 05 82 88 00.
  auto u32 = [&](std::vector<std::uint8_t>& v, std::uint32_t x) {
    u16(v, static_cast<std::uint16_t>(x));
    u16(v, static_cast<std::uint16_t>(x >> 16));
  };
  std::vector<std::uint8_t> info;
  // The length counts bytes, not characters: "DOMAIN" has 6 characters and gets 12. Each is
  // widened to two bytes, the high one zero.
  auto pair = [&](std::uint16_t id, const char* text) {
    u16(info, id);
    u16(info, static_cast<std::uint16_t>(std::strlen(text) * 2));
    for (const char* p = text; *p; ++p) u16(info, static_cast<std::uint16_t>(*p));
  };
  pair(2, "DOMAIN");
  pair(1, "SERVER");
  // An id of 0 with length 0 ends the list, which is then 16 + 16 + 4 = 36 bytes long.
  u16(info, 0);
  u16(info, 0);
  std::vector<std::uint8_t> m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
  u32(m, 2);
  u16(m, 0);
  u16(m, 0);
  // 56 is the size of the header: 8 signature, 4 type, 8 name field, 4 flags, 8 challenge, 8
  // reserved, 8 info field and 8 version. The info list starts there too, as the name takes no
  // bytes.
  u32(m, 56);  // empty target name
  u32(m, 0x00888205);
  for (int i = 0; i < 8; ++i) m.push_back(static_cast<std::uint8_t>(0x11 * (i + 1)));  // server challenge
  for (int i = 0; i < 8; ++i) m.push_back(0);
  u16(m, static_cast<std::uint16_t>(info.size()));
  u16(m, static_cast<std::uint16_t>(info.size()));
  u32(m, 56);
  for (int i = 0; i < 8; ++i) m.push_back(0);  // version
  m.insert(m.end(), info.begin(), info.end());
  return m;
}

// Gives the decoded NTLM token of a request, or nothing when the header is missing, so callers
// check the size before they index.
std::vector<std::uint8_t> TokenOf(const std::string& request) {
  constexpr char kHeader[] = "Proxy-Authorization: NTLM ";
  const std::size_t at = request.find(kHeader);
  if (at == std::string::npos) return {};
  const std::size_t from = at + sizeof kHeader - 1;
  return Base64Decode(request.substr(from, request.find('\r', from) - from), 4096);
}

// A 407 offering NTLM with the challenge, keeping the connection open.
std::string ChallengeReply() {
  const std::vector<std::uint8_t> challenge = Challenge();
  // The mark goes first because the proxy looks for it at position 0 and strips it before sending.
  // It makes the proxy read the next request from this same connection, which NTLM needs, since it
  // authenticates a connection.
  return std::string(kKeepAlive) + "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " +
         Base64Encode(challenge.data(), challenge.size()) + "\r\nContent-Length: 0\r\n\r\n";
}

TEST_F(HttpConnectTest, BasicRefusedWithADomainLeadsToNtlmOnAThirdConnection) {
  // In turn: the plain request gets 407, Basic gets 407, the NTLM negotiate gets the challenge,
  // and the authenticate gets 200. The last two share a connection, so four requests use three.
  FakeHttpProxy proxy({k407, k407, ChallengeReply(), k200});
  ComPtr<IZTConnectTCP> c = Make(proxy.port(), u"User", u"Password", u"Domain");
  ConnectRecorder sink;
  c->Advise(&sink);
  ASSERT_EQ(c->Connect(Target().Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
  EXPECT_EQ(sink.errors[0], "");
  const std::vector<std::string> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[2].find("Host: target.test:8443\r\n"), std::string::npos);
  const std::vector<std::uint8_t> negotiate = TokenOf(requests[2]), authenticate = TokenOf(requests[3]);
  ASSERT_GE(negotiate.size(), 12u);
  ASSERT_GE(authenticate.size(), 12u);
  EXPECT_EQ(negotiate[8], 1) << "NEGOTIATE_MESSAGE";
  EXPECT_EQ(authenticate[8], 3) << "AUTHENTICATE_MESSAGE, on the same connection";
  EXPECT_EQ(std::string(negotiate.begin(), negotiate.begin() + 7), "NTLMSSP");
  c->Unadvise(&sink);
}

std::u16string Wide16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
std::string Narrow16(const std::u16string& text) {
  std::string out;
  for (char16_t ch : text) out += ch < 0x80 ? static_cast<char>(ch) : '?';
  return out;
}

// Logging everything, the escalation leaves no password, Basic token or
// NTLM message in the log.
TEST_F(HttpConnectTest, NoSecretReachesTheLog) {
  nimbic::testing::LogCapture log;
  ASSERT_TRUE(log.Start());
  log.Restart(nimbic::testing::LogCapture::ProgramName() + u" /9");
  FakeHttpProxy proxy({k407, k407, ChallengeReply(), k200});
  // The check below is a substring search, so the password has to be a word that ordinary log text
  // would not contain.
  ComPtr<IZTConnectTCP> c = Make(proxy.port(), u"User", u"Sw0rdfish", u"Domain");
  ConnectRecorder sink;
  c->Advise(&sink);
  ASSERT_EQ(c->Connect(Target().Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
  ASSERT_EQ(sink.errors[0], "");
  c->Unadvise(&sink);
  const std::vector<std::string> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Skips the 21 characters of the header name, then the scheme word, and returns the rest of the
  // line: "Proxy-Authorization: Basic abc" gives "abc".
  auto token = [](const std::string& request) {
    const std::size_t at = request.find("Proxy-Authorization: ");
    if (at == std::string::npos) return std::string();
    const std::size_t from = request.find(' ', at + 21) + 1;
    return request.substr(from, request.find('\r', from) - from);
  };
  // Request 0 goes out before any login and adds nothing here. The header's name is in the list to
  // catch a request that is logged whole.
  const std::vector<std::u16string> secrets = {u"Sw0rdfish", Wide16(token(requests[1])), Wide16(token(requests[2])),
                                               Wide16(token(requests[3])), u"Proxy-Authorization"};
  const std::vector<log::LogRecord> records = log.Records();
  ASSERT_FALSE(records.empty()) << "the steps are logged";
  for (const log::LogRecord& r : records)
    for (const std::u16string& secret : secrets) {
      // An empty string is found at position 0 of every message; stopping here tells a missing
      // token from a real leak.
      ASSERT_FALSE(secret.empty());
      EXPECT_EQ(r.message.find(secret), std::u16string::npos) << "in " << Narrow16(r.message);
    }
}

TEST_F(HttpConnectTest, CredentialsRefusedEndAsMinusTwo) {
  struct Case {
    const char16_t* user;
    const char16_t* domain;
    std::vector<std::string> replies;
    // No reply in these rows is marked kKeepAlive, so each request has its own connection and the
    // number of requests stands for this.
    std::size_t connections;
  };
  const Case cases[] = {
      {nullptr, nullptr, {k407}, 1},          // no user: nothing to escalate to
      {u"alice", nullptr, {k407, k407}, 2},    // Basic refused, no domain for NTLM
      {u"alice", nullptr, {k407, "HTTP/1.1 403 Forbidden\r\n\r\n"}, 2},  // any answer to Basic counts
  };
  for (const Case& k : cases) {
    FakeHttpProxy proxy(k.replies);
    // Every row passes a password. In the first it comes without a user, and that is not enough to
    // try Basic.
    ComPtr<IZTConnectTCP> c = Make(proxy.port(), k.user, u"pw", k.domain);
    ConnectRecorder sink;
    c->Advise(&sink);
    ASSERT_EQ(c->Connect(Target().Get()), S_OK);
    ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
    EXPECT_EQ(sink.errors[0], "OnHttpProxyResult Error,result=-2");
    EXPECT_EQ(proxy.requests().size(), k.connections);
    c->Unadvise(&sink);
  }
}

TEST_F(HttpConnectTest, OtherAnswersAndMissingProxies) {
  struct Case {
    std::string reply;
    const char* text;
  };
  // An empty text means the tunnel opened. -100 covers an HTTP refusal as well as a reply with no
  // readable status code.
  const Case cases[] = {
      {"HTTP/1.1 502 Bad Gateway\r\n\r\n", "OnHttpProxyResult Error,result=-100"},
      {"garbage-without-a-space\r\n\r\n", "OnHttpProxyResult Error,result=-100"},
      {"HTTP/1.1 abc\r\n\r\n", "OnHttpProxyResult Error,result=-100"},
      {"HTTP/1.1 200 OK\r\n" + std::string(8000, 'x'), ""},  // longer than the buffer: its start decides
  };
  for (const Case& k : cases) {
    FakeHttpProxy proxy({k.reply});
    ComPtr<IZTConnectTCP> c = Make(proxy.port());
    ConnectRecorder sink;
    c->Advise(&sink);
    ASSERT_EQ(c->Connect(Target().Get()), S_OK);
    ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
    EXPECT_EQ(sink.errors[0], k.text) << k.reply.substr(0, 30);
    c->Unadvise(&sink);
  }
  // Nothing listens, or the proxy's name does not resolve.
  const std::uint16_t closed = net::testing::PlainSocket::Listener().Port();
  // Different steps fail here, the connection for the address and the lookup for the name, and the
  // caller sees the same -1 for both.
  for (const char16_t* host : {u"127.0.0.1", u"proxy.test"}) {
    ComPtr<IZTConnectTCP> c = Make(closed, nullptr, nullptr, nullptr, false, host);
    ConnectRecorder sink;
    c->Advise(&sink);
    ASSERT_EQ(c->Connect(Target().Get()), S_OK);
    ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
    EXPECT_EQ(sink.errors[0], "OnHttpProxyResult Error,result=-1");
    c->Unadvise(&sink);
  }
}

TEST_F(HttpConnectTest, NoAnswerEndsWithTheWatchdog) {
  const DWORD old = SetWatchdogPeriodForTesting(300);
  // An empty reply makes the proxy keep the connection open in silence, so neither an answer nor a
  // close can end the attempt before the watchdog does.
  FakeHttpProxy proxy({""});
  ComPtr<IZTConnectTCP> c = Make(proxy.port());
  ConnectRecorder sink;
  c->Advise(&sink);
  ASSERT_EQ(c->Connect(Target().Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
  EXPECT_EQ(sink.errors[0], "OnHttpProxyResult Error,result=-10");
  c->Unadvise(&sink);
  SetWatchdogPeriodForTesting(old);
}

struct PromptState {
  int calls = 0;
  int answer = 1;
  const char16_t* user = u"bob";
  std::u16string host;
  WORD port = 0;
};

// Plays the host's side of the prompt: it records what it was asked, fills in the credentials
// through the references and returns the scripted answer. It ignores the attempt number, as
// PromptState counts the calls itself.
int Answer(void* context, LPCWSTR host, WORD port, int attempt, CZTStringW& user, CZTStringW& password) {
  auto* s = static_cast<PromptState*>(context);
  ++s->calls;
  s->host = host;
  s->port = port;
  user = s->user;
  // The colon shows that the password goes into the Basic token as it is: the test expects the
  // Base64 of "bob:pa:ss".
  password = u"pa:ss";
  return s->answer;
}

TEST_F(HttpConnectTest, TheHostsPromptSuppliesCredentialsForASystemProxy) {
  PromptState state;
  Util::Network::SetProxyCredentialPrompt(&Answer, &state);
  // No user at first: 407, prompt, then none → 407 → Basic → 200 on new connections.
  FakeHttpProxy proxy({k407, k407, k200});
  // The system flag without a user is what brings in the prompt; with the flag off and no user, a
  // 407 ends the attempt with -2.
  ComPtr<IZTConnectTCP> c = Make(proxy.port(), nullptr, nullptr, nullptr, true);
  ConnectRecorder sink;
  c->Advise(&sink);
  ASSERT_EQ(c->Connect(Target().Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
  EXPECT_EQ(sink.errors[0], "");
  EXPECT_EQ(state.calls, 1);
  EXPECT_EQ(state.host, u"127.0.0.1");
  EXPECT_EQ(state.port, proxy.port());
  const std::vector<std::string> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string basic = "Basic " + Base64Encode(reinterpret_cast<const std::uint8_t*>("bob:pa:ss"), 9);
  EXPECT_NE(requests[2].find(basic), std::string::npos);
  ASSERT_TRUE(net::GetSystemProxyAccount().has_value()) << "stored for the process";
  EXPECT_EQ(net::GetSystemProxyAccount()->userName, "bob");
  c->Unadvise(&sink);
}

TEST_F(HttpConnectTest, WithoutAPromptOrAfterFourTheAttemptFails) {
  {
    FakeHttpProxy proxy({k407});
    ComPtr<IZTConnectTCP> c = Make(proxy.port(), nullptr, nullptr, nullptr, true);
    ConnectRecorder sink;
    c->Advise(&sink);
    ASSERT_EQ(c->Connect(Target().Get()), S_OK);
    ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
    EXPECT_EQ(sink.errors[0], "OnHttpProxyResult Error,result=-2") << "no prompt registered";
    c->Unadvise(&sink);
  }
  // A prompt that answers without a user name: every new attempt is refused
  // again; the prompt is asked 4 times, then the attempt ends.
  PromptState state;
  state.user = u"";
  Util::Network::SetProxyCredentialPrompt(&Answer, &state);
  // Twelve replies are more than the attempt uses, so its end comes from the client's limit and
  // not from the script running out into silence.
  FakeHttpProxy proxy(std::vector<std::string>(12, k407));
  ComPtr<IZTConnectTCP> c = Make(proxy.port(), nullptr, nullptr, nullptr, true);
  ConnectRecorder sink;
  c->Advise(&sink);
  ASSERT_EQ(c->Connect(Target().Get()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !sink.errors.empty(); }));
  EXPECT_EQ(sink.errors[0], "OnHttpProxyResult Error,result=-2");
  EXPECT_EQ(state.calls, 4);
  // One request goes before the first prompt and one after each of the four answers. The fifth
  // refusal is not followed by another prompt.
  EXPECT_EQ(proxy.requests().size(), 5u);
  c->Unadvise(&sink);
}

TEST(HttpConnectText, RequestsRepliesAndBase64) {
  EXPECT_EQ(Base64Encode(reinterpret_cast<const std::uint8_t*>("user:pass"), 9), "dXNlcjpwYXNz");
  EXPECT_EQ(Base64Encode(reinterpret_cast<const std::uint8_t*>("a"), 1), "YQ==");
  EXPECT_EQ(Base64Encode(reinterpret_cast<const std::uint8_t*>("ab"), 2), "YWI=");
  const std::vector<std::uint8_t> back = Base64Decode("dXNl\r\ncjp-wYXNz==", 1024);
  EXPECT_EQ(std::string(back.begin(), back.end()), "user:pass") << "characters outside the alphabet are skipped";
  // Eight characters hold 6 bytes; the limit of 3 cuts the result.
  EXPECT_EQ(Base64Decode("QUFBQUFB", 3).size(), 3u) << "at most the limit";
  struct Case {
    const char* reply;
    int code;
  };
  // The code is read right after the first space. A second space there, no space at all, or a
  // number too large gives 0, while a missing line end does no harm.
  for (const Case& c : {Case{"HTTP/1.1 200 OK\r\n", 200}, Case{"HTTP/1.0 407\r\n", 407}, Case{"HTTP/1.1 404", 404},
                        Case{"nospace", 0}, Case{"HTTP/1.1  200", 0}, Case{"HTTP/1.1 99999999999", 0},
                        Case{"", 0}})
    EXPECT_EQ(ReplyStatusCode(c.reply), c.code) << c.reply;
  std::vector<std::uint8_t> token;
  EXPECT_TRUE(ReplyNtlmChallenge("HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM TlRMTVNTUAAC\r\n\r\n", &token));
  EXPECT_EQ(std::string(token.begin(), token.begin() + 7), "NTLMSSP");
  // The scheme name without a token is only an offer of NTLM, so it does not count as a challenge.
  EXPECT_FALSE(ReplyNtlmChallenge("HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\n\r\n", &token));
  EXPECT_FALSE(ReplyNtlmChallenge("HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=x\r\n\r\n", &token));
  EXPECT_LE(NoAuthRequest(std::string(5000, 'h'), 1).size(), kHttpProxyBuffer) << "cut to the buffer";
}

}  // namespace
}  // namespace nimbic::proxy::testing
