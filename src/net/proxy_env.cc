#include "net/proxy_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <mutex>

namespace nimbic::net {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsSchemeName(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  for (char c : s)
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// Host names and dotted addresses: letters, digits, '-', '.', '_', '~'.
bool IsHostName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsAlpha(c) && !IsDigit(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  return true;
}

bool IsIPv6(std::string_view s) {
  if (s.empty() || s.size() >= INET6_ADDRSTRLEN) return false;
  const std::string text(s);
  in6_addr address;
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  c = Lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Strict %XX decoding; a zero byte is refused too.
bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    if (in.size() - i < 3) return false;
    const int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// 1..65535 in decimal digits only.
std::optional<WORD> ParsePort(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<WORD>(value);
}

std::string EntryScheme(std::string_view urlScheme) {
  std::string s;
  for (char c : urlScheme) s.push_back(Lower(c));
  if (s == "socks5" || s == "socks5h" || s == "socks") return "socks";
  return s;
}

WORD DefaultPort(std::string_view scheme) {
  if (scheme == "http") return kDefaultHttpProxyPort;
  if (scheme == "socks") return kDefaultSocksProxyPort;
  if (scheme == "https") return kDefaultHttpsProxyPort;
  return 0;
}

std::optional<ProxyUrl> Fail(const char** why, const char* reason) {
  if (why) *why = reason;
  return std::nullopt;
}

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::optional<std::string> ProcessVariable(const char* name) {
  const char* value = getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

struct EnvironmentSeam {
  std::mutex lock;
  EnvironmentReader reader;
};

EnvironmentSeam& Seam() {
  static EnvironmentSeam seam;
  return seam;
}

}  // namespace

std::optional<ProxyUrl> ParseProxyUrl(std::string_view value, std::string_view bareScheme, const char** why) {
  value = Trim(value);
  if (value.empty()) return Fail(why, "empty value");
  for (char c : value)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return Fail(why, "control character or space");

  ProxyUrl url;
  std::string_view rest;
  const std::size_t sep = value.find("://");
  const bool bare = sep == std::string_view::npos;
  if (bare) {
    url.scheme = std::string(bareScheme);
    rest = value;
  } else {
    if (!IsSchemeName(value.substr(0, sep))) return Fail(why, "bad scheme");
    url.scheme = EntryScheme(value.substr(0, sep));
    rest = value.substr(sep + 3);
  }

  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  if (bare && authorityEnd != std::string_view::npos && rest.substr(authorityEnd) != "/")
    return Fail(why, "path after a bare host");

  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (!userInfo.empty()) {
      const std::size_t colon = userInfo.find(':');
      ProxyAccount account;
      if (!PercentDecode(userInfo.substr(0, colon), account.userName) ||
          (colon != std::string_view::npos && !PercentDecode(userInfo.substr(colon + 1), account.password)))
        return Fail(why, "bad percent escape in the account");
      url.account = std::move(account);
    }
  }

  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail(why, "unclosed '['");
    const std::string_view host = authority.substr(1, close - 1);
    if (!IsIPv6(host)) return Fail(why, "bad IPv6 address");
    url.host = std::string(host);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Fail(why, "text after ']'");
      portText = after.substr(1);
      hasPort = true;
    }
  } else {
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) return Fail(why, "no host");
    if (!IsHostName(host)) return Fail(why, "bad host name");
    url.host = std::string(host);
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      hasPort = true;
    }
  }

  if (hasPort && !portText.empty()) {
    const std::optional<WORD> port = ParsePort(portText);
    if (!port) return Fail(why, "bad port");
    url.port = *port;
  } else {
    url.port = DefaultPort(url.scheme);
  }
  return url;
}

SystemProxyConfig ProxyConfigFromEnvironment(const EnvironmentReader& env) {
  SystemProxyConfig config;
  if (!env) return config;
  for (const char* name : kProxyVariables) {
    const std::optional<std::string> value = env(name);
    if (!value || Trim(*value).empty()) continue;
    const char* why = nullptr;
    std::optional<ProxyUrl> url =
        ParseProxyUrl(*value, std::string_view(name) == "socks_proxy" ? "socks" : "http", &why);
    if (!url) {
      config.rejected.push_back({name, why});
      continue;
    }
    if (!config.proxyString.empty()) config.proxyString.push_back(u';');
    config.proxyString += Widen(url->scheme);
    config.proxyString.push_back(u'=');
    const bool ipv6 = url->host.find(':') != std::string::npos;
    if (ipv6) config.proxyString.push_back(u'[');
    config.proxyString += Widen(url->host);
    if (ipv6) config.proxyString.push_back(u']');
    if (url->port != 0) {
      config.proxyString.push_back(u':');
      config.proxyString += Widen(std::to_string(url->port));
    }
    config.accounts.push_back(std::move(url->account));
  }
  return config;
}

SystemProxyConfig ReadSystemProxyConfig() {
  EnvironmentReader reader;
  {
    EnvironmentSeam& seam = Seam();
    std::lock_guard<std::mutex> hold(seam.lock);
    reader = seam.reader;
  }
  return ProxyConfigFromEnvironment(reader ? reader : EnvironmentReader(&ProcessVariable));
}

EnvironmentReader SetProxyEnvironmentForTesting(EnvironmentReader reader) {
  EnvironmentSeam& seam = Seam();
  std::lock_guard<std::mutex> hold(seam.lock);
  std::swap(seam.reader, reader);
  return reader;
}

std::optional<SystemProxyChoice> ChooseSystemProxy(std::u16string_view proxyString) {
  std::size_t index = 0;
  for (std::size_t start = 0; start <= proxyString.size(); ++index) {
    std::size_t end = proxyString.find(u';', start);
    if (end == std::u16string_view::npos) end = proxyString.size();
    const std::u16string_view entry = proxyString.substr(start, end - start);
    start = end + 1;

    const std::size_t eq = entry.find(u'=');
    const std::u16string_view scheme = eq == std::u16string_view::npos ? std::u16string_view() : entry.substr(0, eq);
    const std::u16string_view value = eq == std::u16string_view::npos ? entry : entry.substr(eq + 1);
    BYTE type;
    if (scheme.empty() || scheme == u"http")
      type = 4;
    else if (scheme == u"socks")
      type = 1;
    else
      continue;

    std::u16string_view host, portText;
    if (!value.empty() && value.front() == u'[') {
      const std::size_t close = value.find(u']');
      if (close == std::u16string_view::npos || close + 1 >= value.size() || value[close + 1] != u':') continue;
      host = value.substr(1, close - 1);
      portText = value.substr(close + 2);
    } else {
      const std::size_t colon = value.find(u':');
      if (colon == std::u16string_view::npos) continue;
      host = value.substr(0, colon);
      portText = value.substr(colon + 1);
    }
    if (host.empty() || portText.empty() || portText.size() > 5) continue;
    unsigned port = 0;
    for (char16_t c : portText) {
      if (c < u'0' || c > u'9') {
        port = 0;
        break;
      }
      port = port * 10 + static_cast<unsigned>(c - u'0');
    }
    if (port == 0 || port > 65535) continue;
    return SystemProxyChoice{type, std::u16string(host), static_cast<WORD>(port), index};
  }
  return std::nullopt;
}

}  // namespace nimbic::net
