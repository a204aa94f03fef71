// How the address readers collect 8-byte entries from each source, and
// which extended entries the extended identifier leaves out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machineid/machine_sources.h"

namespace nimbic::machineid {

using AddressEntry = std::array<std::uint8_t, 8>;

struct ReadEntry {
  AddressEntry address{};
  std::string description;
  std::string extra;
};

// The adapter table in the first of four passes that yields anything, on
// each adapter's first IPv4 address: (1) not 127.0.0.1, 0.0.0.0 or 169.*;
// (2) not 127.0.0.1 or 0.0.0.0; (3) not 0.0.0.0; (4) every adapter.
std::vector<ReadEntry> ReadAdapterTable(const MachineSources& sources);
std::vector<ReadEntry> ReadAdapterStatus(const MachineSources& sources);
// The dashed addresses found in the command output.
std::vector<ReadEntry> ReadCommandOutput(const MachineSources& sources);
// One mechanism (1 to 3) or the automatic order given as three mechanisms.
std::vector<ReadEntry> ReadMechanism(const MachineSources& sources, int mechanism, const int (&autoOrder)[3]);

// Why the extended identifier drops an entry, or null when it keeps it.
const char* ExtendedDropReason(const std::uint8_t* address8, const std::string& description);

}  // namespace nimbic::machineid
