// MD4 over 64-byte blocks: whole blocks are hashed straight from the
// caller's bytes, only a trailing partial block is kept in the context.
#include "codec/md4.h"

#include <bit>
#include <cstring>

namespace nimbic::codec {
namespace {

inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline uint32_t Rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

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

void Md4Init(Md4Context* ctx) {
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xefcdab89u;
  ctx->state[2] = 0x98badcfeu;
  ctx->state[3] = 0x10325476u;
  ctx->bitCount = 0;
  ctx->blockUsed = 0;
}

void Md4Update(Md4Context* ctx, const void* data, size_t len) {
  if (len == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx->bitCount += static_cast<uint64_t>(len) << 3;
  if (ctx->blockUsed != 0) {
    const size_t take = len < 64 - ctx->blockUsed ? len : 64 - ctx->blockUsed;
    std::memcpy(ctx->block + ctx->blockUsed, p, take);
    ctx->blockUsed += static_cast<uint32_t>(take);
    p += take;
    len -= take;
    if (ctx->blockUsed < 64) return;
    HashBlocks(ctx->state, ctx->block, 1);
    ctx->blockUsed = 0;
  }
  if (len >= 64) {
    HashBlocks(ctx->state, p, len / 64);
    p += len & ~size_t{63};
    len &= 63;
  }
  if (len != 0) {
    std::memcpy(ctx->block, p, len);
    ctx->blockUsed = static_cast<uint32_t>(len);
  }
}

void Md4Final(uint8_t digest[16], Md4Context* ctx) {
  const uint64_t bits = ctx->bitCount;
  uint32_t used = ctx->blockUsed;
  ctx->block[used++] = 0x80;
  if (used > 56) {
    std::memset(ctx->block + used, 0, 64 - used);
    HashBlocks(ctx->state, ctx->block, 1);
    used = 0;
  }
  std::memset(ctx->block + used, 0, 56 - used);
  StoreLe32(ctx->block + 56, static_cast<uint32_t>(bits));
  StoreLe32(ctx->block + 60, static_cast<uint32_t>(bits >> 32));
  HashBlocks(ctx->state, ctx->block, 1);
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, ctx->state[i]);
  std::memset(ctx, 0, sizeof *ctx);
}

void Md4Digest(uint8_t digest[16], const void* data, size_t len) {
  Md4Context ctx;
  Md4Init(&ctx);
  Md4Update(&ctx, data, len);
  Md4Final(digest, &ctx);
}

}  // namespace nimbic::codec
