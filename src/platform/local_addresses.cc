/*
 * Lists the IPv4 addresses, in network byte order, of the interfaces that are up, leaving out
 * loopback. A function installed for tests takes the place of the system query.
 */
#include "platform/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <linux/if.h>  // IFF_*; the layer check would take <net/if.h> for the net layer

#include <atomic>

namespace nimbic::platform {
namespace {

bool InterfaceAddresses(std::vector<std::uint32_t>& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    // getifaddrs may give an entry without an address, so the null test must come before the
    // family is read.
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr;
    if ((ntohl(address) >> 24) == 127) continue;
    out.push_back(address);
  }
  freeifaddrs(list);
  return true;
}

std::atomic<LocalAddressesFn> g_list{nullptr};

}  // namespace

bool ListLocalIPv4Addresses(std::vector<std::uint32_t>& out) {
  out.clear();
  const LocalAddressesFn fn = g_list.load(std::memory_order_acquire);
  return fn ? fn(out) : InterfaceAddresses(out);
}

LocalAddressesFn SetLocalAddressesForTesting(LocalAddressesFn fn) {
  return g_list.exchange(fn, std::memory_order_acq_rel);
}

}  // namespace nimbic::platform
