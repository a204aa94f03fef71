// CZTHttpDownload through real proxies on loopback: tinyproxy (HTTP
// CONNECT) and microsocks (SOCKS5), each started for its test, in front of
// nginx. Tests skip when a proxy is not installed.
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include <memory>
#include <string>
#include <vector>

#include "http/download_peer_support.h"

namespace nimbic::http::testing {
namespace {

using nimbic::testing::DaemonProcess;
using nimbic::testing::FreePort;
using nimbic::testing::Listening;
using nimbic::testing::NginxServer;
using nimbic::testing::ScratchDir;

// The settings keys of the socket layer's proxies: type 4 HTTP, 1 SOCKS5.
ComPtr<IZTData> ProxySettings(BYTE type, std::uint16_t port) {
  ComPtr<IZTData> bag;
  Util::Data::CreateZTData(&bag);
  bag->SetByte(u"cProxy_Type", type);
  bag->SetStr(u"strProxy_Addr", u"127.0.0.1");
  bag->SetWord(u"wProxy_Port", port);
  return bag;
}

class HttpProxyDownloadTest : public NginxDownloadTest {
 protected:
  // Downloads /files/10241.bin through the proxy the settings name.
  void ExpectDownloadThrough(IZTData* settings) {
    Transfer t;
    t.download.SetProxySettings(settings);
    ASSERT_NE(t.download.DownloadToBuffer(Url(NginxServer::FilePath(10241)).c_str(), nullptr), 0);
    EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
    EXPECT_TRUE(t.Buffer() == NginxServer::Content(10241)) << t.Buffer().size() << " bytes";
  }
  ScratchDir proxyDir_;
};

TEST_F(HttpProxyDownloadTest, ThroughTinyproxy) {
  if (!DaemonProcess::Installed("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  const std::uint16_t port = FreePort();
  const std::string conf = "Port " + std::to_string(port) +
                           "\nListen 127.0.0.1\nTimeout 30\nLogLevel Connect\nMaxClients 20\nAllow 127.0.0.1\n";
  auto proxy = std::make_unique<DaemonProcess>(
      "/usr/bin/tinyproxy", std::vector<std::string>{"-d", "-c", proxyDir_.Write("tinyproxy.conf", conf)}, port,
      proxyDir_.path());
  ASSERT_TRUE(proxy->up());
  ExpectDownloadThrough(ProxySettings(4, port).Get());
  const std::string log = ReadFile(proxyDir_.path() / "daemon.out");
  EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(server_->port())), std::string::npos) << log;

  // With the proxy gone, the settings are what makes the connection fail;
  // without them the download goes direct again.
  proxy.reset();
  ASSERT_FALSE(Listening(port));
  Transfer t;
  t.download.SetProxySettings(ProxySettings(4, port).Get());
  ASSERT_NE(t.download.DownloadToBuffer(Url(NginxServer::FilePath(1)).c_str(), nullptr), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteConnectFail);
  t.download.SetProxySettings(nullptr);
  t.sink.codes.clear();
  ASSERT_NE(t.download.DownloadToBuffer(Url(NginxServer::FilePath(1)).c_str(), nullptr), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  EXPECT_EQ(t.Buffer(), NginxServer::Content(1));
}

TEST_F(HttpProxyDownloadTest, ThroughMicrosocks) {
  if (!DaemonProcess::Installed("/usr/bin/microsocks")) GTEST_SKIP() << "microsocks is not installed";
  const std::uint16_t port = FreePort();
  DaemonProcess proxy("/usr/bin/microsocks", {"-i", "127.0.0.1", "-p", std::to_string(port)}, port,
                      proxyDir_.path());
  ASSERT_TRUE(proxy.up());
  ExpectDownloadThrough(ProxySettings(1, port).Get());
  const std::string log = ReadFile(proxyDir_.path() / "daemon.out");
  EXPECT_NE(log.find("connected to 127.0.0.1:" + std::to_string(server_->port())), std::string::npos) << log;
}

}  // namespace
}  // namespace nimbic::http::testing
