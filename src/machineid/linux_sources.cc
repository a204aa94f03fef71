// The Linux machine sources and the adapter ones: the interface list from
// getifaddrs with the ethtool ioctls, and the addresses of /sys/class/net.
#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#include "machineid/linux_sources_detail.h"

namespace nimbic::machineid {
namespace detail {
namespace {

// Also true for an empty vector, so a zero-length address counts as no address.
bool IsAllZero(const std::vector<std::uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The DEVTYPE of the interface's uevent (wlan, bridge, vlan, bond, ...).
std::string DevType(const std::string& sysRoot, const std::string& name) {
  std::string text;
  if (FILE* f = fopen((sysRoot + "/class/net/" + name + "/uevent").c_str(), "re")) {
    char line[256];
    while (fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "DEVTYPE=", 8) == 0) {
        // Skips the 8 characters of the key, so "DEVTYPE=wlan" leaves "wlan". Without such a line,
        // or without the file, the result is empty.
        text = line + 8;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        break;
      }
    }
    fclose(f);
  }
  return text;
}

// An ethtool request (its first field names it) on interface `name`.
bool Ethtool(int fd, const std::string& name, void* request) {
  ifreq ifr{};
  // The name needs room for its terminator, which the zeroed ifr supplies; a longer name is
  // refused rather than cut, since a cut name could match another interface.
  if (name.size() >= sizeof ifr.ifr_name) return false;
  std::memcpy(ifr.ifr_name, name.c_str(), name.size());
  ifr.ifr_data = static_cast<char*>(request);
  return ioctl(fd, SIOCETHTOOL, &ifr) == 0;
}

void AddEthtoolFacts(int fd, InterfaceFacts& facts) {
  // The address follows the struct in memory, so the buffer adds 32 bytes for it. The alignment
  // makes the cast below valid.
  alignas(ethtool_perm_addr) std::uint8_t buffer[sizeof(ethtool_perm_addr) + 32] = {};
  auto* perm = reinterpret_cast<ethtool_perm_addr*>(buffer);
  perm->cmd = ETHTOOL_GPERMADDR;
  // Tells the kernel how much room there is; on return the field holds the real address length,
  // hence the check against 32 before copying.
  perm->size = 32;
  if (Ethtool(fd, facts.name, perm) && perm->size <= 32) {
    const std::uint8_t* data = buffer + sizeof(ethtool_perm_addr);
    std::vector<std::uint8_t> bytes(data, data + perm->size);
    // An all-zero answer is dropped, so BuildAdapterRecords falls back to the current address.
    if (!IsAllZero(bytes)) facts.permanent = bytes;
  }
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  if (Ethtool(fd, facts.name, &info)) {
    // Forces a terminator before the array is read as a C string.
    info.driver[sizeof info.driver - 1] = '\0';
    facts.driver = info.driver;
  }
}

}  // namespace

// Merges the kernel's per-address list into one entry per interface. The link-layer pass creates
// the entries and the IPv4 pass only adds to them, so the list may hold the two kinds in any
// order. False means the list could not be read, and out is then empty.
bool ReadInterfaces(std::vector<InterfaceFacts>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  std::map<std::string, InterfaceFacts> byName;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_name) continue;
    if (a->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      InterfaceFacts& facts = byName[a->ifa_name];
      facts.name = a->ifa_name;
      facts.hardwareType = ll->sll_hatype;
      // The reported length can exceed the 8 bytes of sll_addr, as with 20-byte InfiniBand
      // addresses, so it is clamped.
      const std::size_t len = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
      facts.address.assign(ll->sll_addr, ll->sll_addr + len);
    }
  }
  // IPv4 entries carry the address label ("eth0:1"); the interface is the
  // part before the colon. The first in the list is the primary address.
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_name || a->ifa_addr->sa_family != AF_INET) continue;
    std::string name = a->ifa_name;
    // Without a colon, find returns npos and substr keeps the whole name.
    name = name.substr(0, name.find(':'));
    auto it = byName.find(name);
    if (it == byName.end() || !it->second.firstIpv4.empty()) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) it->second.firstIpv4 = text;
  }
  freeifaddrs(list);

  // The socket serves only as a handle for the ioctls. If it cannot be opened, the interfaces are
  // still returned, just without permanent address and driver.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (auto& [name, facts] : byName) {
    if (fd >= 0 && facts.hardwareType != ARPHRD_LOOPBACK) AddEthtoolFacts(fd, facts);
    out.push_back(std::move(facts));
  }
  if (fd >= 0) close(fd);
  return true;
}

