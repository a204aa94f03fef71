// The system proxy configuration of this platform: the proxy variables of
// the environment, read in the order of kProxyVariables, each a URL such as
// "http://user:pass@proxy:3128" or a bare "proxy:3128". They become one proxy
// string, an entry per usable variable, from which the proxy to use is chosen:
//
//   proxy-string = entry *( ";" entry )
//   entry        = [ scheme "=" ] host [ ":" port ]
//   host         = name | dotted IPv4 | "[" IPv6 "]"
//
// Scheme "http" (or none) is an HTTP CONNECT proxy, "socks" a SOCKS5 proxy;
// entries of other schemes are skipped. Credentials never enter the string:
// they travel beside it, one slot per entry.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nimbic/platform/types.h>

#include "net/proxy_info.h"

namespace nimbic::net {

inline constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                                  "all_proxy",  "ALL_PROXY",  "socks_proxy"};

// Ports of URLs that give none.
inline constexpr WORD kDefaultHttpProxyPort = 80;
inline constexpr WORD kDefaultHttpsProxyPort = 443;
inline constexpr WORD kDefaultSocksProxyPort = 1080;

struct ProxyUrl {
  // "http" for http:// and bare values, "socks" for socks5://, socks5h://
  // and socks://, else the URL's own scheme in lower case ("https", "socks4").
  std::string scheme;
  std::string host;  // ASCII; an IPv6 address without its brackets
  WORD port = 0;     // 1..65535; 0 only for a scheme without a default port
  // From "user[:password]@", percent-decoded; none without a user part.
  std::optional<ProxyAccount> account;
};

// Parses one variable's value (surrounding white space ignored). A value
// without "scheme://" takes bareScheme ("http" or "socks"). Whatever follows
// the host and port ("/", a path) is ignored in a URL; a bare value allows
// only a trailing "/". Nothing when the value names no proxy; *why then says
// what is wrong with it (static text that never quotes the value).
std::optional<ProxyUrl> ParseProxyUrl(std::string_view value, std::string_view bareScheme,
                                      const char** why = nullptr);

struct RejectedProxyVariable {
  const char* name;  // one of kProxyVariables
  const char* why;
};

struct SystemProxyConfig {
  std::u16string proxyString;  // empty when no variable names a proxy
  // One slot per entry of proxyString, in order: the account its URL gave.
  std::vector<std::optional<ProxyAccount>> accounts;
  // Variables set to something that is not a proxy (unset or blank ones
  // are not listed).
  std::vector<RejectedProxyVariable> rejected;
};

// Reads one variable: its value, or nothing when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// The configuration that the variables given by env describe. socks_proxy's
// bare values are SOCKS5 proxies, every other variable's are HTTP proxies.
SystemProxyConfig ProxyConfigFromEnvironment(const EnvironmentReader& env);
// The same for the process environment, or the test's variables.
SystemProxyConfig ReadSystemProxyConfig();
// Replaces the process environment for ReadSystemProxyConfig (an empty
// reader restores it); returns the previous replacement. Any thread.
EnvironmentReader SetProxyEnvironmentForTesting(EnvironmentReader reader);

struct SystemProxyChoice {
  BYTE type;  // 4 HTTP, 1 SOCKS5
  std::u16string host;
  WORD port;
  std::size_t entry;  // index of the chosen entry in the string
};

// The first entry, in order, whose scheme is exactly "http" or empty (HTTP)
// or exactly "socks" (SOCKS5) and that has a host and a port in 1..65535
// (a decimal number); entries of other schemes and unusable ones are
// skipped. Nothing when no entry qualifies.
std::optional<SystemProxyChoice> ChooseSystemProxy(std::u16string_view proxyString);

}  // namespace nimbic::net
