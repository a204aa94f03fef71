// The machine's own IPv4 addresses, read from its network interfaces (never
// from a lookup of its host name, which may ask a name server elsewhere),
// with a seam that lets tests give the machine any addresses.
#pragma once

#include <cstdint>
#include <vector>

namespace nimbic::platform {

// The IPv4 addresses (network order) of the interfaces that are up, in the
// order the system lists them. Loopback interfaces and 127.0.0.0/8 are left
// out: these are the addresses other machines know this one by, as a lookup
// of its own name gives them elsewhere. False when the list cannot be read.
bool ListLocalIPv4Addresses(std::vector<std::uint32_t>& out);

// Test seam: replaces the list (null: the interfaces again); returns the
// previous replacement. The replacement may be called from any thread.
using LocalAddressesFn = bool (*)(std::vector<std::uint32_t>& out);
LocalAddressesFn SetLocalAddressesForTesting(LocalAddressesFn fn);

}  // namespace nimbic::platform
