/*
 * Checks HMAC-MD5 against the published RFC 2202 vectors and against OpenSSL's HMAC on
 * pseudo-random input. The vectors go through the one-shot call and then through init, update and
 * final with one byte per update, so both routes must agree. MACs are compared as lower-case hex,
 * which makes a failure readable.
 */
#include "codec/hmac_md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace nimbic::codec {
namespace {

std::string Hex(const uint8_t d[16]) {
  // Two digits and the NUL from snprintf fill the three-character buffer exactly.
  std::string s;
  char buf[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    s += buf;
  }
  return s;
}

std::vector<uint8_t> Repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }
// strlen leaves out the terminator, so it is not part of the key or data.
std::vector<uint8_t> Text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

// RFC 2104's examples are cases 1-3 of RFC 2202.
TEST(HmacMd5, Rfc2202TestCases) {
  struct Case {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;
  };
  // The bytes 0x01 to 0x19, the 25-byte key of case 4. The later 80-byte keys exceed MD5's 64-byte
  // block, so HMAC hashes them first.
  std::vector<uint8_t> key4;
  for (uint8_t b = 1; b <= 25; ++b) key4.push_back(b);
  const Case cases[] = {
      {Repeat(0x0b, 16), Text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {Text("Jefe"), Text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
      {Repeat(0xaa, 16), Repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
      {key4, Repeat(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
      {Repeat(0x0c, 16), Text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
      {Repeat(0xaa, 80), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {Repeat(0xaa, 80), Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Counted from 1 to match the case numbers in the RFC.
    ++n;
    uint8_t mac[16];
    HmacMd5(mac, c.key.data(), c.key.size(), c.data.data(), c.data.size());
    EXPECT_EQ(Hex(mac), c.mac) << "case " << n;
    HmacMd5Context ctx;
    HmacMd5Init(&ctx, c.key.data(), c.key.size());
    // Single-byte updates make the context buffer partial blocks and cross block edges in
    // mid-stream.
    for (uint8_t b : c.data) HmacMd5Update(&ctx, &b, 1);
    HmacMd5Final(mac, &ctx);
    EXPECT_EQ(Hex(mac), c.mac) << "bytewise, case " << n;
  }
}

// Key lengths around the block size (0, 63, 64, 65, ...) and data lengths
// around the MD5 padding edges.
TEST(HmacMd5, MatchesOracleOverRandomKeysAndData) {
  // The fixed seed makes each run use the same keys and data.
  std::mt19937 rng(5);
  for (int round = 0; round < 400; ++round) {
    // The 400 rounds cover key lengths 0 to 139 twice and 0 to 119 a third time, so both sides of
    // 64 are certain to occur. Data lengths are drawn from 0 to 299.
    std::vector<uint8_t> key(round % 140), data(rng() % 300);
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    uint8_t want[16];
    unsigned int wantLen = 0;
    ASSERT_NE(HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), want, &wantLen),
              nullptr);
    ASSERT_EQ(wantLen, 16u);
    uint8_t mac[16];
    HmacMd5(mac, key.data(), key.size(), data.data(), data.size());
    ASSERT_EQ(Hex(mac), Hex(want)) << "key " << key.size() << " data " << data.size();
  }
}

}  // namespace
}  // namespace nimbic::codec
