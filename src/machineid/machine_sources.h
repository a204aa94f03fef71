// Where the machine-identity classes get their raw facts from. The Linux
// sources (MakeLinuxSources) read the interface list, /sys and a command's
// output; tests put fabricated ones in their place.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nimbic::machineid {

using HardwareAddress = std::array<std::uint8_t, 6>;

// One network adapter as the adapter-table source lists it.
struct AdapterRecord {
  HardwareAddress address{};
  std::string firstIpv4;    // dotted quad of its first IPv4 address, "0.0.0.0" when none
  std::string description;  // what the adapter is: name, driver or model, "PPP/SLIP" for such links
  std::string extra;        // further text of the same source (interface name, kind)
};

// One volume for the drive-letter set: its letter index (0 = A) and serial.
struct VolumeRecord {
  int letter = 0;
  bool readable = false;     // false: a fixed disk whose serial cannot be read
  std::uint32_t serial = 0;
};

// Each source fills its output and returns false when it cannot be used
// (which counts as finding nothing). Empty functions count the same.
struct MachineSources {
  // The adapters in a fixed order, loopback left out.
  std::function<bool(std::vector<AdapterRecord>&)> adapterTable;
  // Hardware addresses of the LAN adapters (the NetBIOS source's place).
  std::function<bool(std::vector<HardwareAddress>&)> adapterStatus;
  // Text in which addresses appear as six '-'-joined hex pairs.
  std::function<bool(std::string&)> commandOutput;
  // Serial numbers of the physical disks in order, as their devices give
  // them (untrimmed, any length).
  std::function<bool(std::vector<std::string>&)> diskSerials;
  // The fixed-disk volumes that have a drive letter.
  std::function<bool(std::vector<VolumeRecord>&)> volumes;
};

// The sources the classes use: the Linux ones unless a test set others.
const MachineSources& CurrentSources();
// Replaces the sources until called again with null (back to the Linux ones).
void SetSourcesForTesting(const MachineSources* sources);

// The sources of this system, reading below `sysRoot` ("/sys" normally).
MachineSources MakeLinuxSources(const std::string& sysRoot = "/sys");

}  // namespace nimbic::machineid
