// Util::Network's address functions: dotted text both ways, the machine's
// own address chosen among its interfaces' addresses, and whether the WAN
// address is one of them.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nimbic/net/network.h>

#include "platform/local_addresses.h"

namespace {

DWORD Ip(const char* dotted) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
  return a.s_addr;
}

std::string Narrow(const CZTStringW& s) { return CZTStringA(tagUTF8{}, s.GetString(), s.GetLength()).GetString(); }

TEST(StringToIP, DottedAddressesOnly) {
  const struct {
    std::u16string text;
    DWORD want;
  } cases[] = {
      {u"1.2.3.4", 0x04030201u},
      {u"192.168.1.10", 0x0A01A8C0u},
      {u"0.0.0.0", 0},
      {u"255.255.255.255", 0xFFFFFFFFu},  // the same as the failure value
      {u"host.example", 0xFFFFFFFFu},
      {u"localhost", 0xFFFFFFFFu},
      {u"", 0xFFFFFFFFu},
      {u"1.2.3", 0xFFFFFFFFu},
      {u"1.2.3.4.5", 0xFFFFFFFFu},
      {u"1.2.3.256", 0xFFFFFFFFu},
      {u" 1.2.3.4", 0xFFFFFFFFu},
      {u"1.2.3.4 ", 0xFFFFFFFFu},
      {u"0x7f.0.0.1", 0xFFFFFFFFu},
      {u"::1", 0xFFFFFFFFu},
      {u"\u0661.2.3.4", 0xFFFFFFFFu},
      {std::u16string(u"1.2.3.4\0.9", 10), 0xFFFFFFFFu},  // nothing after a zero unit is ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(Util::Network::StringToIP(CZTStringW(c.text.data(), static_cast<int>(c.text.size()))), c.want);
  }
}

TEST(IPToString, DottedTextRoundTrips) {
  for (const char* dotted : {"0.0.0.0", "1.2.3.4", "10.0.0.255", "127.0.0.1", "255.255.255.255"}) {
    SCOPED_TRACE(dotted);
    const CZTStringW text = Util::Network::IPToString(Ip(dotted));
    EXPECT_EQ(Narrow(text), dotted);
    EXPECT_EQ(Util::Network::StringToIP(text), Ip(dotted));
  }
}

// The machine's addresses as the test gives them.
std::vector<std::uint32_t> g_addresses;
bool g_listFails = false;

bool TestAddresses(std::vector<std::uint32_t>& out) {
  if (g_listFails) return false;
  out = g_addresses;
  return true;
}

class LocalAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = nimbic::platform::SetLocalAddressesForTesting(&TestAddresses);
    g_addresses.clear();
    g_listFails = false;
    Util::Network::SetWanIP(0);
  }
  void TearDown() override {
    nimbic::platform::SetLocalAddressesForTesting(previous_);
    Util::Network::SetWanIP(0);
  }

  static void Give(const std::vector<const char*>& dotted) {
    g_addresses.clear();
    for (const char* d : dotted) g_addresses.push_back(Ip(d));
  }

  nimbic::platform::LocalAddressesFn previous_ = nullptr;
};

