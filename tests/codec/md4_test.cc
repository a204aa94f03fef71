/*
 * Checks the MD4 code in three ways: against fixed digests, against libcrypto's one-shot MD4, and
 * by feeding the same bytes in pieces. Both sides are turned into lowercase hex before they are
 * compared, so a mismatch prints as readable text. The piecewise tests run Md4Init, then Md4Update
 * zero or more times, then Md4Final, and must reach the digest of the whole input. Random data
 * comes from generators with fixed seeds, so a failing length or round fails again on the next
 * run.
 */
#include "codec/md4.h"

#include <gtest/gtest.h>

// The one-shot MD4 of libcrypto is deprecated but still the only form that
// works without the legacy provider; it serves as the oracle here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md4.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace nimbic::codec {
namespace {

std::string Hex(const uint8_t d[16]) {
  std::string s;
  char buf[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    s += buf;
  }
  return s;
}

std::string DigestHex(const void* data, size_t len) {
  uint8_t d[16];
  Md4Digest(d, data, len);
  return Hex(d);
}

std::string OracleHex(const std::vector<uint8_t>& data) {
  uint8_t d[16];
  MD4(data.data(), data.size(), d);
  return Hex(d);
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(Md4, Rfc1320TestSuite) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const Case& c : cases) {
    const std::string in = c.input;
    EXPECT_EQ(DigestHex(in.data(), in.size()), c.digest) << '"' << in << '"';
    Md4Context ctx;
    Md4Init(&ctx);
    // One byte per call makes the context carry a partly filled block between calls; the 80-digit
    // input also crosses a 64-byte block edge on the way.
    for (char ch : in) Md4Update(&ctx, &ch, 1);
    uint8_t d[16];
    Md4Final(d, &ctx);
    EXPECT_EQ(Hex(d), c.digest) << "bytewise \"" << in << '"';
  }
}

// Lengths around the padding boundaries (55/56/63/64) and several blocks.
TEST(Md4, MatchesOracleForLengthsAroundBlockEdges) {
  std::mt19937 rng(7);
  for (size_t len = 0; len <= 300; ++len) {
    const auto data = RandomBytes(rng, len);
    EXPECT_EQ(DigestHex(data.data(), data.size()), OracleHex(data)) << "length " << len;
  }
  // 1048589 bytes, which is 16384 whole blocks and a tail of 13.
  const auto big = RandomBytes(rng, (1 << 20) + 13);
  EXPECT_EQ(DigestHex(big.data(), big.size()), OracleHex(big));
}

// Random piece sizes, so pieces start and end inside, on and across blocks.
TEST(Md4, RandomPiecesAcrossBlockBoundaries) {
  std::mt19937 rng(13);
  for (int round = 0; round < 50; ++round) {
    const auto data = RandomBytes(rng, 64 + rng() % 2000);
    Md4Context ctx;
    Md4Init(&ctx);
    size_t pos = 0;
    while (pos < data.size()) {
      // Sizes run from 0 to 149, so some calls add nothing and others cover more than two blocks.
      // The clamp below makes the last piece end exactly where the data ends.
      size_t piece = rng() % 150;
      if (piece > data.size() - pos) piece = data.size() - pos;
      Md4Update(&ctx, data.data() + pos, piece);
      pos += piece;
    }
    uint8_t d[16];
    Md4Final(d, &ctx);
    ASSERT_EQ(Hex(d), OracleHex(data)) << "round " << round;
  }
}

}  // namespace
}  // namespace nimbic::codec
