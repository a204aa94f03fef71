/*
 * Tests the TEA block function and the chained, padded encryption built on it against a second
 * implementation kept in this test. RefEncipher, RefRandom and RefEncrypt rebuild the expected
 * bytes, while Encrypt and Decrypt wrap the library calls with length and buffer checks. The
 * library draws its pad and salt from a random state shared by the whole process, so exact
 * comparisons set that state first and other tests only compare what comes back after decryption.
 * The remaining tests damage texts or shrink the output buffer and expect a refusal with no write
 * beyond the capacity.
 */
#include "codec/tea.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace nimbic::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// Straightforward reference of the block function and the chaining mode,
// written from the formulas independently of the library's code.
uint32_t RefWord(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void RefPut(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

void RefEncipher(const uint8_t in[8], const uint8_t key[16], uint8_t out[8]) {
  // Words are read with the high byte first, and all sums wrap modulo 2^32, which the unsigned
  // type guarantees. z is updated from the new y, so the two lines in the loop cannot be swapped.
  uint32_t y = RefWord(in), z = RefWord(in + 4), sum = 0;
  const uint32_t k0 = RefWord(key), k1 = RefWord(key + 4), k2 = RefWord(key + 8), k3 = RefWord(key + 12);
  for (int round = 0; round < 16; ++round) {
    sum = sum + 0x9E3779B9u;
    y = y + ((((z << 4) + k0) ^ (z + sum)) ^ ((z >> 5) + k1));
    z = z + ((((y << 4) + k2) ^ (y + sum)) ^ ((y >> 5) + k3));
  }
  RefPut(out, y);
  RefPut(out + 4, z);
}

struct RefRandom {
  uint32_t state;
  uint8_t Next() {
    state = state * 214013u + 2531011u;
    // Returns bits 16 to 23 of the new state, so the state advances before each byte is taken.
    return uint8_t((state >> 16) & 0xFF);
  }
};

Bytes RefEncrypt(const Bytes& plain, const uint8_t key[16], uint32_t seed) {
  RefRandom rnd{seed};
  // Header, two salt bytes and seven zeros take 10 bytes, and the pad fills up to a multiple of 8.
  // For 7 plain bytes, 17 % 8 is 1, so the pad is 7 and the stream is 24 bytes long.
  size_t pad = (plain.size() + 10) % 8;
  if (pad != 0) pad = 8 - pad;
  Bytes stream;
  // The low three bits hold the pad length and the upper five are random. The order of draws
  // matters: header, pad, then the two salt bytes, as the library has to consume its generator in
  // the same order.
  stream.push_back(uint8_t((rnd.Next() & 0xF8) | pad));
  for (size_t i = 0; i < pad; ++i) stream.push_back(rnd.Next());
  stream.push_back(rnd.Next());
  stream.push_back(rnd.Next());
  stream.insert(stream.end(), plain.begin(), plain.end());
  stream.insert(stream.end(), 7, 0);
  Bytes out;
  uint8_t c[8] = {}, m[8] = {}, mi[8], e[8];
  for (size_t at = 0; at < stream.size(); at += 8) {
    // Each block is mixed with the previous cipher block before enciphering and with the previous
    // enciphering input after it. Both are zero for the first block, so that one is the plain
    // enciphering of its stream bytes.
    for (int j = 0; j < 8; ++j) mi[j] = stream[at + j] ^ c[j];
    RefEncipher(mi, key, e);
    for (int j = 0; j < 8; ++j) c[j] = e[j] ^ m[j];
    std::memcpy(m, mi, 8);
    out.insert(out.end(), c, c + 8);
  }
  return out;
}

Bytes Random(std::mt19937& rng, size_t n) {
  Bytes v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

Bytes Encrypt(const Bytes& plain, const uint8_t key[16]) {
  // The overhead is at most 10 fixed bytes and a pad of 7, hence 17.
  Bytes out(plain.size() + 17, 0xEE);
  uint32_t outLen = 0;
  TeaEncrypt(plain.data(), uint32_t(plain.size()), key, out.data(), &outLen);
  EXPECT_EQ(outLen, TeaCipherLength(plain.size()));
  out.resize(outLen);
  return out;
}

// Decrypts into a buffer of the given capacity followed by a guard area.
struct Decrypted {
  int ok;
  Bytes plain;  // the first outLen bytes on success
  bool guardIntact;
  bool untouched;  // no byte of out was written
};

Decrypted Decrypt(const Bytes& cipher, const uint8_t key[16], uint32_t capacity) {
  constexpr size_t kGuard = 64;
  // The fill value marks bytes nobody wrote. A write of 0xA5 itself would go unnoticed, so tests
  // that rely on untouched use other plain bytes.
  Bytes out(capacity + kGuard, 0xA5);
  uint32_t outLen = capacity;
  Decrypted d;
  // outLen goes in as the capacity and comes back as the plain length on success.
  d.ok = TeaDecrypt(cipher.data(), uint32_t(cipher.size()), key, out.data(), &outLen);
  d.guardIntact = true;
  for (size_t i = capacity; i < out.size(); ++i) d.guardIntact &= out[i] == 0xA5;
  d.untouched = true;
  for (size_t i = 0; i < capacity; ++i) d.untouched &= out[i] == 0xA5;
  if (d.ok) d.plain.assign(out.begin(), out.begin() + outLen);
  return d;
}

const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

TEST(TeaBlock, KnownAnswer) {
  struct Case {
    std::array<uint8_t, 16> key;
    std::array<uint8_t, 8> plain;
    std::array<uint8_t, 8> cipher;
  };
  const Case cases[] = {
      {{}, {}, {0xA8, 0x89, 0xF7, 0x98, 0x18, 0x2D, 0x80, 0x83}},
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
       {0x7C, 0xF6, 0xC0, 0x03, 0x2C, 0x4A, 0xF3, 0x16}},
  };
  for (const Case& c : cases) {
    uint8_t ref[8], got[8], back[8];
    // The reference is held to the fixed vectors first; the later tests compare the library with
    // it, so an error here would mislead them.
    RefEncipher(c.plain.data(), c.key.data(), ref);
    EXPECT_EQ(0, std::memcmp(ref, c.cipher.data(), 8)) << "reference drifted";
    TeaEncipher(c.plain.data(), c.key.data(), got);
    EXPECT_EQ(0, std::memcmp(got, c.cipher.data(), 8));
    TeaDecipher(c.cipher.data(), c.key.data(), back);
    EXPECT_EQ(0, std::memcmp(back, c.plain.data(), 8));
  }
}

TEST(TeaBlock, MatchesReferenceAndDecipherInverts) {
  std::mt19937 rng(3);
  for (int i = 0; i < 1000; ++i) {
    const Bytes key = Random(rng, 16), in = Random(rng, 8);
    uint8_t ref[8], got[8], back[8];
    RefEncipher(in.data(), key.data(), ref);
    TeaEncipher(in.data(), key.data(), got);
    ASSERT_EQ(0, std::memcmp(ref, got, 8)) << "block " << i;
    TeaDecipher(got, key.data(), back);
    ASSERT_EQ(0, std::memcmp(back, in.data(), 8)) << "block " << i;
  }
}

// With a fixed random state the output is exactly the reference chaining
// of header, pad, salt, plain bytes and seven zeros.
TEST(TeaChain, KnownAnswerWithFixedRandomState) {
  std::mt19937 rng(5);
  const uint32_t seeds[] = {0, 1, 0x12345678u, 0xFFFFFFFFu};
  for (size_t len : {0, 1, 5, 6, 7, 8, 13, 14, 15, 64, 100}) {
    for (uint32_t seed : seeds) {
      const Bytes plain = Random(rng, len);
      // Set right before the call, because every encryption moves the random state on.
      TeaSeedRandomForTesting(seed);
      EXPECT_EQ(Encrypt(plain, kKey), RefEncrypt(plain, kKey, seed)) << "length " << len << " seed " << seed;
    }
  }
}

TEST(TeaChain, CipherLengthFollowsThePad) {
  struct Case {
    size_t plainLen, cipherLen;
  };
  // The pad is 0 for 6 and 14 plain bytes and 7 for 7 and 15, so the table sits on both sides of
  // the step to another block.
  const Case cases[] = {{0, 16}, {6, 16}, {7, 24}, {14, 24}, {15, 32}, {1000, 1016}};
  for (const Case& c : cases) {
    const Bytes cipher = Encrypt(Bytes(c.plainLen, 0x42), kKey);
    EXPECT_EQ(cipher.size(), c.cipherLen) << "plain length " << c.plainLen;
    EXPECT_EQ(TeaCipherLength(c.plainLen), c.cipherLen);
  }
}

TEST(TeaChain, SamePlainTwiceGivesDifferentTextsThatBothDecrypt) {
  const Bytes plain = {'s', 'a', 'm', 'e', ' ', 't', 'e', 'x', 't'};
  // Nine plain bytes take a pad of 5, so each text starts with 8 random draws; the state has moved
  // on by the second call.
  const Bytes a = Encrypt(plain, kKey), b = Encrypt(plain, kKey);
  EXPECT_NE(a, b);
  for (const Bytes& cipher : {a, b}) {
    const Decrypted d = Decrypt(cipher, kKey, 64);
    ASSERT_EQ(d.ok, 1);
    EXPECT_EQ(d.plain, plain);
  }
}

TEST(TeaChain, RoundTripsEveryShortLengthAndALargeOne) {
  std::mt19937 rng(9);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  lengths.push_back((1 << 20) + 3);
  for (size_t n : lengths) {
    const Bytes plain = Random(rng, n);
    const Bytes cipher = Encrypt(plain, kKey);
    const Decrypted d = Decrypt(cipher, kKey, uint32_t(n));  // exact capacity
    ASSERT_EQ(d.ok, 1) << "length " << n;
    ASSERT_EQ(d.plain, plain) << "length " << n;
    ASSERT_TRUE(d.guardIntact) << "length " << n;
  }
}

TEST(TeaChain, DecryptsInPlace) {
  std::mt19937 rng(31);
  for (size_t n : {0, 1, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 100, 1001}) {
    const Bytes plain = Random(rng, n);
    Bytes text = Encrypt(plain, kKey);
    uint32_t len = uint32_t(text.size());
    // Source and destination are the same memory. len is passed by value as the cipher length and
    // by pointer as the capacity, and holds the plain length afterwards.
    ASSERT_EQ(TeaDecrypt(text.data(), len, kKey, text.data(), &len), 1) << "length " << n;
    ASSERT_EQ(Bytes(text.begin(), text.begin() + len), plain) << "length " << n;
  }
}

// Threads share the random source; each text still decrypts to its plain.
TEST(TeaChain, ConcurrentEncryptionsAllDecrypt) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 300; ++i) {
        // Lengths stay within 0 to 36, which fits the 64-byte buffer. Each thread counts only in
        // its own element, and the vector is read after all joins.
        const Bytes plain(size_t(i % 37), uint8_t(t * 50 + i));
        const Bytes cipher = Encrypt(plain, kKey);
        uint8_t out[64];
        uint32_t outLen = sizeof out;
        if (TeaDecrypt(cipher.data(), uint32_t(cipher.size()), kKey, out, &outLen) != 1 || outLen != plain.size() ||
            !std::equal(plain.begin(), plain.end(), out))
          ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// The first encryption of a process seeds the generator with
// pid * 100 + tick count: its first block deciphers to the header, the six
// pad bytes and a salt byte, which must be the first draws from that seed
// for a tick inside the call.
bool FirstDrawsFollowTheSeed() {
  const uint32_t before = platform::GetTickCount();
  const Bytes cipher = Encrypt({}, kKey);
  const uint32_t after = platform::GetTickCount();
  uint8_t stream[8];
  TeaDecipher(cipher.data(), kKey, stream);
  if ((stream[0] & 7) != 6) return false;
  // Comparing with after + 1 instead of using <= keeps the loop right when the tick count wraps:
  // from 0xFFFFFFFF to 0 it tries both ticks.
  for (uint32_t tick = before; tick != after + 1; ++tick) {
    RefRandom rnd{platform::GetCurrentProcessId() * 100u + tick};
    bool same = (rnd.Next() & 0xF8) == (stream[0] & 0xF8);
    for (int j = 1; j < 8; ++j) same = same && rnd.Next() == stream[j];
    if (same) return true;
  }
  return false;
}

// A death test re-runs the binary with only this test, so no earlier
// encryption has seeded the generator in the process that checks.
TEST(TeaRandomDeathTest, SeededFromProcessIdAndTickCount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(FirstDrawsFollowTheSeed() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(TeaDecrypt, RefusesBadTexts) {
  std::mt19937 rng(17);
  const Bytes plain = Random(rng, 40);
  const Bytes good = Encrypt(plain, kKey);
  uint8_t wrongKey[16];
  std::memcpy(wrongKey, kKey, 16);
  wrongKey[15] ^= 1;
  // 40 plain bytes need a pad of 6: 1 + 6 + 2 + 40 + 7 = 56. The last block then holds the final
  // plain byte and the seven zeros.
  ASSERT_EQ(good.size(), 56u);
  Bytes lastBitFlipped = good;
  lastBitFlipped[50] ^= 0x80;
  Bytes firstBitFlipped = good;
  // Deciphering a block uses the result of the block before it, so damage in the first block
  // spreads to the zeros at the end.
  firstBitFlipped[0] ^= 1;

  struct Case {
    const char* what;
    Bytes cipher;
    const uint8_t* key;
    uint32_t capacity;
  };
  const Case cases[] = {
      {"wrong key", good, wrongKey, 100},
      {"empty", {}, kKey, 100},
      {"8 bytes", Bytes(good.begin(), good.begin() + 8), kKey, 100},
      {"15 bytes", Bytes(good.begin(), good.begin() + 15), kKey, 100},
      {"17 bytes", Bytes(good.begin(), good.begin() + 17), kKey, 100},
      {"one byte short of the plain", good, kKey, 39},
      {"no room at all", good, kKey, 0},
      {"truncated by a block", Bytes(good.begin(), good.end() - 8), kKey, 100},
      {"bit flipped in the last block", lastBitFlipped, kKey, 100},
      {"bit flipped in the first block", firstBitFlipped, kKey, 100},
  };
  for (const Case& c : cases) {
    const Decrypted d = Decrypt(c.cipher, c.key, c.capacity);
    EXPECT_EQ(d.ok, 0) << c.what;
    EXPECT_TRUE(d.guardIntact) << c.what;
  }
  EXPECT_EQ(Decrypt(good, kKey, 40).ok, 1);
}

TEST(TeaDecrypt, EveryBitOfTheLastBlockIsChecked) {
  // 21 plain bytes take a pad of 1 and give 32 bytes, so the last block again carries one plain
  // byte, and a flip anywhere in it must still be noticed.
  const Bytes plain(21, 0x5A);
  const Bytes good = Encrypt(plain, kKey);
  for (size_t bit = 0; bit < 64; ++bit) {
    Bytes bad = good;
    bad[bad.size() - 8 + bit / 8] ^= uint8_t(1u << (bit % 8));
    EXPECT_EQ(Decrypt(bad, kKey, 100).ok, 0) << "bit " << bit;
  }
}

// The plain length is checked against the capacity before anything is written.
TEST(TeaDecrypt, TooSmallCapacityWritesNothing) {
  for (size_t n : {1, 7, 8, 50, 200}) {
    const Bytes cipher = Encrypt(Bytes(n, 0x33), kKey);
    // For a length of 1 the capacity is 0, so untouched holds trivially and the guard area does
    // the checking.
    const Decrypted d = Decrypt(cipher, kKey, uint32_t(n - 1));
    EXPECT_EQ(d.ok, 0) << "length " << n;
    EXPECT_TRUE(d.untouched) << "length " << n;
    EXPECT_TRUE(d.guardIntact) << "length " << n;
  }
}

// Arbitrary texts (garbage, or real ones cut and damaged) never write past
// the capacity, whatever the first block claims.
TEST(TeaDecrypt, GarbageNeverWritesPastCapacity) {
  std::mt19937 rng(23);
  for (int i = 0; i < 2000; ++i) {
    // Whole blocks only, 0 to 56 bytes, so the texts are not turned away just for an uneven
    // length.
    const Bytes cipher = Random(rng, 8 * (rng() % 8));
    const uint32_t capacity = rng() % 64;
    const Decrypted d = Decrypt(cipher, kKey, capacity);
    ASSERT_TRUE(d.guardIntact) << "case " << i;
    if (d.ok) {
      ASSERT_LE(d.plain.size(), capacity);
    }
  }
}

}  // namespace
}  // namespace nimbic::codec