TEST_F(LocalAddressTest, GetLocalIPChoosesAmongTheAddresses) {
  const struct Case {
    std::vector<const char*> addresses;
    const char* wan;  // null: none recorded
    int excludeWan;
    const char* want;  // "": none
  } cases[] = {
      {{}, nullptr, 0, ""},
      {{"10.0.0.1"}, nullptr, 0, "10.0.0.1"},
      {{"169.254.1.5"}, nullptr, 0, "169.254.1.5"},  // one address is taken as it is
      {{"169.254.1.5", "192.168.1.10"}, nullptr, 0, "192.168.1.10"},
      {{"0.0.0.0", "10.0.0.1"}, nullptr, 0, "10.0.0.1"},
      {{"0.0.0.0", "169.254.9.9", "10.0.0.1", "10.0.0.2"}, nullptr, 0, "10.0.0.1"},
      {{"10.0.0.1", "10.0.0.2"}, nullptr, 1, "10.0.0.1"},
      // A recorded WAN address is preferred, or avoided.
      {{"10.0.0.1", "10.0.0.2"}, "10.0.0.2", 0, "10.0.0.2"},
      {{"10.0.0.1", "10.0.0.2"}, "10.0.0.2", 1, "10.0.0.1"},
      {{"10.0.0.1", "10.0.0.2"}, "10.0.0.1", 1, "10.0.0.2"},
      {{"10.0.0.1", "10.0.0.2"}, "10.0.0.1", 0, "10.0.0.1"},
      {{"10.0.0.1", "10.0.0.2"}, "8.8.8.8", 0, "10.0.0.1"},
      {{"10.0.0.1", "10.0.0.2"}, "8.8.8.8", 1, "10.0.0.1"},
      {{"169.254.1.5", "10.0.0.1", "10.0.0.1"}, "10.0.0.1", 1, "10.0.0.1"},  // no other: the provisional
      {{"169.254.1.5", "10.0.0.1"}, "169.254.1.5", 0, "10.0.0.1"},  // a skipped address is never chosen
      {{"10.0.0.1"}, "10.0.0.1", 1, "10.0.0.1"},  // one address: no choice
      // Only 169.254/16 is link-local.
      {{"169.1.2.3", "10.0.0.1"}, nullptr, 0, "169.1.2.3"},
      // Nothing left after skipping: a link-local address before 0.0.0.0.
      {{"0.0.0.0", "169.254.9.9"}, nullptr, 0, "169.254.9.9"},
      {{"0.0.0.0", "0.0.0.0"}, nullptr, 0, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    std::string trace = "addresses";
    for (const char* a : c.addresses) trace += std::string(" ") + a;
    SCOPED_TRACE(trace + " wan " + (c.wan ? c.wan : "-") + " exclude " + std::to_string(c.excludeWan));
    Give(c.addresses);
    Util::Network::SetWanIP(c.wan ? Ip(c.wan) : 0);
    DWORD ip = 12345;
    const CZTStringW text = Util::Network::GetLocalIP(ip, c.excludeWan);
    EXPECT_EQ(Narrow(text), c.want);
    EXPECT_EQ(ip, *c.want ? Ip(c.want) : 0u);
  }
}

TEST_F(LocalAddressTest, GetLocalIPWithoutTheList) {
  g_listFails = true;
  Give({"10.0.0.1"});
  DWORD ip = 12345;
  EXPECT_TRUE(Util::Network::GetLocalIP(ip, 0).IsEmpty());
  EXPECT_EQ(ip, 0u);
}

TEST_F(LocalAddressTest, IsLocalInLanComparesTheWanAddressWithEveryAddress) {
  const struct Case {
    std::vector<const char*> addresses;
    const char* wan;
    bool listFails;
    int want;
  } cases[] = {
      {{"192.168.1.10", "203.0.113.7"}, "203.0.113.7", false, 0},
      {{"203.0.113.7"}, "203.0.113.7", false, 0},
      {{"169.254.1.5", "10.0.0.1"}, "169.254.1.5", false, 0},
      {{"192.168.1.10"}, "203.0.113.7", false, 1},
      {{"192.168.1.10"}, nullptr, false, 1},
      {{}, "203.0.113.7", false, 1},
      {{"203.0.113.7"}, "203.0.113.7", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("wan ") + (c.wan ? c.wan : "-") + (c.listFails ? " list fails" : ""));
    Give(c.addresses);
    g_listFails = c.listFails;
    EXPECT_EQ(Util::Network::SetWanIP(c.wan ? Ip(c.wan) : 0), 1);
    EXPECT_EQ(Util::Network::IsLocalInLan(), c.want);
  }
}

// On this machine, from its real interfaces.
TEST(GetLocalIP, ThisMachineGivesOneOfItsOwnAddresses) {
  Util::Network::SetWanIP(0);
  std::vector<std::uint32_t> own;
  ASSERT_TRUE(nimbic::platform::ListLocalIPv4Addresses(own));
  DWORD ip = 12345;
  const CZTStringW text = Util::Network::GetLocalIP(ip, 0);
  if (own.empty()) {
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(ip, 0u);
    return;
  }
  EXPECT_EQ(Util::Network::StringToIP(text), ip) << Narrow(text);
  EXPECT_NE(std::find(own.begin(), own.end(), ip), own.end()) << Narrow(text);
  EXPECT_NE(ntohl(ip) >> 24, 127u) << "never loopback";
  EXPECT_EQ(Util::Network::IsLocalInLan(), 1) << "no WAN address recorded";
  Util::Network::SetWanIP(ip);
  EXPECT_EQ(Util::Network::IsLocalInLan(), 0);
  Util::Network::SetWanIP(0);
}

}  // namespace
