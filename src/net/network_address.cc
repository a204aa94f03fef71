// Util::Network's IPv4 address functions: dotted text and back, the
// recorded WAN address, and the machine's own address chosen among its
// interfaces' addresses.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/net/network.h>

#include "platform/local_addresses.h"

namespace Util::Network {
namespace {

std::atomic<DWORD> g_wanIP{0};  // network order, 0 = none recorded

// 169.254.0.0/16: self-assigned while no address server answered.
bool IsLinkLocal(DWORD ip) { return (ntohl(ip) >> 16) == 0xA9FE; }

bool Skipped(DWORD ip) { return ip == 0 || IsLinkLocal(ip); }

// The address GetLocalIP answers with among the machine's addresses.
DWORD ChooseLocal(const std::vector<std::uint32_t>& addresses, DWORD wan, bool excludeWan) {
  if (addresses.size() < 2) return addresses.empty() ? 0 : addresses.front();
  const DWORD* provisional = nullptr;
  const DWORD* preferred = nullptr;
  for (const std::uint32_t& ip : addresses) {
    if (Skipped(ip)) continue;
    if (!provisional) provisional = &ip;
    if (!wan || preferred) continue;
    if (excludeWan ? ip != wan : ip == wan) preferred = &ip;
  }
  if (preferred) return *preferred;
  if (provisional) return *provisional;
  // Nothing but 0.0.0.0 and link-local addresses: a link-local one is still
  // the machine's address on its link.
  for (std::uint32_t ip : addresses)
    if (ip != 0) return ip;
  return 0;
}

}  // namespace

DWORD StringToIP(const CZTStringW& strIP) {
  const CZTStringA text(tagUTF8{}, strIP.GetString(), strIP.GetLength());
  in_addr address{};
  if (std::strlen(text.GetString()) != static_cast<std::size_t>(text.GetLength()) ||
      inet_pton(AF_INET, text.GetString(), &address) != 1)
    return 0xFFFFFFFFu;
  return address.s_addr;
}

CZTStringW IPToString(DWORD dwIP) {
  in_addr address{};
  address.s_addr = dwIP;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return CZTStringW(tagUTF8{}, text);
}

CZTStringW GetLocalIP(DWORD& dwIP, int bExcludeWanIP) {
  std::vector<std::uint32_t> addresses;
  if (!nimbic::platform::ListLocalIPv4Addresses(addresses) || addresses.empty()) {
    dwIP = 0;
    return CZTStringW();
  }
  dwIP = ChooseLocal(addresses, g_wanIP.load(std::memory_order_relaxed), bExcludeWanIP != 0);
  return IPToString(dwIP);
}

int SetWanIP(DWORD dwIP) {
  g_wanIP.store(dwIP, std::memory_order_relaxed);
  return 1;
}

int IsLocalInLan() {
  const DWORD wan = g_wanIP.load(std::memory_order_relaxed);
  if (!wan) return 1;
  std::vector<std::uint32_t> addresses;
  if (!nimbic::platform::ListLocalIPv4Addresses(addresses)) return 1;
  for (std::uint32_t ip : addresses)
    if (ip == wan) return 0;
  return 1;
}

int InitNetwork() { return 1; }

}  // namespace Util::Network
