// `nimbic cs call` against `nimbic cs serve` on loopback: directly, through
// real SOCKS5 (microsocks) and HTTP CONNECT (tinyproxy) proxies, against a
// port that never answers, and with bad options.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/daemon_process.h"
#include "tools/tool_test_fixture.h"

namespace nimbic::tools {
namespace {

using nimbic::testing::DaemonProcess;
using nimbic::testing::FreePort;
using nimbic::testing::ScratchDir;

constexpr char kKey[] = "00112233445566778899aabbccddeeff";
constexpr char kOwnKey[] = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

class CsCallTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    tcp_ = FreePort();
    udp_ = FreePort();
    server_ = std::make_unique<DaemonProcess>(
        NIMBIC_TOOL,
        std::vector<std::string>{"cs", "serve", "--tcp", std::to_string(tcp_), "--udp", std::to_string(udp_),
                                 "--session-key", kKey, "--key", kOwnKey},
        tcp_, scratch_.path());
    ASSERT_TRUE(server_->up());
  }
  void TearDown() override {
    server_.reset();
    ToolTest::TearDown();
  }
  std::string Tcp() const { return "127.0.0.1:" + std::to_string(tcp_); }
  std::string Udp() const { return "127.0.0.1:" + std::to_string(udp_); }

  ScratchDir scratch_;
  std::uint16_t tcp_ = 0, udp_ = 0;
  std::unique_ptr<DaemonProcess> server_;
};

TEST_F(CsCallTest, RepliesComeBackReversedOverEitherTransportAndEveryCipher) {
  struct Case {
    const char* name;
    bool udp;
    std::string extra;
  };
  const std::vector<Case> cases = {
      {"tcp session key", false, std::string("--session-key ") + kKey},
      {"udp session key", true, std::string("--session-key ") + kKey},
      {"tcp own key", false, std::string("--session-key ") + kKey + " --key " + kOwnKey + " --prefix 0a0b"},
      {"udp own key", true, std::string("--key ") + kOwnKey + " --prefix 0a0b"},
      {"tcp clear", false, "--no-crypt"},
      {"udp clear", true, "--no-crypt --uin 0x2711 --main-ver 1 --sub-ver=2"},
  };
  for (const Case& c : cases) {
    const ToolResult r = RunTool("cs call", "--server " + (c.udp ? Udp() : Tcp()) + (c.udp ? " --udp" : "") +
                                                " --cmd 0x0101 --body 68656c6c6f " + c.extra);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_NE(r.out.find("reply cmd=0x0101 seq="), std::string::npos) << c.name << ": " << r.out;
    EXPECT_NE(r.out.find("\n6f6c6c6568\n"), std::string::npos) << c.name << ": " << r.out;
  }
}

TEST_F(CsCallTest, CountSendsOneAfterTheOtherAndSummarises) {
  const ToolResult r =
      RunTool("cs call", "--server " + Udp() + " --udp --cmd 7 --body 00 --session-key " + kKey + " --count 20");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("20 requests: 20 replies, 0 timeouts, round trip median "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("99th percentile"), std::string::npos) << r.out;
}

TEST_F(CsCallTest, ASilentPortTimesOutWithStatusThree) {
  // The TCP port of the server does not speak UDP: nothing answers there.
  const ToolResult r = RunTool("cs call", "--server " + Tcp() + " --udp --cmd 1 --body 00 --retry-limit 2 "
                                                                  "--retry-interval 50");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "timeout\n");
}

TEST_F(CsCallTest, BadOptionsSayWhatIsWrongOnOneLine) {
  struct Case {
    std::string args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"--cmd 1 --body 00", "--server is required"},
      {"--server 127.0.0.1:1 --body 00", "--cmd is required"},
      {"--server 127.0.0.1:1 --cmd 1", "--body is required"},
      {"--server 127.0.0.1:1 --cmd 0x10000 --body 00", "--cmd takes"},
      {"--server 127.0.0.1:1 --cmd 1x --body 00", "--cmd takes"},
      {"--server 127.0.0.1 --cmd 1 --body 00", "--server takes"},
      {"--server 127.0.0.1:65536 --cmd 1 --body 00", "--server takes"},
      {"--server 127.0.0.1:1 --cmd 1 --body 0", "--body takes"},
      {"--server 127.0.0.1:1 --cmd 1 --body 00 --session-key 0011", "--session-key takes"},
      {"--server 127.0.0.1:1 --cmd 1 --body 00 --retry-limit 0", "--retry-limit takes"},
      {"--server 127.0.0.1:1 --cmd 1 --body 00 --retry-interval 99999999999999999999", "--retry-interval takes"},
      {"--server 127.0.0.1:1 --cmd 1 --body 00 --count", "--count needs a value"},
      {"--server 127.0.0.1:1 --cmd 1 --body 00 --frobnicate", "unknown option"},
      {"--server 127.0.0.1:1 --udp --cmd 1 --body 00 --proxy http://127.0.0.1:3128", "datagrams cannot go"},
      {"--server 127.0.0.1:1 --cmd 1 --body 00 --proxy ftp://127.0.0.1:21", "--proxy takes"},
      {"--server 127.0.0.1:1 --cmd 1 --body 00 --proxy socks5://127.0.0.1:1 --noproxy", "exclude each other"},
  };
  for (const Case& c : cases) {
    const ToolResult r = RunTool("cs call", c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
  }
}

TEST_F(CsCallTest, ALoopbackServerIgnoresTheEnvironmentsProxy) {
  // Nothing listens at the proxy's port: a call through it would fail.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(FreePort());
  const ToolResult r = RunTool("cs call", "--server " + Tcp() + " --cmd 1 --body 0102 --session-key " +
                                              std::string(kKey));
  EXPECT_EQ(r.status, 0);
  const int status = std::system(("http_proxy=" + proxy + " ALL_PROXY=" + proxy + " " + NIMBIC_TOOL +
                                  " cs call --server " + Tcp() + " --cmd 1 --body 0102 --session-key " + kKey +
                                  " >/dev/null 2>&1")
                                     .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CsCallTest, ThroughASocks5Proxy) {
  if (!DaemonProcess::Installed("/usr/bin/microsocks")) GTEST_SKIP() << "microsocks is not installed";
  const std::uint16_t port = FreePort();
  DaemonProcess proxy("/usr/bin/microsocks", {"-i", "127.0.0.1", "-p", std::to_string(port)}, port, scratch_.path());
  ASSERT_TRUE(proxy.up());
  const ToolResult r = RunTool("cs call", "--server " + Tcp() + " --cmd 0x0101 --body 68656c6c6f --session-key " +
                                              kKey + " --proxy socks5://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n6f6c6c6568\n"), std::string::npos) << r.out;
}

TEST_F(CsCallTest, ThroughAnHttpConnectProxy) {
  if (!DaemonProcess::Installed("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  const std::uint16_t port = FreePort();
  const std::string conf = "Port " + std::to_string(port) +
                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                           "BasicAuth alice s3cret\n";
  DaemonProcess proxy("/usr/bin/tinyproxy", {"-d", "-c", scratch_.Write("tinyproxy.conf", conf)}, port,
                      scratch_.path());
  ASSERT_TRUE(proxy.up());
  const ToolResult r = RunTool("cs call", "--server " + Tcp() + " --cmd 0x0101 --body 68656c6c6f --session-key " +
                                              kKey + " --proxy http://alice:s3cret@127.0.0.1:" +
                                              std::to_string(port));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n6f6c6c6568\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace nimbic::tools
