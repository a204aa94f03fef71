/*
 * Checks the building blocks of document writing: the scrambling of bytes, the length-prefixed
 * form of fixed-width values, the growing output buffer and the nesting limit. Values written by
 * the writer are decoded again, so both directions have to agree on the layout. The depth guard
 * works by lifetime: a level counts for as long as its guard object exists.
 */
#include "data/doc_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace nimbic::data {
namespace {

TEST(Scramble, KeyComesFromBothLowBytesOfTheLength) {
  struct Case {
    std::uint32_t length;
    BYTE in, out;
  } cases[] = {
      {2, 0x61, 0x9C},       // key 2: ~0x61 ^ 2
      {2, 0x00, 0xFD},
      {6, 0x00, 0xF9},       // key 6
      {0x0102, 0x00, 0xFC},  // key 1 ^ 2 = 3
      {0x10000, 0x5A, 0xA5}, // bits above 15 do not count: key 0
  };
  for (const Case& c : cases) {
    std::vector<BYTE> run(19, c.in);  // long enough for the wide loop and the tail
    // The last argument only selects the key; the number of bytes changed is the run size, 19 in
    // every case.
    Scramble(run.data(), run.size(), c.length);
    for (BYTE b : run) ASSERT_EQ(b, c.out) << std::hex << c.length;
    Scramble(run.data(), run.size(), c.length);
    for (BYTE b : run) ASSERT_EQ(b, c.in) << "own inverse";
  }
}

TEST(FixedValues, WidthsAndRoundTrip) {
  struct Case {
    BYTE type;
    UINT width;
    Slot value;
  } cases[] = {
      {ZT_DATA_TYPE_BOOL, 4, 5},          {ZT_DATA_TYPE_BYTE, 1, 0xFE},
      {ZT_DATA_TYPE_CHAR, 1, CharSlot(-2)}, {ZT_DATA_TYPE_WORD, 2, 0xFFFE},
      {ZT_DATA_TYPE_SHORT, 2, ShortSlot(-2)}, {ZT_DATA_TYPE_DWORD, 4, 0xFFFFFFFE},
      {ZT_DATA_TYPE_INT, 4, 0x80000000u},  {ZT_DATA_TYPE_INT64, 8, 0x8000000000000001ull},
      {ZT_DATA_TYPE_DOUBLE, 8, DoubleSlot(-0.5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FixedWidth(c.type), c.width);
    DocWriter w;
    ASSERT_TRUE(AppendFixedValue(w, c.type, c.value));
    // A fixed value is written as a four-byte length followed by its bytes, so a WORD takes 4 + 2
    // = 6.
    ASSERT_EQ(w.Size(), 4 + c.width);
    EXPECT_EQ(ReadU32(w.At(0)), c.width);
    Slot back = 0;
    ASSERT_TRUE(DecodeFixedValue<true>(c.type, w.At(4), &back));
    EXPECT_EQ(back, c.value) << int(c.type);
    FreeValue<true>(c.type, back);
  }
  // Codes without a fixed width answer 0, among them 8, 9 and 16, the kinds DocBuilder scrambles.
  for (BYTE t : {0, 8, 9, 10, 11, 12, 16, 17}) EXPECT_EQ(FixedWidth(t), 0u) << int(t);
}

TEST(FixedValues, GuidKeepsItsMemoryLayout) {
  const GUID g = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  GUID* block = NewGuid<true>(g);
  DocWriter w;
  ASSERT_TRUE(AppendFixedValue(w, ZT_DATA_TYPE_GUID, PtrSlot(block)));
  // After the length 16, the first three fields are little-endian, so 0x01020304 becomes 4, 3, 2,
  // 1; the last eight bytes keep their order.
  const BYTE expected[] = {16, 0, 0, 0, 4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(w.Size(), sizeof expected);
  EXPECT_EQ(0, std::memcmp(w.At(0), expected, sizeof expected));
  // Appending copied the bytes out, so the block is still the test's to free.
  FreeValue<true>(ZT_DATA_TYPE_GUID, PtrSlot(block));
}

TEST(DocWriter, GrowsAcrossManyAppendsAndKeepsTheBytes) {
  DocWriter w;
  std::vector<BYTE> expected;
  // 5000 chunks of 37 bytes make 185000, enough to force growth; the shifting pattern exposes
  // misplaced chunks.
  for (int i = 0; i < 5000; ++i) {
    BYTE chunk[37];
    for (int k = 0; k < 37; ++k) chunk[k] = static_cast<BYTE>(i + k);
    ASSERT_TRUE(w.Append(chunk, sizeof chunk));
    expected.insert(expected.end(), chunk, chunk + sizeof chunk);
  }
  ASSERT_EQ(w.Size(), expected.size());
  EXPECT_EQ(0, std::memcmp(w.At(0), expected.data(), expected.size()));
  w.PatchU32(0, 0xA1B2C3D4);
  EXPECT_EQ(ReadU32(w.At(0)), 0xA1B2C3D4u);
}

TEST(DepthGuard, CountsNestingPerKind) {
  // Guards are held by pointer so that all of them stay alive, and counted, at once. Exactly
  // kMaxDocDepth are accepted and the next is too deep, while write nesting has its own count.
  std::vector<std::unique_ptr<DepthGuard>> guards;
  for (int i = 0; i < kMaxDocDepth; ++i) {
    guards.push_back(std::make_unique<DepthGuard>(DepthGuard::kRead));
    ASSERT_FALSE(guards.back()->TooDeep());
  }
  DepthGuard deeper(DepthGuard::kRead);
  EXPECT_TRUE(deeper.TooDeep());
  DepthGuard writer(DepthGuard::kWrite);
  EXPECT_FALSE(writer.TooDeep());
}

}  // namespace
}  // namespace nimbic::data