// Sort key for adapters, lower first: 0 for a built-in device, 1 for a USB one, 2 for an interface
// without a device, 3 for one whose address the kernel made up at random. Both adapter sources
// sort by it, so a change here can change which address comes first and with it the machine
// identifier.
int InterfaceRank(const std::string& sysRoot, const std::string& name, bool hasPermanent) {
  const std::string dir = sysRoot + "/class/net/" + name;
  if (Exists(dir + "/device")) {
    // Built-in devices before plugged ones, so that a USB adapter coming and
    // going does not change which adapter is first.
    std::error_code ec;
    // The resolved path shows the bus the device hangs on. If it cannot be resolved the text is
    // empty and the device ranks 0.
    const std::string device = std::filesystem::canonical(dir + "/device", ec).string();
    return device.find("/usb") == std::string::npos ? 0 : 1;
  }
  // A permanent address settles the rank before the assignment type is looked at.
  if (hasPermanent) return 2;
  std::string assign;
  // The kernel reports 1 here for a randomly generated address.
  if (ReadAttribute(dir + "/addr_assign_type", assign) && assign == "1") return 3;
  return 2;
}

// Turns interface facts into the ordered adapter table. It skips loopback and any interface
// without a usable 6-byte address, describes the rest by driver or kind, then sorts by rank and
// name.
std::vector<AdapterRecord> BuildAdapterRecords(const std::string& sysRoot,
                                               const std::vector<InterfaceFacts>& interfaces) {
  struct Ranked {
    int rank;
    std::string name;
    AdapterRecord record;
  };
  std::vector<Ranked> ranked;
  for (const InterfaceFacts& facts : interfaces) {
    if (facts.hardwareType == ARPHRD_LOOPBACK) continue;
    // The permanent address is preferred because it stays the same when the current one is changed
    // by software. One that is not 6 bytes long is passed over for the current address.
    const bool permanent = facts.permanent.size() == 6;
    const std::vector<std::uint8_t>& address = permanent ? facts.permanent : facts.address;
    if (address.size() != 6 || IsAllZero(address)) continue;

    AdapterRecord record;
    std::copy(address.begin(), address.end(), record.address.begin());
    record.firstIpv4 = facts.firstIpv4.empty() ? "0.0.0.0" : facts.firstIpv4;

    const std::string dir = sysRoot + "/class/net/" + facts.name;
    const bool onBus = Exists(dir + "/device");
    std::string driver = LinkTarget(dir + "/device/driver");
    // Keeps the last path component: a target ending in "/drivers/e1000e" gives "e1000e". With no
    // slash, npos + 1 wraps to 0 and the text stays whole.
    driver = driver.substr(driver.rfind('/') + 1);
    // Interfaces without a driver link fall back on the name from ethtool.
    if (driver.empty()) driver = facts.driver;
    std::string kind = DevType(sysRoot, facts.name);
    if (facts.hardwareType == ARPHRD_PPP || facts.hardwareType == ARPHRD_SLIP ||
        facts.hardwareType == ARPHRD_CSLIP) {
      kind = "PPP/SLIP";
    } else if (kind.empty()) {
      // Reached only when uevent names no type: a bus device becomes "ethernet", another takes its
      // driver name, or "virtual" if it has none.
      kind = onBus ? "ethernet" : (driver.empty() ? "virtual" : driver);
    }
    // "<driver or kind> <name>": a bus device shows its driver ("e1000e
    // enp3s0"), a virtual one what made it ("veth veth1a2b", "bridge
    // docker0", "tun tap0"), a dial-up link "PPP/SLIP ppp0".
    // A VMware host's virtual adapters (driver "vmnet") say so, as they do
    // elsewhere, so that the extended identifier leaves them out.
    std::string what = kind == "PPP/SLIP" ? kind : (driver.empty() ? kind : driver);
    if (driver == "vmnet") what = "VMware " + what;
    record.description = what + " " + facts.name;
    record.extra = facts.name + " " + kind;
    ranked.push_back({InterfaceRank(sysRoot, facts.name, permanent), facts.name, std::move(record)});
  }
  // The name breaks ties, so the result does not depend on the order of the input. Names compare
  // as text, which puts eth10 before eth2.
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return std::tie(a.rank, a.name) < std::tie(b.rank, b.name);
  });
  std::vector<AdapterRecord> records;
  for (Ranked& r : ranked) records.push_back(std::move(r.record));
  return records;
}

