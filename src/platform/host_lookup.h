// The blocking address lookup behind every host name the library resolves
// (getaddrinfo), with a seam that lets tests answer without the network:
// this machine's resolver points outside it, so tests never reach it.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include <vector>

namespace nimbic::platform {

struct HostAddress {
  sockaddr_storage address;
  socklen_t length;  // of the family's address record (16 for IPv4)
};

// Looks up host (UTF-8) with service (decimal port, may be null) and no
// hints, as getaddrinfo does. 0 with the addresses in the order returned, or
// the socket error number: 11001 not found, 11002 temporary failure (try
// again), others.
int LookupHost(const char* host, const char* service, std::vector<HostAddress>& out);

// Test seam: replaces the lookup (null: getaddrinfo again); returns the
// previous one. Any thread may call the lookup, so the replacement must be
// safe to call from any thread.
using HostLookupFn = int (*)(const char* host, const char* service, std::vector<HostAddress>& out);
HostLookupFn SetHostLookupForTesting(HostLookupFn fn);

// The first IPv4 address of a successful lookup of host (any service);
// false when there is none. A dotted IPv4 literal is taken as it is.
bool LookupFirstIPv4(const char* host, std::uint32_t* addressNetworkOrder, int* error);

}  // namespace nimbic::platform
