// Entries from the three address sources, and the extended filter.
#include "machineid/mac_reader_sources.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <nimbic/machineid/machine_id.h>

#include "machineid/address_scan.h"

namespace nimbic::machineid {
namespace {

// Widens a six-byte address to the eight-byte entry form. The value-initialised entry leaves the
// last two bytes zero, so 00-1A-2B-3C-4D-5E becomes 00 1A 2B 3C 4D 5E 00 00.
AddressEntry ToEntry(const HardwareAddress& address) {
  AddressEntry entry{};
  std::copy(address.begin(), address.end(), entry.begin());
  return entry;
}

bool PassAccepts(int pass, const std::string& ip) {
  switch (pass) {
    case 1: return ip != "127.0.0.1" && ip != "0.0.0.0" && ip.rfind("169.", 0) != 0;
    case 2: return ip != "127.0.0.1" && ip != "0.0.0.0";
    case 3: return ip != "0.0.0.0";
    default: return true;
  }
}

}  // namespace

std::vector<ReadEntry> ReadAdapterTable(const MachineSources& sources) {
  std::vector<AdapterRecord> adapters;
  if (!sources.adapterTable || !sources.adapterTable(adapters)) return {};
  std::vector<ReadEntry> out;
  for (int pass = 1; pass <= 4 && out.empty(); ++pass) {
    for (const AdapterRecord& adapter : adapters) {
      if (PassAccepts(pass, adapter.firstIpv4)) out.push_back({ToEntry(adapter.address), adapter.description, adapter.extra});
    }
  }
  return out;
}

std::vector<ReadEntry> ReadAdapterStatus(const MachineSources& sources) {
  std::vector<HardwareAddress> addresses;
  // The function object is tested before the call because calling an empty std::function throws.
  if (!sources.adapterStatus || !sources.adapterStatus(addresses)) return {};
  std::vector<ReadEntry> out;
  for (const HardwareAddress& address : addresses) out.push_back({ToEntry(address), "", "adapter status"});
  return out;
}

std::vector<ReadEntry> ReadCommandOutput(const MachineSources& sources) {
  std::string text;
  if (!sources.commandOutput || !sources.commandOutput(text)) return {};
  std::vector<ReadEntry> out;
  for (const HardwareAddress& address : ScanDashedAddresses(text)) out.push_back({ToEntry(address), "", "command output"});
  return out;
}

std::vector<ReadEntry> ReadMechanism(const MachineSources& sources, int mechanism, const int (&autoOrder)[3]) {
  switch (mechanism) {
    case MACREADER::MRM_ADAPTER_TABLE: return ReadAdapterTable(sources);
    case MACREADER::MRM_ADAPTER_STATUS: return ReadAdapterStatus(sources);
    case MACREADER::MRM_COMMAND_OUTPUT: return ReadCommandOutput(sources);
    case MACREADER::MRM_AUTO:
      // The order must name concrete mechanisms; MRM_AUTO inside it could recurse endlessly on the
      // same array.
      for (int next : autoOrder) {
        std::vector<ReadEntry> entries = ReadMechanism(sources, next, autoOrder);
        if (!entries.empty()) return entries;
      }
      return {};
    default: return {};
  }
}

// Reads exactly eight bytes from address8. The reasons are string literals, so callers must not
// free them.
const char* ExtendedDropReason(const std::uint8_t* address8, const std::string& description) {
  std::string lower = description;
  // Taking unsigned char keeps tolower defined for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find("vmware") != std::string::npos) return "virtual adapter (description names vmware)";
  if (lower.find("ppp/slip") != std::string::npos) return "dial-up link (description names ppp/slip)";
  const int type = CMACReader::GetMACType(address8);
  if (type == MACREADER::MT_WAN_DEST || type == MACREADER::MT_WAN_SE) return "wide-area pseudo adapter";
  if (std::all_of(address8, address8 + 8, [](std::uint8_t b) { return b == 0; })) return "all-zero address";
  // The last window starts at i = 5 and covers bytes 5 to 7.
  for (int i = 0; i + 3 <= 8; ++i) {
    if (std::memcmp(address8 + i, "RAS", 3) == 0) return "address bytes contain \"RAS\"";
  }
  return nullptr;
}

}  // namespace nimbic::machineid
