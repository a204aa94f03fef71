/*
 * Resolves host names through a replaceable function pointer that starts out as getaddrinfo.
 * LookupHost clears the output and calls whichever function is installed; LookupFirstIPv4 tries
 * the text as a literal first and otherwise picks from LookupHost's list.
 */
#include "platform/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>

#include <atomic>

#include "platform/socket_error.h"

namespace nimbic::platform {
namespace {

int SystemLookup(const char* host, const char* service, std::vector<HostAddress>& out) {
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host, service, nullptr, &list);
  if (rc != 0) return SocketErrorFromLookup(rc);
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    // The size check keeps the copy below within the fixed sockaddr_storage.
    if (!ai->ai_addr || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    HostAddress a{};
    memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    out.push_back(a);
  }
  freeaddrinfo(list);
  return 0;
}

std::atomic<HostLookupFn> g_lookup{&SystemLookup};

}  // namespace

int LookupHost(const char* host, const char* service, std::vector<HostAddress>& out) {
  out.clear();
  if (!host) return kWsaHostNotFound;
  return g_lookup.load(std::memory_order_acquire)(host, service, out);
}

HostLookupFn SetHostLookupForTesting(HostLookupFn fn) {
  // Null installs SystemLookup, so the pointer LookupHost calls is never null.
  return g_lookup.exchange(fn ? fn : &SystemLookup, std::memory_order_acq_rel);
}

bool LookupFirstIPv4(const char* host, std::uint32_t* addressNetworkOrder, int* error) {
  in_addr literal{};
  if (host && inet_pton(AF_INET, host, &literal) == 1) {
    *addressNetworkOrder = literal.s_addr;
    if (error) *error = 0;
    return true;
  }
  std::vector<HostAddress> list;
  int rc = LookupHost(host, nullptr, list);
  if (rc == 0) {
    for (const HostAddress& a : list) {
      if (a.address.ss_family != AF_INET || a.length != sizeof(sockaddr_in)) continue;
      *addressNetworkOrder = reinterpret_cast<const sockaddr_in&>(a.address).sin_addr.s_addr;
      if (error) *error = 0;
      return true;
    }
    // A lookup that succeeded with no IPv4 entry, for example only IPv6 ones, still counts as host
    // not found. *addressNetworkOrder stays untouched on failure.
    rc = kWsaHostNotFound;
  }
  if (error) *error = rc;
  return false;
}

}  // namespace nimbic::platform
