// `nimbic proxy check` against a scripted HTTP proxy on loopback: the steps
// of a working and of a failing handshake, and the usage errors.
#include "platform/result_names.h"
#include "proxy/fake_http_proxy.h"
#include "proxy/http_proxy_tcp.h"
#include "support/daemon_process.h"
#include "tool_test_fixture.h"

namespace nimbic::tools::testing {
namespace {

using ProxyToolTest = ToolTest;
using nimbic::proxy::testing::FakeHttpProxy;

TEST_F(ProxyToolTest, AWorkingProxyShowsEachStepAndTheEcho) {
  // Two scripted answers for two requests: the 407 makes the check come back with credentials, and
  // the 200 opens the tunnel.
  FakeHttpProxy proxy({"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"});
  const ToolResult r = RunTool("proxy", "check --proxy http://u:p@127.0.0.1:" + std::to_string(proxy.port()) +
                                            " --target=echo.test:7");
  EXPECT_EQ(r.status, 0) << r.err;
  // Each step is looked for anywhere in the output, so this proves that all are reported but not
  // their order.
  for (const char* step : {"sending CONNECT without authentication", "reply 407", "reconnecting to escalate to Basic",
                           "sending CONNECT with Basic authentication", "reply 200", "tunnel up",
                           "the target echoed the line"})
    EXPECT_NE(r.out.find(step), std::string::npos) << step << "\n" << r.out;
  // The account is part of the --proxy URL, so echoing that URL unchanged in any step would fail
  // here.
  EXPECT_EQ(r.out.find("u:p"), std::string::npos) << "no credential is shown";
  // One request without credentials and one with them. The count must hold before the first
  // request is read by index.
  ASSERT_EQ(proxy.requests().size(), 2u);
  EXPECT_NE(proxy.requests()[0].find("CONNECT echo.test:7 HTTP/1.1"), std::string::npos);
}

TEST_F(ProxyToolTest, AFailingProxyEndsWithTheResult) {
  FakeHttpProxy proxy({"HTTP/1.1 502 Bad Gateway\r\n\r\n"});
  const ToolResult r =
      RunTool("proxy", "check --proxy=http://127.0.0.1:" + std::to_string(proxy.port()) +
                           " --timeout=0x7530 --target 127.0.0.1:9");
  // A proxy that answers badly gives status 2, apart from the 1 of a usage error. 0x7530 is 30000,
  // so this run also shows that --timeout takes hex.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.out.find("OnHttpProxyResult Error,result=-100 (another answer from the proxy)\n"), std::string::npos)
      << r.out;
}

// A real proxy that wants an account the check does not offer.
TEST_F(ProxyToolTest, ARefusedAccountIsShownByName) {
  using nimbic::testing::DaemonProcess;
  // Without the daemon on this machine the test is skipped, not failed.
  if (!DaemonProcess::Installed("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  // The port is picked first because the configuration, the process helper and the --proxy URL
  // must all name the same one.
  const std::uint16_t port = nimbic::testing::FreePort();
  // Allow admits loopback clients, so what refuses the check is BasicAuth: the URL below carries
  // no account.
  const std::string conf = "Port " + std::to_string(port) +
                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                           "BasicAuth alice s3cret\n";
  // -d keeps tinyproxy in the foreground. Its configuration lies in the test's temporary folder,
  // which TearDown removes.
  DaemonProcess tinyproxy("/usr/bin/tinyproxy", {"-d", "-c", Write("tinyproxy.conf", conf)}, port, dir_);
  ASSERT_TRUE(tinyproxy.up());
  const ToolResult r = RunTool("proxy", "check --proxy=http://127.0.0.1:" + std::to_string(port) +
                                            " --timeout=10000 --target=127.0.0.1:9");
  EXPECT_EQ(r.status, 2) << r.err;
  // The 407 is seen as in the working case, but with no account to offer the check ends there with
  // result -2.
  EXPECT_NE(r.out.find("reply 407"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OnHttpProxyResult Error,result=-2 (the proxy wants credentials)\n"), std::string::npos)
      << r.out;
}

TEST(ProxyResultNames, EveryHandshakeResultHasAName) {
  for (int result : {proxy::kProxyOk, proxy::kProxyNoConnection, proxy::kProxyWantsCredentials,
                     proxy::kProxySendFailed, proxy::kProxyTimedOut, proxy::kProxyOtherAnswer})
    EXPECT_NE(platform::ProxyResultName(result), nullptr) << result;
  EXPECT_STREQ(platform::ProxyResultName(proxy::kProxyWantsCredentials), "the proxy wants credentials");
  // A code without a name gives null, not a placeholder text, so a caller has to test the pointer
  // before printing it.
  EXPECT_EQ(platform::ProxyResultName(-4), nullptr);
}

TEST_F(ProxyToolTest, UsageErrors) {
  struct Case {
    const char* args;
    const char* says;
  };
  // Each row spells out Case because a loop over a braced list needs one element type to deduce.
  // Among the limits, port 70000 is above 65535 and 0x927C1 is 600001, one of the refused timeouts
  // along with 0 and "1s". After "--" the word --target no longer counts as an option.
  for (const Case& c : {Case{"check --target a:1", "--proxy and --target are needed"},
                        Case{"check --proxy http://127.0.0.1:1 --target nohost", "--target takes HOST:PORT"},
                        Case{"check --proxy http://127.0.0.1:1 --target a:70000", "--target takes HOST:PORT"},
                        Case{"check --proxy ftp://x:21 --target a:1", "only http://"},
                        Case{"check --proxy http://: --target a:1", "bad --proxy"},
                        Case{"check --proxy http://h:1 --target a:1 --timeout 0", "--timeout"},
                        Case{"check --proxy http://h:1 --target a:1 --timeout=0x927C1", "--timeout"},
                        Case{"check --proxy http://h:1 --target a:1 --timeout 1s", "--timeout"},
                        Case{"check --proxy http://h:1 --target a:1 --timeout", "--timeout needs a value"},
                        Case{"check --proxy http://h:1 --target a:1 extra", "unexpected argument extra"},
                        Case{"check --proxy http://h:1 -- --target a:1", "unexpected argument --target"},
                        Case{"check --proxy http://h:1 --target a:1 --verbose", "unknown option --verbose"},
                        Case{"", "missing subcommand"},
                        Case{"frobnicate", "unknown subcommand"}}) {
    const ToolResult r = RunTool("proxy", c.args);
    // Status 1 means the command line was refused; a handshake that fails gives 2.
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    // The hint must close the message, so the reason comes first and nothing follows the hint.
    EXPECT_TRUE(r.err.ends_with(" (see nimbic proxy --help)\n")) << c.args << ": " << r.err;
    // The first newline is also the last character, which rules out a second line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.args << ": one line, not the help text: " << r.err;
  }
}

}  // namespace
}  // namespace nimbic::tools::testing
