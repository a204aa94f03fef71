// CoCreateGuid: random version-4 identifiers.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include <nimbic/platform/guid.h>

namespace {

// The 16 bytes in the order of the printed form (fields most significant
// byte first), where the version is the high nibble of byte 6 and the
// variant the top two bits of byte 8.
std::array<unsigned, 16> PrintedBytes(const GUID& g) {
  std::array<unsigned, 16> b{};
  for (int i = 0; i < 4; ++i) b[i] = (g.Data1 >> (24 - 8 * i)) & 0xFF;
  b[4] = g.Data2 >> 8;
  b[5] = g.Data2 & 0xFF;
  b[6] = g.Data3 >> 8;
  b[7] = g.Data3 & 0xFF;
  for (int i = 0; i < 8; ++i) b[8 + i] = g.Data4[i];
  return b;
}

TEST(CoCreateGuid, NullIsEPointer) { EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER); }

// Over 64 identifiers the six fixed bits always hold their values and each
// of the 122 random bits takes both values (a false alarm has odds of about
// 2^-56).
TEST(CoCreateGuid, VersionFourVariantOneAndRandomBits) {
  std::set<std::array<unsigned, 16>> seen;
  std::array<unsigned, 16> anyOne{}, allOne;
  allOne.fill(0xFF);
  for (int i = 0; i < 64; ++i) {
    GUID g = GUID_NULL;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    const auto b = PrintedBytes(g);
    EXPECT_EQ(b[6] >> 4, 4u);
    EXPECT_EQ(b[8] >> 6, 2u);
    for (int k = 0; k < 16; ++k) {
      anyOne[k] |= b[k];
      allOne[k] &= b[k];
    }
    EXPECT_TRUE(seen.insert(b).second);
  }
  for (int k = 0; k < 16; ++k) {
    SCOPED_TRACE(k);
    const unsigned fixedMask = k == 6 ? 0xF0 : k == 8 ? 0xC0 : 0x00;
    const unsigned fixedValue = k == 6 ? 0x40 : k == 8 ? 0x80 : 0x00;
    EXPECT_EQ(anyOne[k], (0xFFu & ~fixedMask) | fixedValue);
    EXPECT_EQ(allOne[k], fixedValue);
  }
}

}  // namespace