// Accepts exactly six two-digit groups, such as 00:0c:29:ab:cd:ef, in either case. On failure out
// may already hold the leading bytes, so use it only after true.
bool ParseColonAddress(const std::string& text, HardwareAddress& out) {
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < 6; ++i) {
    // Colons sit at positions 2, 5, 8, 11 and 14. The last group is left out because position 17
    // is the end of the text.
    if (i < 5 && text[i * 3 + 2] != ':') return false;
    unsigned value = 0;
    for (std::size_t j = 0; j < 2; ++j) {
      const char c = text[i * 3 + j];
      unsigned digit;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      else return false;
      value = value * 16 + digit;
    }
    out[i] = static_cast<std::uint8_t>(value);
  }
  return true;
}

// Reads addresses from sysfs files alone, without getifaddrs or ethtool. An unreadable directory
// gives false, while a readable one with no usable address gives true and an empty list.
bool ReadSysfsAddresses(const std::string& sysRoot, std::vector<HardwareAddress>& out) {
  out.clear();
  const std::string base = sysRoot + "/class/net";
  DIR* d = opendir(base.c_str());
  if (!d) return false;
  closedir(d);
  std::vector<std::tuple<int, std::string, HardwareAddress>> found;
  for (const std::string& name : SortedEntries(base)) {
    std::string type, text;
    // Type 1 is Ethernet in the kernel's hardware numbering, so loopback and dial-up links drop
    // out here.
    if (!ReadAttribute(base + "/" + name + "/type", type) || type != "1") continue;
    HardwareAddress address;
    if (!ReadAttribute(base + "/" + name + "/address", text) || !ParseColonAddress(text, address))
      continue;
    if (std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; }))
      continue;
    // No permanent address is known here, so an interface with a random address ranks 3, where
    // BuildAdapterRecords may rank it 2.
    found.emplace_back(InterfaceRank(sysRoot, name, false), name, address);
  }
  std::sort(found.begin(), found.end());
  for (auto& f : found) out.push_back(std::get<2>(f));
  return true;
}

// Binds each source to a path set. The lambdas capture copies, which matters because
// MakeLinuxSources passes a local that is gone once it returns.
MachineSources MakeSources(const LinuxPaths& paths) {
  MachineSources sources;
  sources.adapterTable = [sysRoot = paths.sysRoot](std::vector<AdapterRecord>& out) {
    out.clear();
    std::vector<InterfaceFacts> interfaces;
    // The interface list comes from the running kernel whatever sysRoot is; sysRoot only affects
    // the ranking and descriptions.
    if (!ReadInterfaces(interfaces)) return false;
    out = BuildAdapterRecords(sysRoot, interfaces);
    return true;
  };
  sources.adapterStatus = [sysRoot = paths.sysRoot](std::vector<HardwareAddress>& out) {
    return ReadSysfsAddresses(sysRoot, out);
  };
  sources.commandOutput = [dirs = paths.commandDirs, sysRoot = paths.sysRoot](std::string& out) {
    out.clear();
    std::string text;
    // On failure out stays empty, as it was cleared first. On success the text is rewritten into
    // dashed lines.
    if (!RunFixedCommand(dirs, "ip", {"ip", "-o", "link", "show"}, text)) return false;
    out = LinkTextToDashedLines(text, sysRoot);
    return true;
  };
  sources.diskSerials = [paths](std::vector<std::string>& out) { return ReadDiskSerials(paths, out); };
  sources.volumes = [paths](std::vector<VolumeRecord>& out) { return ReadVolumes(paths, out); };
  return sources;
}

}  // namespace detail

// Replaces only the sysfs root; the other paths keep the defaults of LinuxPaths.
MachineSources MakeLinuxSources(const std::string& sysRoot) {
  detail::LinuxPaths paths;
  paths.sysRoot = sysRoot;
  return detail::MakeSources(paths);
}

}  // namespace nimbic::machineid
