// What the download client logs while real peers hand it secrets: cookies
// set by nginx and sent back, an Authorization header, and the account of
// an authenticating tinyproxy never appear in the log in the clear.
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include <memory>
#include <string>
#include <vector>

#include "http/download_peer_support.h"
#include "support/log_capture.h"

namespace nimbic::http::testing {
namespace {

using nimbic::testing::DaemonProcess;
using nimbic::testing::FreePort;
using nimbic::testing::LogCapture;
using nimbic::testing::NginxServer;
using nimbic::testing::ScratchDir;

// Runs downloads through nginx and tinyproxy while the log is captured, then searches the captured
// text for the secrets that were used. Each test first proves that a secret really went out or was
// accepted, so that its absence from the log means something. The capture starts once the base
// fixture is ready and stops before the base is torn down.
class DownloadPeerSecretsTest : public NginxDownloadTest {
 protected:
  void SetUp() override {
    NginxDownloadTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(log_.Start());
  }
  void TearDown() override {
    log_.Stop();
    NginxDownloadTest::TearDown();
  }

  // The whole log text of the test, one record a line.
  std::string LogText() {
    std::string text;
    // Narrow turns characters outside ASCII into '?', so only ASCII secrets can be searched for.
    for (const auto& r : log_.Records()) text += Narrow(r.message) + "\n";
    return text;
  }

  LogCapture log_;
};

TEST_F(DownloadPeerSecretsTest, CookiesAndAuthorizationStayOutOfTheLog) {
  const std::string value = NginxServer::kSecretCookie;
  {
    Transfer t;
    ASSERT_NE(t.download.DownloadToBuffer(Url("/cookie/secret").c_str(), nullptr), 0);
    EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  }
  {
    // A new download object sends the cookie back, so the cookie is kept outside the object that
    // received it.
    Transfer t;
    ASSERT_NE(t.download.DownloadToBuffer(Url("/echo/cookie").c_str(), nullptr), 0);
    EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
    ASSERT_NE(t.Buffer().find("peer_secret=" + value), std::string::npos) << "the cookie went out";
  }
  {
    Transfer t;
    ASSERT_NE(t.download.AddInfo(u"Authorization", u"Basic QmVhcmVyU2VjcmV0VG9rZW4="), 0);
    ASSERT_NE(t.download.DownloadToBuffer(Url("/echo/head").c_str(), nullptr), 0);
    EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  }
  const std::string text = LogText();
  // These two finds guard the absence checks below, which an empty log would pass as well.
  EXPECT_NE(text.find("Set-Cookie"), std::string::npos) << "the heads were logged";
  EXPECT_NE(text.find("Authorization"), std::string::npos) << "the request head was logged";
  EXPECT_EQ(text.find(value), std::string::npos) << text;
  EXPECT_EQ(text.find("QmVhcmVyU2VjcmV0VG9rZW4="), std::string::npos) << text;
}

TEST_F(DownloadPeerSecretsTest, ProxyAccountStaysOutOfTheLog) {
  if (!DaemonProcess::Installed("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  // Declared before the proxy, so the folder with its configuration is destroyed after it.
  ScratchDir dir;
  const std::uint16_t port = FreePort();
  const std::string conf = "Port " + std::to_string(port) +
                           "\nListen 127.0.0.1\nTimeout 30\nLogLevel Connect\nMaxClients 20\nAllow 127.0.0.1\n"
                           "BasicAuth alice pr0xyPw9\n";
  DaemonProcess proxy("/usr/bin/tinyproxy", {"-d", "-c", dir.Write("tinyproxy.conf", conf)}, port, dir.path());
  ASSERT_TRUE(proxy.up());
  ComPtr<IZTData> settings;
  Util::Data::CreateZTData(&settings);
  settings->SetByte(u"cProxy_Type", 4);
  settings->SetStr(u"strProxy_Addr", u"127.0.0.1");
  settings->SetWord(u"wProxy_Port", port);
  settings->SetStr(u"strProxy_UserName", u"alice");
  settings->SetStr(u"strProxy_Password", u"pr0xyPw9");
  Transfer t;
  t.download.SetProxySettings(settings.Get());
  ASSERT_NE(t.download.DownloadToBuffer(Url(NginxServer::FilePath(10240)).c_str(), nullptr), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  // The proxy demands the account, so the right content shows that the password was sent and
  // accepted.
  EXPECT_TRUE(t.Buffer() == NginxServer::Content(10240));
  const std::string text = LogText();
  EXPECT_EQ(text.find("pr0xyPw9"), std::string::npos) << text;
  // Basic authentication only encodes the account, so this form would give the password away too.
  EXPECT_EQ(text.find("YWxpY2U6cHIweHlQdzk="), std::string::npos) << text;  // alice:pr0xyPw9 in Base64
}

}  // namespace
}  // namespace nimbic::http::testing
