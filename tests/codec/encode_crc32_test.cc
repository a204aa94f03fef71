// CRC-32 against zlib's crc32 as the oracle: every alignment, length and
// split point of short inputs, long inputs through both the tables and the
// folding path, and the rules for empty and null input.
#include <zlib.h>

#include <gtest/gtest.h>
#include <nimbic/codec/encode.h>

#include "codec/crc32_fold.h"
#include "codec/crc32_tables.h"
#include "codec/encode_test_util.h"

namespace nimbic::codec::test {
namespace {

using Util::Encode::CRC32;

// zlib takes and returns the finished CRC and does the inversions itself, so a result can be fed
// back in as the start of the next piece, just as the tests do with CRC32.
DWORD Oracle(DWORD crc, const BYTE* data, std::size_t len) {
  return static_cast<DWORD>(crc32(crc, data, static_cast<uInt>(len)));
}

TEST(Crc32, CheckValueInOneCallOrTwo) {
  const auto* digits = reinterpret_cast<const BYTE*>("123456789");
  EXPECT_EQ(CRC32(0, digits, 9), 0xCBF43926u);
  // Splits 0 and 9 make one of the pieces empty, which must hand the running CRC through
  // unchanged.
  for (int split = 0; split <= 9; ++split)
    EXPECT_EQ(CRC32(CRC32(0, digits, split), digits + split, 9 - split), 0xCBF43926u) << split;
}

// A length of zero or less returns the given CRC, even with a null pointer. Null with a positive
// length returns 0 and drops the running CRC.
TEST(Crc32, EmptyAndNullInput) {
  const BYTE byte = 'x';
  struct Case {
    DWORD crc;
    const BYTE* data;
    int len;
    DWORD expected;
  } cases[] = {
      {0x12345678, &byte, 0, 0x12345678},  {0x12345678, &byte, -1, 0x12345678},
      {0x12345678, &byte, INT32_MIN, 0x12345678},  {0x12345678, nullptr, 0, 0x12345678},
      {0x12345678, nullptr, 1, 0},          {0x12345678, nullptr, 100, 0},
      {0, &byte, 1, 0x8CDC1683},
  };
  for (const Case& c : cases) EXPECT_EQ(CRC32(c.crc, c.data, c.len), c.expected) << c.len;
}

// Every alignment 0..15, length 0..200 and split point, from a nonzero start.
TEST(Crc32, MatchesZlibForEveryAlignmentLengthAndSplit) {
  // The furthest read is offset 15 plus 200 bytes, which stays inside the 216. Sixteen consecutive
  // offsets cover each address modulo 16, wherever the vector starts.
  const Bytes data = RandomBytes(16 + 200, 11);
  const DWORD start = 0x9E3779B9;
  for (std::size_t align = 0; align < 16; ++align) {
    for (std::size_t len = 0; len <= 200; ++len) {
      const BYTE* p = data.data() + align;
      const DWORD expected = Oracle(start, p, len);
      ASSERT_EQ(CRC32(start, p, static_cast<int>(len)), expected) << align << " " << len;
      for (std::size_t split = 0; split <= len; ++split) {
        DWORD first = CRC32(start, p, static_cast<int>(split));
        ASSERT_EQ(CRC32(first, p + split, static_cast<int>(len - split)), expected)
            << align << " " << len << " " << split;
      }
    }
  }
}

TEST(Crc32, LargeInputInOneCallAndInPieces) {
  // The 13 spare bytes are there for the largest offset below; a larger one needs more.
  const Bytes data = RandomBytes((1 << 20) + 4096 + 13, 5);
  for (std::size_t align : {0, 1, 7, 13}) {
    const BYTE* p = data.data() + align;
    const std::size_t len = (1 << 20) + 4096;
    const DWORD expected = Oracle(0, p, len);
    EXPECT_EQ(CRC32(0, p, static_cast<int>(len)), expected) << align;
    // Sizes just under, at and over 64 bytes, and others that do not divide the total, so later
    // calls start at shifting alignments.
    for (std::size_t piece : {1, 63, 64, 65, 4095, 65536 + 3}) {
      DWORD crc = 0;
      // The last piece is cut to what remains: with pieces of 4095, the 1052672 bytes end in one
      // of 257.
      for (std::size_t at = 0; at < len; at += piece)
        crc = CRC32(crc, p + at, static_cast<int>(std::min(piece, len - at)));
      EXPECT_EQ(crc, expected) << align << " " << piece;
    }
  }
}

// Tables and folding (128- and, where present, 256-bit) on their own,
// whatever this processor would choose.
TEST(Crc32, TablesAndFoldingEachMatchZlib) {
  const Bytes data = RandomBytes(16 + 4200, 3);
  for (std::size_t align = 0; align < 16; ++align) {
    // Starts at the shortest length the folding code is tested with, takes each length up to 300
    // and then strides by 97 to keep the run short.
    for (std::size_t len = kCrc32FoldMin; len <= 4200; len += (len < 300 ? 1 : 97)) {
      const BYTE* p = data.data() + align;
      // The inner functions work on the raw register, without the inversions before and after.
      // zlib turns a start of 0xFFFFFFFF into a register of 0 and inverts the result, so a start
      // of 0 and a final ~ below give the same value.
      const DWORD expected = Oracle(0xFFFFFFFF, p, len);
      ASSERT_EQ(~Crc32Tables(0, p, len), expected) << align << " " << len;
      if (Crc32FoldAvailable()) {
        ASSERT_EQ(~Crc32Fold(0, p, len, true), expected) << align << " " << len;
        ASSERT_EQ(~Crc32Fold(0, p, len, false), expected) << align << " " << len;
      }
    }
  }
  // Skips only after the loop, so the tables have been checked even where folding cannot run.
  if (!Crc32FoldAvailable()) GTEST_SKIP() << "no carry-less multiply on this processor";
}

}  // namespace
}  // namespace nimbic::codec::test
