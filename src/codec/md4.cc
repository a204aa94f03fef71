// MD4 over 64-byte blocks: whole blocks are hashed straight from the
// caller's bytes, only a trailing partial block is kept in the context.
#include "codec/md4.h"

#include <cstring>

#include "codec/md_blocks.h"

namespace nimbic::codec {
namespace {

using md::LoadLe32;
using md::Rotl;

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

// Hashes count blocks of 64 bytes starting at p into state.
void HashBlocks(uint32_t state[4], const uint8_t* p, size_t count) {
  // Word order and shifts of rounds 2 and 3, four steps to a row.
  static constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  static constexpr int kShift1[4] = {3, 7, 11, 19};
  static constexpr int kShift2[4] = {3, 5, 9, 13};
  static constexpr int kShift3[4] = {3, 9, 11, 15};
  for (; count != 0; --count, p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(p + 4 * i);
    uint32_t v[4] = {state[0], state[1], state[2], state[3]};
    // Step i updates v[a] with a = -i mod 4; b, c, d follow it.
    for (int i = 0; i < 16; ++i) {
      const int a = (4 - i % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
      v[a] = Rotl(v[a] + F(v[b], v[c], v[d]) + x[i], kShift1[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
      const int a = (4 - i % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
      v[a] = Rotl(v[a] + G(v[b], v[c], v[d]) + x[kOrder2[i]] + 0x5a827999u, kShift2[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
      const int a = (4 - i % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
      v[a] = Rotl(v[a] + H(v[b], v[c], v[d]) + x[kOrder3[i]] + 0x6ed9eba1u, kShift3[i % 4]);
    }
    for (int i = 0; i < 4; ++i) state[i] += v[i];
  }
}

}  // namespace

void Md4Init(Md4Context* ctx) { md::Init(ctx); }

void Md4Update(Md4Context* ctx, const void* data, size_t len) { md::Update<HashBlocks>(ctx, data, len); }

void Md4Final(uint8_t digest[16], Md4Context* ctx) { md::Final<HashBlocks>(digest, ctx); }

void Md4Digest(uint8_t digest[16], const void* data, size_t len) {
  Md4Context ctx;
  Md4Init(&ctx);
  Md4Update(&ctx, data, len);
  Md4Final(digest, &ctx);
}

}  // namespace nimbic::codec
