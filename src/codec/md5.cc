// MD5 over 64-byte blocks: whole blocks are hashed straight from the
// caller's bytes, only a trailing partial block is kept in the context.
#include "codec/md5.h"

#include <cstring>

#include "codec/md_blocks.h"

namespace nimbic::codec {
namespace {

using md::LoadLe32;
using md::Rotl;

// Round steps. G adds its two disjoint terms separately: they never carry
// into each other, and the additions need not wait for each other.
#define MD5_F(a, b, c, d, x, s, t) \
  a += (d ^ (b & (c ^ d))) + (x) + (t); \
  a = Rotl(a, s) + b
// Picks c where a bit of d is 0 and b where it is 1. Like the other step macros it expands to
// several statements and leaves the last semicolon to the caller, so it cannot be the body of an
// unbraced if or loop.
#define MD5_G(a, b, c, d, x, s, t) \
  a += (~d & c) + (x) + (t); \
  a += (d & b); \
  a = Rotl(a, s) + b
// Parity of the three words: flipping one input bit always flips the result bit.
#define MD5_H(a, b, c, d, x, s, t) \
  a += (b ^ c ^ d) + (x) + (t); \
  a = Rotl(a, s) + b
#define MD5_I(a, b, c, d, x, s, t) \
  a += (c ^ (b | ~d)) + (x) + (t); \
  a = Rotl(a, s) + b

// Hashes count blocks of 64 bytes starting at p into state.
void HashBlocks(uint32_t state[4], const uint8_t* p, size_t count) {
  // The running state stays in locals across all blocks and is stored once after the loop; a count
  // of 0 writes back the same values.
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count != 0; --count, p += 64) {
    // Message words are read low byte first, so bytes 01 02 03 04 become 0x04030201 on either host
    // order.
    const uint32_t x0 = LoadLe32(p), x1 = LoadLe32(p + 4), x2 = LoadLe32(p + 8), x3 = LoadLe32(p + 12);
    const uint32_t x4 = LoadLe32(p + 16), x5 = LoadLe32(p + 20), x6 = LoadLe32(p + 24), x7 = LoadLe32(p + 28);
    const uint32_t x8 = LoadLe32(p + 32), x9 = LoadLe32(p + 36), x10 = LoadLe32(p + 40), x11 = LoadLe32(p + 44);
    const uint32_t x12 = LoadLe32(p + 48), x13 = LoadLe32(p + 52), x14 = LoadLe32(p + 56), x15 = LoadLe32(p + 60);
    // The state before this block, needed again after the 64 steps.
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    // Round 1 takes the words in order. Instead of moving values between variables, each call
    // rotates the argument names, so the variable updated runs a, d, c, b and the pattern repeats
    // every four steps.
    MD5_F(a, b, c, d, x0, 7, 0xd76aa478u);
    MD5_F(d, a, b, c, x1, 12, 0xe8c7b756u);
    MD5_F(c, d, a, b, x2, 17, 0x242070dbu);
    MD5_F(b, c, d, a, x3, 22, 0xc1bdceeeu);
    MD5_F(a, b, c, d, x4, 7, 0xf57c0fafu);
    MD5_F(d, a, b, c, x5, 12, 0x4787c62au);
    MD5_F(c, d, a, b, x6, 17, 0xa8304613u);
    MD5_F(b, c, d, a, x7, 22, 0xfd469501u);
    MD5_F(a, b, c, d, x8, 7, 0x698098d8u);
    MD5_F(d, a, b, c, x9, 12, 0x8b44f7afu);
    MD5_F(c, d, a, b, x10, 17, 0xffff5bb1u);
    MD5_F(b, c, d, a, x11, 22, 0x895cd7beu);
    MD5_F(a, b, c, d, x12, 7, 0x6b901122u);
    MD5_F(d, a, b, c, x13, 12, 0xfd987193u);
    MD5_F(c, d, a, b, x14, 17, 0xa679438eu);
    MD5_F(b, c, d, a, x15, 22, 0x49b40821u);

    // Round 2 takes word (5i + 1) mod 16 at step i, counted from 0: 1, 6, 11, then 16 mod 16 = 0.
    // Each step reads the result of the one before, so the calls cannot be reordered.
    MD5_G(a, b, c, d, x1, 5, 0xf61e2562u);
    MD5_G(d, a, b, c, x6, 9, 0xc040b340u);
    MD5_G(c, d, a, b, x11, 14, 0x265e5a51u);
    MD5_G(b, c, d, a, x0, 20, 0xe9b6c7aau);
    MD5_G(a, b, c, d, x5, 5, 0xd62f105du);
    MD5_G(d, a, b, c, x10, 9, 0x02441453u);
    MD5_G(c, d, a, b, x15, 14, 0xd8a1e681u);
    MD5_G(b, c, d, a, x4, 20, 0xe7d3fbc8u);
    MD5_G(a, b, c, d, x9, 5, 0x21e1cde6u);
    MD5_G(d, a, b, c, x14, 9, 0xc33707d6u);
    MD5_G(c, d, a, b, x3, 14, 0xf4d50d87u);
    MD5_G(b, c, d, a, x8, 20, 0x455a14edu);
    MD5_G(a, b, c, d, x13, 5, 0xa9e3e905u);
    MD5_G(d, a, b, c, x2, 9, 0xfcefa3f8u);
    MD5_G(c, d, a, b, x7, 14, 0x676f02d9u);
    MD5_G(b, c, d, a, x12, 20, 0x8d2a4c8au);

    // Round 3 takes word (3i + 5) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
    MD5_H(a, b, c, d, x5, 4, 0xfffa3942u);
    MD5_H(d, a, b, c, x8, 11, 0x8771f681u);
    MD5_H(c, d, a, b, x11, 16, 0x6d9d6122u);
    MD5_H(b, c, d, a, x14, 23, 0xfde5380cu);
    MD5_H(a, b, c, d, x1, 4, 0xa4beea44u);
    MD5_H(d, a, b, c, x4, 11, 0x4bdecfa9u);
    MD5_H(c, d, a, b, x7, 16, 0xf6bb4b60u);
    MD5_H(b, c, d, a, x10, 23, 0xbebfbc70u);
    MD5_H(a, b, c, d, x13, 4, 0x289b7ec6u);
    MD5_H(d, a, b, c, x0, 11, 0xeaa127fau);
    MD5_H(c, d, a, b, x3, 16, 0xd4ef3085u);
    MD5_H(b, c, d, a, x6, 23, 0x04881d05u);
    MD5_H(a, b, c, d, x9, 4, 0xd9d4d039u);
    MD5_H(d, a, b, c, x12, 11, 0xe6db99e5u);
    MD5_H(c, d, a, b, x15, 16, 0x1fa27cf8u);
    MD5_H(b, c, d, a, x2, 23, 0xc4ac5665u);

    // Round 4 takes word 7i mod 16: 0, 7, 14, then 21 mod 16 = 5.
    MD5_I(a, b, c, d, x0, 6, 0xf4292244u);
    MD5_I(d, a, b, c, x7, 10, 0x432aff97u);
    MD5_I(c, d, a, b, x14, 15, 0xab9423a7u);
    MD5_I(b, c, d, a, x5, 21, 0xfc93a039u);
    MD5_I(a, b, c, d, x12, 6, 0x655b59c3u);
    MD5_I(d, a, b, c, x3, 10, 0x8f0ccc92u);
    MD5_I(c, d, a, b, x10, 15, 0xffeff47du);
    MD5_I(b, c, d, a, x1, 21, 0x85845dd1u);
    MD5_I(a, b, c, d, x8, 6, 0x6fa87e4fu);
    MD5_I(d, a, b, c, x15, 10, 0xfe2ce6e0u);
    MD5_I(c, d, a, b, x6, 15, 0xa3014314u);
    MD5_I(b, c, d, a, x13, 21, 0x4e0811a1u);
    MD5_I(a, b, c, d, x4, 6, 0xf7537e82u);
    MD5_I(d, a, b, c, x11, 10, 0xbd3af235u);
    MD5_I(c, d, a, b, x2, 15, 0x2ad7d2bbu);
    MD5_I(b, c, d, a, x9, 21, 0xeb86d391u);

    // Adding the earlier state, modulo 2^32, keeps the block step from being undone by running the
    // rounds backwards. The sums are also the starting state of the next block.
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

}  // namespace

void Md5Init(Md5Context* ctx) { md::Init(ctx); }

// HashBlocks is a template argument, so the buffering code in md is shared with MD4 and only the
// block function differs. Input may be split over calls at any point without changing the digest,
// which GetStringHash relies on when it feeds a text in pieces.
void Md5Update(Md5Context* ctx, const void* data, size_t len) { md::Update<HashBlocks>(ctx, data, len); }

void Md5Final(uint8_t digest[16], Md5Context* ctx) { md::Final<HashBlocks>(digest, ctx); }

// One-shot form with its own context, for input that is already contiguous; HmacMd5Init uses it to
// shorten long keys.
void Md5Digest(uint8_t digest[16], const void* data, size_t len) {
  Md5Context ctx;
  Md5Init(&ctx);
  Md5Update(&ctx, data, len);
  Md5Final(digest, &ctx);
}

}  // namespace nimbic::codec
