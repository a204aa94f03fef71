// The dashed-address scanner of the command-output source.
#include "machineid/address_scan.h"

namespace nimbic::machineid {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<HardwareAddress> ScanDashedAddresses(std::string_view text) {
  constexpr int kLength = 17;
  std::vector<HardwareAddress> found;
  HardwareAddress current{};
  int at = 0;  // characters of the pattern matched so far
  for (char c : text) {
    bool fits;
    if (at % 3 == 2) {
      fits = c == '-';
    } else {
      const int v = HexValue(c);
      fits = v >= 0;
      if (fits) {
        std::uint8_t& b = current[at / 3];
        b = at % 3 == 0 ? static_cast<std::uint8_t>(v << 4) : static_cast<std::uint8_t>(b | v);
      }
    }
    if (!fits) {
      at = 0;  // the breaking character itself starts nothing
      continue;
    }
    if (++at == kLength) {
      found.push_back(current);
      at = 0;
    }
  }
  return found;
}

}  // namespace nimbic::machineid
