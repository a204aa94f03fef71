// Which hosts skip the environment's proxy: loopback hosts, and the hosts
// that no_proxy (or NO_PROXY) lists.
#pragma once

#include <string_view>

namespace nimbic::net {

// 127.0.0.0/8, "localhost" and "::1".
bool IsLoopbackHost(std::string_view host);
// Whether no_proxy (or NO_PROXY) lists the host: "*", the host itself, or a
// domain suffix (".example.org" or "example.org" both match
// "a.example.org"); entries separated by commas or spaces, ports ignored.
bool NoProxyListsHost(std::string_view host);
bool NoProxyListsHost(std::string_view host, std::string_view noProxy);

}  // namespace nimbic::net
