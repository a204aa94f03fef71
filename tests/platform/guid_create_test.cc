// CoCreateGuid: random version-4 identifiers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nimbic/platform/guid.h>

namespace {

TEST(CoCreateGuid, NullIsEPointer) { EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER); }

TEST(CoCreateGuid, RandomVersionFourValues) {
  std::set<std::string> seen;
  unsigned anyBits = 0;
  for (int i = 0; i < 64; ++i) {
    GUID g = GUID_NULL;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    anyBits |= g.Data1 | g.Data2 | (g.Data3 & 0x0FFFu) | g.Data4[7];
    EXPECT_TRUE(seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g)).second);
  }
  EXPECT_EQ(anyBits, 0xFFFFFFFFu);  // every random bit of Data1 takes both values
}

}  // namespace
