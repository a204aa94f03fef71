// Which hosts skip the environment's proxy.
#include "net/proxy_bypass.h"

#include <gtest/gtest.h>

namespace nimbic::net {
namespace {

TEST(ProxyBypass, NoProxyMatchesHostsDomainsAndEverything) {
  struct Case {
    const char* host;
    const char* list;
    bool listed;
  };
  const Case cases[] = {
      {"server.example.org", "server.example.org", true},
      {"SERVER.example.org", "server.EXAMPLE.org", true},
      {"a.example.org", "example.org", true},
      {"a.example.org", ".example.org", true},
      {"example.org", ".example.org", true},
      {"badexample.org", "example.org", false},
      {"a.example.org", "other.org, example.org:8080", true},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.30", false},
      {"anything", "*", true},
      {"anything", "", false},
      {"anything", " , ,", false},
      {"a.b", "b.a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NoProxyListsHost(c.host, c.list), c.listed) << c.host << " in " << c.list;
}

TEST(ProxyBypass, LoopbackHosts) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "LocalHost", "::1", "[::1]"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"128.0.0.1", "localhost.example.org", "::2", "", "1.127.0.0"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

}  // namespace
}  // namespace nimbic::net
