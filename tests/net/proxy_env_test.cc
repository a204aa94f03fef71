// The proxy variables of the environment: one value as a proxy URL, the
// variables as a proxy string with its accounts, and the choice of the
// entry to use.
#include "net/proxy_env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace nimbic::net {
namespace {

struct UrlCase {
  const char* value;
  const char* bareScheme;
  const char* scheme;  // null: rejected
  const char* host = nullptr;
  WORD port = 0;
  const char* user = nullptr;  // null: no account
  const char* password = nullptr;
};

const UrlCase kUrlCases[] = {
    {"http://proxy:3128", "http", "http", "proxy", 3128, nullptr, nullptr},
    {"http://proxy", "http", "http", "proxy", 80, nullptr, nullptr},
    {"http://proxy:", "http", "http", "proxy", 80, nullptr, nullptr},
    {"http://proxy:3128/", "http", "http", "proxy", 3128, nullptr, nullptr},
    {"http://proxy:3128/some/path?q=1#f", "http", "http", "proxy", 3128, nullptr, nullptr},
    {"http://proxy?x", "http", "http", "proxy", 80, nullptr, nullptr},
    {"HTTP://Proxy.Example:8080", "http", "http", "Proxy.Example", 8080, nullptr, nullptr},
    {"proxy:3128", "http", "http", "proxy", 3128, nullptr, nullptr},
    {"proxy", "http", "http", "proxy", 80, nullptr, nullptr},
    {"proxy:3128/", "http", "http", "proxy", 3128, nullptr, nullptr},
    {"proxy:1080", "socks", "socks", "proxy", 1080, nullptr, nullptr},
    {"proxy", "socks", "socks", "proxy", 1080, nullptr, nullptr},
    {"http://proxy", "socks", "http", "proxy", 80, nullptr, nullptr},  // the URL's scheme wins
    {"10.0.0.1:8080", "http", "http", "10.0.0.1", 8080, nullptr, nullptr},
    {"my_proxy-1.lan~x:1", "http", "http", "my_proxy-1.lan~x", 1, nullptr, nullptr},
    {"  http://proxy:3128 \r\n", "http", "http", "proxy", 3128, nullptr, nullptr},
    // SOCKS5 and the other schemes.
    {"socks5://s:1081", "http", "socks", "s", 1081, nullptr, nullptr},
    {"socks5h://s", "http", "socks", "s", 1080, nullptr, nullptr},
    {"socks://s:9", "http", "socks", "s", 9, nullptr, nullptr},
    {"SOCKS5://s", "http", "socks", "s", 1080, nullptr, nullptr},
    {"socks4://s:1080", "http", "socks4", "s", 1080, nullptr, nullptr},
    {"socks4a://s", "http", "socks4a", "s", 0, nullptr, nullptr},
    {"https://p", "http", "https", "p", 443, nullptr, nullptr},
    {"HTTPS://p:8443", "http", "https", "p", 8443, nullptr, nullptr},
    {"ftp://f", "http", "ftp", "f", 0, nullptr, nullptr},
    {"x+y.z-w://f:7", "http", "x+y.z-w", "f", 7, nullptr, nullptr},
    // Ports.
    {"http://h:65535", "http", "http", "h", 65535, nullptr, nullptr},
    {"http://h:00080", "http", "http", "h", 80, nullptr, nullptr},
    {"http://h:0", "http", nullptr},
    {"http://h:65536", "http", nullptr},
    {"http://h:99999999999999999999999", "http", nullptr},
    {"http://h:12a", "http", nullptr},
    {"http://h:+80", "http", nullptr},
    {"http://h:-1", "http", nullptr},
    {"http://h:80:81", "http", nullptr},
    {"http:proxy:80", "http", nullptr},  // no "//": a bare host "http" with port "proxy:80"
    // IPv6 in brackets.
    {"http://[::1]:3128", "http", "http", "::1", 3128, nullptr, nullptr},
    {"http://[::1]", "http", "http", "::1", 80, nullptr, nullptr},
    {"[2001:db8::7]:8080", "http", "http", "2001:db8::7", 8080, nullptr, nullptr},
    {"socks5://[::ffff:10.1.2.3]:1", "http", "socks", "::ffff:10.1.2.3", 1, nullptr, nullptr},
    {"http://[::1", "http", nullptr},
    {"http://[zz::1]:80", "http", nullptr},
    {"http://[]:80", "http", nullptr},
    {"http://[::1]x:80", "http", nullptr},
    {"http://[fe80::1%25eth0]:80", "http", nullptr},
    {"http://::1:80", "http", nullptr},
    // Accounts, percent-decoded.
    {"http://user:pass@proxy:3128", "http", "http", "proxy", 3128, "user", "pass"},
    {"http://u%40x:p%3Ap%25%2f@h", "http", "http", "h", 80, "u@x", "p:p%/"},
    {"http://user@h:1", "http", "http", "h", 1, "user", ""},
    {"http://:secret@h:1", "http", "http", "h", 1, "", "secret"},
    {"http://u:@h:1", "http", "http", "h", 1, "u", ""},
    {"http://u:a:b@h:1", "http", "http", "h", 1, "u", "a:b"},
    {"http://u:p@ss@h:1", "http", "http", "h", 1, "u", "p@ss"},  // the last '@' ends the account
    {"http://@h:1", "http", "http", "h", 1, nullptr, nullptr},
    {"http://u:%E2%82%AC@h", "http", "http", "h", 80, "u", "\xE2\x82\xAC"},
    {"http://u:\xC3\xA9@h", "http", "http", "h", 80, "u", "\xC3\xA9"},
    {"user:pw@proxy:8080", "http", "http", "proxy", 8080, "user", "pw"},
    {"socks5://u:p@s:1080", "http", "socks", "s", 1080, "u", "p"},
    {"http://u:p%zz@h", "http", nullptr},
    {"http://u:p%4@h", "http", nullptr},
    {"http://u:p%@h", "http", nullptr},
    {"http://u%00:p@h", "http", nullptr},
    {"http://u:p@", "http", nullptr},
    {"http://u:p@:80", "http", nullptr},
    // Not proxies.
    {"", "http", nullptr},
    {" \t ", "http", nullptr},
    {"http://", "http", nullptr},
    {"://h:1", "http", nullptr},
    {"1http://h", "http", nullptr},
    {"ht_tp://h", "http", nullptr},
    {":3128", "http", nullptr},
    {"http://a;socks=b:1080", "http", nullptr},
    {"http://a=b", "http", nullptr},
    {"http://a b:1", "http", nullptr},
    {"http://a\tb", "http", nullptr},
    {"http://pr\xC3\xB8xy:1", "http", nullptr},
    {"http://h\x7F:1", "http", nullptr},
    {"http://h%41:1", "http", nullptr},
    {"proxy:3128/path", "http", nullptr},
    {"proxy/x", "http", nullptr},
};

TEST(ProxyUrlParse, Table) {
  for (const UrlCase& c : kUrlCases) {
    SCOPED_TRACE(std::string("value \"") + c.value + "\" bare " + c.bareScheme);
    const char* why = nullptr;
    const std::optional<ProxyUrl> url = ParseProxyUrl(c.value, c.bareScheme, &why);
    if (!c.scheme) {
      EXPECT_FALSE(url.has_value());
      EXPECT_NE(why, nullptr);
      continue;
    }
    ASSERT_TRUE(url.has_value()) << why;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    ASSERT_EQ(url->account.has_value(), c.user != nullptr);
    if (c.user) {
      EXPECT_EQ(url->account->userName, c.user);
      EXPECT_EQ(url->account->password, c.password);
    }
  }
}

using Variables = std::map<std::string, std::string>;

EnvironmentReader ReaderOf(Variables vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct AccountSlot {
  bool present;
  const char* user;
  const char* password;
};

struct EnvCase {
  const char* what;
  Variables vars;
  std::u16string proxyString;
  std::vector<AccountSlot> accounts;
  std::vector<std::string> rejected;
};

const AccountSlot kNone{false, "", ""};

TEST(ProxyEnvironment, VariablesBecomeTheProxyString) {
  const EnvCase cases[] = {
      {"nothing set", {}, u"", {}, {}},
      {"http_proxy", {{"http_proxy", "http://p:3128"}}, u"http=p:3128", {kNone}, {}},
      {"HTTP_PROXY", {{"HTTP_PROXY", "p:3128"}}, u"http=p:3128", {kNone}, {}},
      {"https_proxy with an http URL", {{"https_proxy", "http://p:8080"}}, u"http=p:8080", {kNone}, {}},
      {"https_proxy with an https URL", {{"https_proxy", "https://p"}}, u"https=p:443", {kNone}, {}},
      {"all_proxy", {{"all_proxy", "socks5://s"}}, u"socks=s:1080", {kNone}, {}},
      {"ALL_PROXY", {{"ALL_PROXY", "s:1"}}, u"http=s:1", {kNone}, {}},
      {"socks_proxy bare", {{"socks_proxy", "s:1081"}}, u"socks=s:1081", {kNone}, {}},
      {"socks_proxy with an http URL", {{"socks_proxy", "http://s"}}, u"http=s:80", {kNone}, {}},
      {"other names are not read",
       {{"ftp_proxy", "http://f:1"}, {"Http_Proxy", "http://g:1"}, {"no_proxy", "*"}},
       u"",
       {},
       {}},
      {"all six, in order",
       {{"socks_proxy", "f:6"},
        {"ALL_PROXY", "e:5"},
        {"all_proxy", "socks5://d:4"},
        {"https_proxy", "https://c:3"},
        {"HTTP_PROXY", "b:2"},
        {"http_proxy", "a:1"}},
       u"http=a:1;http=b:2;https=c:3;socks=d:4;http=e:5;socks=f:6",
       {kNone, kNone, kNone, kNone, kNone, kNone},
       {}},
      {"empty and blank values count as unset",
       {{"http_proxy", ""}, {"HTTP_PROXY", "  \t\n"}, {"all_proxy", "socks5://s"}},
       u"socks=s:1080",
       {kNone},
       {}},
      {"bad values are skipped and named",
       {{"http_proxy", "http://bad host:1"}, {"HTTP_PROXY", "http://h:99999"}, {"https_proxy", "q:3"}},
       u"http=q:3",
       {kNone},
       {"http_proxy", "HTTP_PROXY"}},
      {"accounts stay beside their entries",
       {{"http_proxy", "ftp://x"}, {"HTTP_PROXY", "http://u%3A1:p%3B2@h:8"}, {"all_proxy", "socks5://v:w@s"}},
       u"ftp=x;http=h:8;socks=s:1080",
       {kNone, {true, "u:1", "p;2"}, {true, "v", "w"}},
       {}},
      {"IPv6 in brackets", {{"http_proxy", "http://[::1]:3128"}}, u"http=[::1]:3128", {kNone}, {}},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(c.what);
    const SystemProxyConfig config = ProxyConfigFromEnvironment(ReaderOf(c.vars));
    EXPECT_EQ(config.proxyString, c.proxyString);
    ASSERT_EQ(config.accounts.size(), c.accounts.size());
    for (std::size_t i = 0; i < c.accounts.size(); ++i) {
      ASSERT_EQ(config.accounts[i].has_value(), c.accounts[i].present) << "entry " << i;
      if (!c.accounts[i].present) continue;
      EXPECT_EQ(config.accounts[i]->userName, c.accounts[i].user);
      EXPECT_EQ(config.accounts[i]->password, c.accounts[i].password);
    }
    std::vector<std::string> rejected;
    for (const RejectedProxyVariable& r : config.rejected) {
      rejected.push_back(r.name);
      EXPECT_NE(r.why, nullptr);
    }
    EXPECT_EQ(rejected, c.rejected);
  }
}

TEST(ProxyEnvironment, SeamReplacesAndRestoresTheProcessEnvironment) {
  const EnvironmentReader previous = SetProxyEnvironmentForTesting(ReaderOf({{"all_proxy", "socks5://seam:7"}}));
  EXPECT_FALSE(previous);
  EXPECT_EQ(ReadSystemProxyConfig().proxyString, u"socks=seam:7");
  EXPECT_TRUE(SetProxyEnvironmentForTesting(nullptr));
  EXPECT_EQ(ReadSystemProxyConfig().proxyString, ProxyConfigFromEnvironment([](const char* name) {
              const char* v = getenv(name);
              return v ? std::optional<std::string>(v) : std::nullopt;
            }).proxyString);
}

struct ChoiceCase {
  std::u16string proxyString;
  int type;  // 0: no choice
  std::u16string host = {};
  WORD port = 0;
  std::size_t entry = 0;
};

TEST(SystemProxyChoice, EntriesInOrderByExactScheme) {
  const ChoiceCase cases[] = {
      {u"ftp=a:21;socks=b:1080;http=c:80", 1, u"b", 1080, 1},
      {u"c:3128", 4, u"c", 3128, 0},
      {u"http=c:80", 4, u"c", 80, 0},
      {u"=c:80", 4, u"c", 80, 0},
      {u"socks=s:1", 1, u"s", 1, 0},
      {u"https=a:443;http=b:8080", 4, u"b", 8080, 1},
      {u"https=a:443;ftp=b:21", 0},
      {u"HTTP=a:1;Socks=b:2;socks5=c:3", 0},
      {u"HTTP=a:1;http=b:2", 4, u"b", 2, 1},
      {u" http=a:1;http=b:2", 4, u"b", 2, 1},
      {u"", 0},
      {u";", 0},
      {u";;http=h:1", 4, u"h", 1, 2},
      {u"http=h:65535", 4, u"h", 65535, 0},
      {u"http=h:00080", 4, u"h", 80, 0},
      {u"http=[::1]:8080", 4, u"::1", 8080, 0},
      {u"[2001:db8::1]:3", 4, u"2001:db8::1", 3, 0},
      // Unusable entries are passed over.
      {u"http=:80;socks=s:1", 1, u"s", 1, 1},
      {u"http=h;socks=s:1", 1, u"s", 1, 1},
      {u"http=h:;socks=s:1", 1, u"s", 1, 1},
      {u"http=h:0;socks=s:1", 1, u"s", 1, 1},
      {u"http=h:65536;socks=s:1", 1, u"s", 1, 1},
      {u"http=h:123456;socks=s:1", 1, u"s", 1, 1},
      {u"http=h:8x;socks=s:1", 1, u"s", 1, 1},
      {u"http=h:1:2;socks=s:1", 1, u"s", 1, 1},
      {u"http=[::1;socks=s:1", 1, u"s", 1, 1},
      {u"http=[::1]8080;socks=s:1", 1, u"s", 1, 1},
      {u"http=[::1];socks=s:1", 1, u"s", 1, 1},
      {u"http=[]:1;socks=s:1", 1, u"s", 1, 1},
      {std::u16string(u"http=h:\u0661\u0662", 9) + u";socks=s:1", 1, u"s", 1, 1},
      // The scheme ends at the first '='.
      {u"http=a=b:1", 4, u"a=b", 1, 0},
      {u"ftp=http=h:1", 0},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(std::string(c.proxyString.begin(), c.proxyString.end()));
    const std::optional<SystemProxyChoice> choice = ChooseSystemProxy(c.proxyString);
    if (!c.type) {
      EXPECT_FALSE(choice.has_value());
      continue;
    }
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->type, c.type);
    EXPECT_EQ(choice->host, c.host);
    EXPECT_EQ(choice->port, c.port);
    EXPECT_EQ(choice->entry, c.entry);
  }
}

}  // namespace
}  // namespace nimbic::net
