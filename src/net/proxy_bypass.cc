#include "net/proxy_bypass.h"

#include <cstdlib>

namespace nimbic::net {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  return host.starts_with("127.") || EqualsNoCase(host, "localhost") || host == "::1" || host == "[::1]";
}

bool NoProxyListsHost(std::string_view host) {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* value = std::getenv(name); value && *value) return NoProxyListsHost(host, value);
  }
  return false;
}

bool NoProxyListsHost(std::string_view host, std::string_view noProxy) {
  std::size_t at = 0;
  while (at < noProxy.size()) {
    std::size_t end = noProxy.find_first_of(", \t", at);
    if (end == std::string_view::npos) end = noProxy.size();
    std::string_view entry = noProxy.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (const std::size_t colon = entry.rfind(':');
        colon != std::string_view::npos && entry.find(':') == colon) {
      entry = entry.substr(0, colon);  // a port; IPv6 entries keep their colons
    }
    if (entry.starts_with(".")) entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (EqualsNoCase(host, entry)) return true;
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        EqualsNoCase(host.substr(host.size() - entry.size()), entry)) {
      return true;
    }
  }
  return false;
}

}  // namespace nimbic::net
