// The HTTP CONNECT proxy against real proxies on loopback: tinyproxy without
// and with Basic authentication, squid with Basic and with NTLM (its fake
// NTLM helper accepts any authenticate message). Each test starts its own
// proxy and stops it; tests skip when a proxy is not installed.
#include <nimbic/net/network.h>

#include "net/host_resolve_mgr.h"
#include "net/net_test_util.h"
#include "proxy/echo_target.h"
#include "support/daemon_process.h"

namespace nimbic::proxy::testing {
namespace {

using net::testing::ConnectRecorder;
using net::testing::RunUntil;
using net::testing::SetHost;
using net::testing::Settings;
using net::testing::TcpRecorder;
using nimbic::testing::DaemonProcess;
using nimbic::testing::FreePort;
using nimbic::testing::ScratchDir;

class RealHttpProxyTest : public net::testing::SocketTest {
 protected:
  // Connects through the proxy to the echo server and checks the tunnel.
  // Returns the text OnConnect got ("" on success).
  std::string Through(std::uint16_t proxyPort, const char16_t* user, const char16_t* password,
                      const char16_t* domain) {
    ComPtr<IZTData> bag = Settings();
    bag->SetByte(u"cProxy_Type", 4);
    bag->SetStr(u"strProxy_Addr", u"127.0.0.1");
    bag->SetWord(u"wProxy_Port", proxyPort);
    if (user) bag->SetStr(u"strProxy_UserName", user);
    if (password) bag->SetStr(u"strProxy_Password", password);
    if (domain) bag->SetStr(u"strProxy_Domain", domain);
    ComPtr<IZTConnectTCP> c;
    EXPECT_EQ(Util::Network::CreateConnectTCP(bag.Get(), 0, &c), 1);
    ConnectRecorder sink;
    c->Advise(&sink);
    ComPtr<IZTData> target = Settings();
    SetHost(target.Get(), u"bufIP", u"127.0.0.1");
    target->SetWord(u"wPort", echo_.port());
    EXPECT_EQ(c->Connect(target.Get()), S_OK);
    EXPECT_TRUE(RunUntil([&] { return !sink.errors.empty(); }, 8000));
    std::string result = sink.errors.empty() ? "(no answer)" : sink.errors[0];
    if (!sink.streams.empty()) {
      TcpRecorder data;
      sink.streams[0]->Advise(&data);
      BYTE ping[] = {'p', 'i', 'n', 'g'};
      UINT sent = 0;
      sink.streams[0]->Send(4, ping, &sent);
      EXPECT_TRUE(RunUntil([&] { return data.bytes.size() >= 4; }));
      EXPECT_EQ(std::string(data.bytes.begin(), data.bytes.end()), "ping");
      sink.streams[0]->Unadvise(&data);
    }
    c->Unadvise(&sink);
    return result;
  }

  EchoTarget echo_;
  ScratchDir dir_;
};

TEST_F(RealHttpProxyTest, TinyproxyWithoutAndWithBasicAuthentication) {
  if (!DaemonProcess::Installed("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  for (bool auth : {false, true}) {
    const std::uint16_t port = FreePort();
    std::string conf = "Port " + std::to_string(port) +
                       "\nListen 127.0.0.1\nTimeout 30\nLogLevel Connect\nMaxClients 20\nAllow 127.0.0.1\n";
    if (auth) conf += "BasicAuth alice s3cret\n";
    DaemonProcess proxy("/usr/bin/tinyproxy", {"-d", "-c", dir_.Write("tinyproxy.conf", conf)}, port, dir_.path());
    ASSERT_TRUE(proxy.up());
    if (!auth) {
      EXPECT_EQ(Through(port, nullptr, nullptr, nullptr), "");
      continue;
    }
    EXPECT_EQ(Through(port, nullptr, nullptr, nullptr), "OnHttpProxyResult Error,result=-2") << "no account";
    EXPECT_EQ(Through(port, u"alice", u"wrong", nullptr), "OnHttpProxyResult Error,result=-2") << "401 counts too";
    EXPECT_EQ(Through(port, u"alice", u"s3cret", nullptr), "") << "407, then Basic on a new connection";
  }
}

// Squid offers Basic (whose password file is empty, so every account is
// refused) and NTLM (whose fake helper accepts any authenticate message):
// the attempt escalates none → Basic → NTLM over three connections.
TEST_F(RealHttpProxyTest, SquidEscalatesFromNoneToBasicToNtlm) {
  if (!DaemonProcess::Installed("/usr/sbin/squid") || !DaemonProcess::Installed("/usr/lib/squid/ntlm_fake_auth"))
    GTEST_SKIP() << "squid is not installed";
  if (::geteuid() != 0) GTEST_SKIP() << "squid switches to its own user: the test runs as root";
  const std::uint16_t port = FreePort();
  const std::string d = dir_.path().string();
  const std::string passwd = dir_.Write("passwd", "");
  const std::string conf = dir_.Write(
      "squid.conf", "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename " + d + "/squid.pid\ncache_log " +
                        d + "/cache.log\naccess_log " + d + "/access.log\ncoredump_dir " + d +
                        "\ncache deny all\nshutdown_lifetime 0 seconds\nudp_incoming_address 127.0.0.1\n"
                        "udp_outgoing_address 127.0.0.1\nauth_param basic program /usr/lib/squid/basic_ncsa_auth " +
                        passwd +
                        "\nauth_param basic children 1\nauth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n"
                        "auth_param ntlm children 1\nacl authed proxy_auth REQUIRED\nhttp_access allow authed\n"
                        "http_access deny all\n");
  // Squid runs as its own user: its folder and files belong to it.
  const std::string own = "chown -R proxy:proxy " + d;
  ASSERT_EQ(std::system(own.c_str()), 0);
  DaemonProcess proxy("/usr/sbin/squid", {"-N", "-f", conf}, port, dir_.path());
  ASSERT_TRUE(proxy.up());
  EXPECT_EQ(Through(port, u"alice", u"s3cret", nullptr), "OnHttpProxyResult Error,result=-2")
      << "Basic refused and no domain for NTLM";
  EXPECT_EQ(Through(port, u"alice", u"s3cret", u"CORP"), "") << "NTLM on the third connection";
}

}  // namespace
}  // namespace nimbic::proxy::testing
