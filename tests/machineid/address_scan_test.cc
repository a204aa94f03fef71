// The dashed-address scanner on text: case, separators, overlapping and
// broken candidates.
#include "machineid/address_scan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nimbic::machineid {
namespace {

std::string Show(const std::vector<HardwareAddress>& found) {
  std::string out;
  for (const HardwareAddress& a : found) {
    char text[20];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

struct ScanCase {
  const char* text;
  const char* expected;  // found addresses, hex, space-separated
};

TEST(ScanDashedAddressesTest, FindsWhatThePatternAllows) {
  const ScanCase cases[] = {
      {"", ""},
      {"00-0C-29-AB-CD-EF", "000C29ABCDEF"},
      {"Physical Address. . . : 00-0c-29-ab-Cd-eF\r\n", "000C29ABCDEF"},
      {"a 00-11-22-33-44-55 b 66-77-88-99-AA-BB c", "001122334455 66778899AABB"},
      {"00:11:22:33:44:55", ""},                          // ':' joins are not the pattern
      {"00-11-22:33-44-55-66-77-88", "334455667788"},    // ':' breaks; the scan picks up after it
      {"00-11-22-33-44-5", ""},                           // one digit short
      {"00-11-22-33-44-5G", ""},
      {"00-11-22-33-44-55-66", "001122334455"},          // after a match the scan starts behind it
      {"00-11-22-33-44-5566-77-88-99-AA-BB", "001122334455 66778899AABB"},
      // A hex digit where '-' belongs breaks the candidate and is not a new
      // start: no sliding window finds the address that begins one later.
      {"100-11-22-33-44-55", ""},
      {"1234-56-78-9A-BC-DE", ""},                        // nor is the digit that broke it
      {"1-00-11-22-33-44-55", "001122334455"},           // '-' breaks at 1, restart at "00"
      {"0-11-22-33-44-55-66", "112233445566"},
      {"00--11-22-33-44-55-66", "112233445566"},
      {"00-11-22-33-44-55\n66-77-88-99-AA-BB", "001122334455 66778899AABB"},
  };
  for (const ScanCase& c : cases) {
    EXPECT_EQ(Show(ScanDashedAddresses(c.text)), c.expected) << "text: " << c.text;
  }
}

TEST(ScanDashedAddressesTest, ReadsPastEmbeddedZeroBytes) {
  const std::string text("x\0" "01-02-03-04-05-06", 19);
  EXPECT_EQ(Show(ScanDashedAddresses(text)), "010203040506");
}

}  // namespace
}  // namespace nimbic::machineid
