// The block framing that MD4 and MD5 share: little-endian words, a partial
// block kept in the context, and the final padding with the bit count.
// Each hash supplies its own compression of whole 64-byte blocks.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nimbic::codec::md {

inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline std::uint32_t Rotl(std::uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

// Hashes count blocks of 64 bytes starting at p into state.
using HashBlocksFn = void (*)(std::uint32_t state[4], const std::uint8_t* p, std::size_t count);

// Ctx has state[4], bitCount, block[64] and blockUsed.
template <class Ctx>
void Init(Ctx* ctx) {
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xefcdab89u;
  ctx->state[2] = 0x98badcfeu;
  ctx->state[3] = 0x10325476u;
  ctx->bitCount = 0;
  ctx->blockUsed = 0;
}

// Whole blocks are hashed straight from the caller's bytes.
template <HashBlocksFn hash, class Ctx>
void Update(Ctx* ctx, const void* data, std::size_t len) {
  if (len == 0) return;
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  ctx->bitCount += static_cast<std::uint64_t>(len) << 3;
  if (ctx->blockUsed != 0) {
    const std::size_t take = len < 64 - ctx->blockUsed ? len : 64 - ctx->blockUsed;
    std::memcpy(ctx->block + ctx->blockUsed, p, take);
    ctx->blockUsed += static_cast<std::uint32_t>(take);
    p += take;
    len -= take;
    if (ctx->blockUsed < 64) return;
    hash(ctx->state, ctx->block, 1);
    ctx->blockUsed = 0;
  }
  if (len >= 64) {
    hash(ctx->state, p, len / 64);
    p += len & ~std::size_t{63};
    len &= 63;
  }
  if (len != 0) {
    std::memcpy(ctx->block, p, len);
    ctx->blockUsed = static_cast<std::uint32_t>(len);
  }
}

// Pads, writes the digest and wipes the context.
template <HashBlocksFn hash, class Ctx>
void Final(std::uint8_t digest[16], Ctx* ctx) {
  const std::uint64_t bits = ctx->bitCount;
  std::uint32_t used = ctx->blockUsed;
  ctx->block[used++] = 0x80;
  if (used > 56) {
    std::memset(ctx->block + used, 0, 64 - used);
    hash(ctx->state, ctx->block, 1);
    used = 0;
  }
  std::memset(ctx->block + used, 0, 56 - used);
  StoreLe32(ctx->block + 56, static_cast<std::uint32_t>(bits));
  StoreLe32(ctx->block + 60, static_cast<std::uint32_t>(bits >> 32));
  hash(ctx->state, ctx->block, 1);
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, ctx->state[i]);
  std::memset(ctx, 0, sizeof *ctx);
}

}  // namespace nimbic::codec::md
