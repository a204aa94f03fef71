// CHardDiskSerialReader on fabricated disks and volumes.
#include <string>

#include <gtest/gtest.h>
#include <nimbic/machineid/machine_id.h>

#include "machineid/fake_sources.h"

namespace nimbic::machineid {
namespace {

// Checks the fixed-width text that CHardDiskSerialReader makes from raw disk serials and volume
// records. Each test replaces the functions in sources_, through the fixture's helpers or
// directly, and then asks a reader for its answer. The physical serial is 20 characters padded
// with spaces, and the logical set is 26 letters of 8 hex digits, 208 characters in all. When a
// source has nothing to give, the width stays and the filler alone comes back.
class DiskSerialTest : public FakeSourcesTest {};

TEST_F(DiskSerialTest, PhysicsSerialIsTheFirstNonBlankOneTrimmedToTwentyCharacters) {
  struct Case {
    const char* name;
    std::vector<std::string> serials;
    const char* expected;
  };
  const Case cases[] = {
      {"exactly 20", {"WD-WCC4N1234567890AB"}, "WD-WCC4N1234567890AB"},
      {"padded on the right", {"  S3Z9NB0K123\n"}, "S3Z9NB0K123         "},
      {"blank ones skipped", {"", "   \t", "  ZA1B2C3D  "}, "ZA1B2C3D            "},
      {"longer: the first 20", {"  0123456789abcdefghijKLMN"}, "0123456789abcdefghij"},
      {"inner spaces kept", {"AB CD"}, "AB CD               "},
      {"none usable", {" ", "\t\n"}, "                    "},
      {"no disks", {}, "                    "},
  };
  // Trimming comes before cutting: "  0123456789abcdefghijKLMN" loses its two leading spaces
  // first, so the 20 characters end at j and not at h.
  for (const Case& c : cases) {
    SetDiskSerials(c.serials);
    const CZTStringA serial = CHardDiskSerialReader().GetPhysicsSerial();
    EXPECT_EQ(serial.GetLength(), 20) << c.name;
    EXPECT_STREQ(serial.GetString(), c.expected) << c.name;
  }
}

TEST_F(DiskSerialTest, PhysicsSerialIsBlankWhenTheSourceFailsOrIsMissing) {
  // The list is filled although the call fails, so the return value decides and not what was left
  // in the vector.
  sources_.diskSerials = [](std::vector<std::string>& out) {
    out = {"SHOULD-NOT-COUNT"};
    return false;
  };
  EXPECT_STREQ(CHardDiskSerialReader().GetPhysicsSerial().GetString(), "                    ");
  sources_.diskSerials = nullptr;
  EXPECT_STREQ(CHardDiskSerialReader().GetPhysicsSerial().GetString(), "                    ");
}

// The 8 characters of letter index i.
std::string Letter(const CZTStringA& set, int i) { return std::string(set.GetString() + i * 8, 8); }

TEST_F(DiskSerialTest, LogicalSerialSetFollowsTheMaskAndTheVolumes) {
  // Letters are zero-based, so 2 is C and 25 is Z. The records with 26 and -1 lie outside the 26
  // slots and must neither lengthen the text nor write into it.
  SetVolumes({{2, true, 0x1A2B3C4Du}, {3, false, 0x12345678u}, {25, true, 0x0000ABCDu},
              {2, true, 0x99999999u} /* a second C: does not replace the first */, {26, true, 1}, {-1, true, 1}});
  CHardDiskSerialReader reader;

  const CZTStringA none = reader.GetLogicalSerialSet(0);
  EXPECT_EQ(none.GetLength(), 208);
  EXPECT_EQ(std::string(none.GetString()), std::string(208, '0'));

  const CZTStringA all = reader.GetLogicalSerialSet(0xFFFFFFFFu);
  ASSERT_EQ(all.GetLength(), 208);
  EXPECT_EQ(Letter(all, 0), "00000000");   // A: no volume
  EXPECT_EQ(Letter(all, 2), "1A2B3C4D");   // C
  EXPECT_EQ(Letter(all, 3), "FFFFFFFF");   // D: fixed, unreadable
  EXPECT_EQ(Letter(all, 25), "0000ABCD");  // Z

  const CZTStringA some = reader.GetLogicalSerialSet((1u << 3) | (1u << 25));
  EXPECT_EQ(Letter(some, 2), "00000000");  // C's bit is clear
  EXPECT_EQ(Letter(some, 3), "FFFFFFFF");
  EXPECT_EQ(Letter(some, 25), "0000ABCD");
  std::string rest = std::string(some.GetString());
  // With D and Z blanked out, a single leftover digit would mean that a letter outside the mask
  // got through.
  rest.replace(3 * 8, 8, "00000000").replace(25 * 8, 8, "00000000");
  EXPECT_EQ(rest, std::string(208, '0'));
}

TEST_F(DiskSerialTest, LogicalSerialSetIsAllZeroWithoutVolumes) {
  EXPECT_EQ(std::string(CHardDiskSerialReader().GetLogicalSerialSet(0xFFFFFFFFu).GetString()), std::string(208, '0'));
}

}  // namespace
}  // namespace nimbic::machineid
