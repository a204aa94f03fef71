/*
 * Checks the MD5 code against fixed digests, against libcrypto's EVP interface, and against itself
 * when one input is cut into pieces. Streaming goes through Md5Init, Md5Update and Md5Final in
 * that order, and the result must not depend on where the cuts fall. Results are compared as hex
 * text, and the random inputs come from fixed seeds so that failures repeat.
 */
#include "codec/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace nimbic::codec {
namespace {

std::string Hex(const uint8_t d[16]) {
  std::string s;
  // Two hex digits and the terminating zero that snprintf writes.
  char buf[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    s += buf;
  }
  return s;
}

std::string DigestHex(const void* data, size_t len) {
  uint8_t d[16];
  Md5Digest(d, data, len);
  return Hex(d);
}

std::string OracleHex(const std::vector<uint8_t>& data) {
  uint8_t d[16];
  unsigned int n = 0;
  // EVP_Digest returns 1 on success and reports the digest length through n. Checking both keeps a
  // failed oracle call from passing as a wrong digest of the code under test.
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr), 1);
  EXPECT_EQ(n, 16u);
  return Hex(d);
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    const std::string in = c.input;
    EXPECT_EQ(DigestHex(in.data(), in.size()), c.digest) << '"' << in << '"';
    // The same input fed one byte at a time.
    Md5Context ctx;
    Md5Init(&ctx);
    for (char ch : in) Md5Update(&ctx, &ch, 1);
    uint8_t d[16];
    Md5Final(d, &ctx);
    EXPECT_EQ(Hex(d), c.digest) << "bytewise \"" << in << '"';
  }
}

// Lengths around the padding boundaries (55/56/63/64) and several blocks.
TEST(Md5, MatchesOracleForLengthsAroundBlockEdges) {
  std::mt19937 rng(7);
  for (size_t len = 0; len <= 300; ++len) {
    const auto data = RandomBytes(rng, len);
    EXPECT_EQ(DigestHex(data.data(), data.size()), OracleHex(data)) << "length " << len;
  }
  const auto big = RandomBytes(rng, (1 << 20) + 13);
  EXPECT_EQ(DigestHex(big.data(), big.size()), OracleHex(big));
}

TEST(Md5, EverySplitPointGivesTheOneShotDigest) {
  std::mt19937 rng(11);
  const auto data = RandomBytes(rng, 333);
  const std::string want = OracleHex(data);
  // Cuts at 0 and at 333 make one of the two updates empty. The cuts between them leave each
  // possible number of bytes, 0 to 63, waiting in the context when the second update starts.
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, data.data(), cut);
    Md5Update(&ctx, data.data() + cut, data.size() - cut);
    uint8_t d[16];
    Md5Final(d, &ctx);
    ASSERT_EQ(Hex(d), want) << "cut at " << cut;
  }
}

// Random piece sizes, so pieces start and end inside, on and across blocks.
TEST(Md5, RandomPiecesAcrossBlockBoundaries) {
  std::mt19937 rng(13);
  for (int round = 0; round < 50; ++round) {
    const auto data = RandomBytes(rng, 64 + rng() % 2000);
    Md5Context ctx;
    Md5Init(&ctx);
    size_t pos = 0;
    while (pos < data.size()) {
      // A piece may be 0 bytes long; the loop then draws again, and the empty update must leave
      // the digest alone.
      size_t piece = rng() % 150;
      if (piece > data.size() - pos) piece = data.size() - pos;
      Md5Update(&ctx, data.data() + pos, piece);
      pos += piece;
    }
    uint8_t d[16];
    Md5Final(d, &ctx);
    ASSERT_EQ(Hex(d), OracleHex(data)) << "round " << round;
  }
}

TEST(Md5, ContextIsReusableAfterInit) {
  const std::string a = "first input", b = "abc";
  Md5Context ctx;
  Md5Init(&ctx);
  Md5Update(&ctx, a.data(), a.size());
  uint8_t d[16];
  Md5Final(d, &ctx);
  // The second Md5Init has to drop the 11 bytes and the length counted for the first input. If
  // either survived, the result would not be the digest of "abc" alone.
  Md5Init(&ctx);
  Md5Update(&ctx, b.data(), b.size());
  Md5Final(d, &ctx);
  EXPECT_EQ(Hex(d), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace nimbic::codec
