#include "data/name_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace nimbic::data {
namespace {

std::u16string Unique(const char* prefix, int i) {
  std::string s = std::string(prefix) + std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

// The table's former hash, rotr(h, 13) + unit, which a peer could collide.
std::uint32_t RotateAddHash(const std::u16string& s) {
  std::uint32_t h = 0;
  for (char16_t c : s) h = ((h >> 13) | (h << 19)) + c;
  return h;
}

// The i-th of 2^13 names of 13 blocks, each block u"\x0041\x0062" or
// u"\x2041\x0061": both blocks move the rotate-add hash equally.
std::u16string RotateAddCollision(int i) {
  std::u16string s;
  for (int bit = 0; bit < 13; ++bit) s += (i >> bit) & 1 ? u"\x2041\x0061" : u"\x0041\x0062";
  return s;
}

TEST(NameTable, HashDependsOnEveryUnitAndLength) {
  EXPECT_EQ(NameHash(u"ab", 2), NameHash(u"ab", 2));
  EXPECT_NE(NameHash(u"ab", 2), NameHash(u"ba", 2));
  EXPECT_NE(NameHash(u"a", 1), NameHash(u"a\0", 2));
  const std::u16string a = RotateAddCollision(1), b = RotateAddCollision(2);
  EXPECT_NE(NameHash(a.data(), 26), NameHash(b.data(), 26));
}

TEST(NameTable, NamesCollidingUnderRotateAddStayDistinctAndShort) {
  constexpr int kNames = 5000;
  std::vector<std::u16string> names;
  for (int i = 0; i < kNames; ++i) names.push_back(RotateAddCollision(i));
  ASSERT_EQ(RotateAddHash(names.front()), RotateAddHash(names.back()));

  std::vector<const InternedName*> interned;
  for (const std::u16string& n : names) {
    EXPECT_EQ(FindName(n.c_str()), nullptr);
    interned.push_back(InternName(n.c_str()));
    ASSERT_NE(interned.back(), nullptr);
  }
  for (int i = 0; i < kNames; ++i) {
    const std::u16string& n = names[i];
    EXPECT_EQ(FindName(n.data(), static_cast<std::uint32_t>(n.size())), interned[i]);
    EXPECT_EQ(InternName(n.c_str()), interned[i]);
    EXPECT_EQ(std::u16string(interned[i]->text(), interned[i]->length), n);
  }
  std::vector<const InternedName*> sorted = interned;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_LE(LongestChainForTesting(), 4u);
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

TEST(NameTable, LeadingZeroUnitMakesADistinctName) {
  const char16_t zeroB[] = {0, u'b'};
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

// The reader hashes a document's name before restoring it: the hash of the
// masked bytes must be the hash of the restored units, at every length the
// hash reads differently.
TEST(NameTable, MaskedHashIsTheHashOfTheRestoredUnits) {
  for (std::uint32_t length : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 40u}) {
    std::u16string units;
    for (std::uint32_t i = 0; i < length; ++i) units += static_cast<char16_t>(0x41 + i * 0x101);
    for (unsigned mask : {0x00u, 0x5Au, 0xFFu}) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(units.data());
      std::vector<unsigned char> held(bytes, bytes + units.size() * 2);
      for (unsigned char& b : held) b ^= static_cast<unsigned char>(mask);
      EXPECT_EQ(MaskedNameHash(held.data(), length, static_cast<BYTE>(mask)), NameHash(units.data(), length))
          << length << " units, mask " << mask;
    }
    const InternedName* n = InternName(units.data(), length, NameHash(units.data(), length));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(InternName(units.data(), length), n);
    EXPECT_EQ(std::u16string(n->text(), n->length), units);
  }
}

// Zero-terminated names are measured a word at a time: every length and
// starting offset within a word, with units that look like a terminator in
// part (0x0100, 0xFF00, 0x8000) before the real one.
TEST(NameTable, TerminatedNamesAreMeasuredAtEveryLengthAndOffset) {
  for (std::size_t offset = 0; offset < 4; ++offset) {
    for (std::size_t length = 0; length <= 13; ++length) {
      alignas(8) char16_t buffer[24];
      std::fill(std::begin(buffer), std::end(buffer), u'z');
      std::u16string units;
      for (std::size_t i = 0; i < length; ++i) units += static_cast<char16_t>(i % 3 == 0 ? 0x0100 : i % 3 == 1 ? 0xFF00 : 0x8000);
      std::copy(units.begin(), units.end(), buffer + offset);
      buffer[offset + length] = 0;
      const InternedName* n = InternName(buffer + offset);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(n->length, length) << "offset " << offset;
      EXPECT_EQ(n, InternName(units.data(), static_cast<std::uint32_t>(length)));
      EXPECT_EQ(FindName(buffer + offset), n);
    }
  }
}

// Names far longer than the usual share the table with short ones; every
// name keeps its units when later ones are added around it.
TEST(NameTable, LongAndShortNamesKeepTheirUnits) {
  std::vector<std::u16string> names;
  for (int i = 0; i < 300; ++i) {
    std::u16string n = Unique("mixed-length-", i);
    if (i % 50 == 7) n += std::u16string(0x7FFF - n.size(), static_cast<char16_t>(u'a' + i % 26));
    names.push_back(n);
  }
  std::vector<const InternedName*> interned;
  for (const std::u16string& n : names) interned.push_back(InternName(n.data(), static_cast<std::uint32_t>(n.size())));
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_NE(interned[i], nullptr);
    EXPECT_EQ(std::u16string(interned[i]->text(), interned[i]->length), names[i]) << i;
    EXPECT_EQ(interned[i]->text()[interned[i]->length], 0);
    EXPECT_EQ(FindName(names[i].data(), static_cast<std::uint32_t>(names[i].size())), interned[i]);
  }
}

// Readers look names up while a writer grows the table many times over: a
// published name is always found, as the same pointer.
TEST(NameTable, ReadersFindPublishedNamesWhileTheTableGrows) {
  constexpr int kNames = 20000, kReaders = 3;
  std::vector<std::u16string> names;
  for (int i = 0; i < kNames; ++i) names.push_back(Unique("growing-", i));
  std::vector<std::atomic<const InternedName*>> published(kNames);
  std::atomic<int> count{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      for (unsigned k = 0; count.load(std::memory_order_acquire) < kNames; ++k) {
        const unsigned n = static_cast<unsigned>(count.load(std::memory_order_acquire));
        if (n == 0) continue;
        const unsigned i = (k * 7919u + static_cast<unsigned>(r) * 31u) % n;
        if (FindName(names[i].c_str()) != published[i].load(std::memory_order_relaxed)) failed = true;
      }
    });
  }
  for (int i = 0; i < kNames; ++i) {
    published[i].store(InternName(names[i].c_str()), std::memory_order_relaxed);
    count.store(i + 1, std::memory_order_release);
  }
  for (auto& t : readers) t.join();
  EXPECT_FALSE(failed.load());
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

namespace nimbic::data {
namespace {

// A name whose hash is 0 is filed as hash 1; a lookup in a fresh table must
// still find it rather than stop at the empty slot 0. Another thread looks,
// so that its recent names do not answer first.
TEST(NameTableRelease, ANameHashingToZeroIsFoundAgain) {
  ReleaseNameTableForTesting();
  const char16_t units[] = u"zero-hash";
  const InternedName* first = InternName(units, 9, 0);
  ASSERT_NE(first, nullptr);
  const InternedName* again = nullptr;
  std::thread([&] { again = InternName(units, 9, 0); }).join();
  EXPECT_EQ(again, first);
  EXPECT_EQ(NameTableEntryCountForTesting(), 1u);
}

}  // namespace
}  // namespace nimbic::data
