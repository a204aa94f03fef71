#include "data/name_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace nimbic::data {
namespace {

std::u16string Unique(const char* prefix, int i) {
  std::string s = std::string(prefix) + std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

TEST(NameTable, HashRotatesRightByThirteenThenAdds) {
  EXPECT_EQ(NameHash(u"", 0), 0u);
  EXPECT_EQ(NameHash(u"a", 1), 0x61u);
  // rotr(0x61, 13) = 0x03080000, + 0x62
  EXPECT_EQ(NameHash(u"ab", 2), 0x03080062u);
}

TEST(NameTable, FindNeverGrowsTheTableAndInternIsStable) {
  const std::u16string name = Unique("name-table-stable-", 1);
  const std::uint32_t before = NameTableEntryCountForTesting();
  EXPECT_EQ(FindName(name.c_str()), nullptr);
  EXPECT_EQ(NameTableEntryCountForTesting(), before);

  const InternedName* interned = InternName(name.c_str());
  ASSERT_NE(interned, nullptr);
  EXPECT_EQ(NameTableEntryCountForTesting(), before + 1);
  EXPECT_EQ(std::u16string(interned->text()), name);
  EXPECT_EQ(interned->length, name.size());
  EXPECT_EQ(InternName(name.c_str()), interned);
  EXPECT_EQ(FindName(name.data(), static_cast<std::uint32_t>(name.size())), interned);
  EXPECT_EQ(NameTableEntryCountForTesting(), before + 1);
}

TEST(NameTable, NamesAreCaseSensitiveAndCompareTheFullLength) {
  const InternedName* upper = InternName(u"NameTableCase");
  const InternedName* lower = InternName(u"nametablecase");
  const InternedName* prefix = InternName(u"NameTableCas");
  EXPECT_NE(upper, lower);
  EXPECT_NE(upper, prefix);
}

TEST(NameTable, EqualHashesChainWithoutConfusion) {
  // "\0b" hashes like "b": rotr(0, 13) + 0x62.
  const char16_t zeroB[] = {0, u'b'};
  ASSERT_EQ(NameHash(zeroB, 2), NameHash(u"b", 1));
  const InternedName* b = InternName(u"b");
  const InternedName* other = InternName(zeroB, 2);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(b, other);
  EXPECT_EQ(FindName(zeroB, 2), other);
  EXPECT_EQ(FindName(u"b"), b);
  EXPECT_EQ(other->length, 2u);
  EXPECT_EQ(other->text()[2], 0);  // terminated after its units
}

TEST(NameTable, UnalignedUnitsAreRead) {
  alignas(2) unsigned char raw[9] = {0, 'x', 0, 'y', 0, 'z', 0, 0, 0};
  const InternedName* xyz = InternName(u"xyz");
  EXPECT_EQ(FindName(raw + 1, 3), xyz);
}

TEST(NameTable, ConcurrentInterningAgreesOnOnePointerPerName) {
  constexpr int kThreads = 6;
  constexpr int kNames = 3000;
  std::vector<std::vector<const InternedName*>> seen(kThreads, std::vector<const InternedName*>(kNames));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < kNames; ++i) {
        // Every thread walks the names in another order.
        const int k = (i * 7 + t * 131) % kNames;
        std::u16string name = Unique("concurrent-", k);
        seen[t][k] = InternName(name.c_str());
        ASSERT_EQ(FindName(name.c_str()), seen[t][k]);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int i = 0; i < kNames; ++i) {
    ASSERT_NE(seen[0][i], nullptr);
    EXPECT_EQ(std::u16string(seen[0][i]->text()), Unique("concurrent-", i));
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][i], seen[0][i]) << i;
  }
}

}  // namespace
}  // namespace nimbic::data

namespace nimbic::data {
namespace {

// A released table must not be answered from a thread's recent names.
TEST(NameTableRelease, FreedNamesAreForgottenEverywhere) {
  const InternedName* before = InternName(u"released-and-back");
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(FindName(u"released-and-back"), before);  // now remembered by this thread
  const InternedName* onOther = nullptr;
  std::thread([&] { onOther = FindName(u"released-and-back"); }).join();
  ASSERT_EQ(onOther, before);

  ReleaseNameTableForTesting();
  EXPECT_EQ(NameTableEntryCountForTesting(), 0u);
  EXPECT_EQ(FindName(u"released-and-back"), nullptr);
  const InternedName* after = InternName(u"released-and-back");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(std::u16string(after->text()), u"released-and-back");
  EXPECT_EQ(FindName(u"released-and-back"), after);
}

}  // namespace
}  // namespace nimbic::data
