// Finds hardware addresses written as six two-digit hex groups joined by
// '-' (00-0C-29-AB-CD-EF) in command output.
#pragma once

#include <string_view>
#include <vector>

#include "machineid/machine_sources.h"

namespace nimbic::machineid {

// Every occurrence in order, hex digits of either case. The text is read
// once from left to right: a character that breaks the pattern ends the
// candidate and matching restarts at the character after it; after a match
// it restarts right behind the match.
std::vector<HardwareAddress> ScanDashedAddresses(std::string_view text);

}  // namespace nimbic::machineid
