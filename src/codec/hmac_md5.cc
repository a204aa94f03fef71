/*
 * Computes a keyed MD5 as two nested hashes. Init starts the inner hash with one 64-byte pad block
 * and keeps the outer pad in the context; Update feeds only the inner hash; Final hashes the outer
 * pad followed by the inner digest.
 */
#include "codec/hmac_md5.h"

#include <cstring>

namespace nimbic::codec {

void HmacMd5Init(HmacMd5Context* ctx, const void* key, size_t keyLen) {
  uint8_t block[64] = {};
  // A key of exactly 64 bytes is used as it is. Shorter keys and the 16-byte digest leave the rest
  // of the block zero.
  if (keyLen > 64) {
    Md5Digest(block, key, keyLen);
  } else if (keyLen != 0) {
    std::memcpy(block, key, keyLen);
  }
  uint8_t innerPad[64];
  for (int i = 0; i < 64; ++i) {
    innerPad[i] = block[i] ^ 0x36;
    ctx->outerPad[i] = block[i] ^ 0x5c;
  }
  Md5Init(&ctx->inner);
  Md5Update(&ctx->inner, innerPad, sizeof innerPad);
  // Key bytes do not stay behind on the stack.
  std::memset(block, 0, sizeof block);
  std::memset(innerPad, 0, sizeof innerPad);
}

void HmacMd5Update(HmacMd5Context* ctx, const void* data, size_t len) { Md5Update(&ctx->inner, data, len); }

void HmacMd5Final(uint8_t mac[16], HmacMd5Context* ctx) {
  uint8_t innerDigest[16];
  Md5Final(innerDigest, &ctx->inner);
  Md5Context outer;
  Md5Init(&outer);
  Md5Update(&outer, ctx->outerPad, sizeof ctx->outerPad);
  Md5Update(&outer, innerDigest, sizeof innerDigest);
  Md5Final(mac, &outer);
  std::memset(ctx, 0, sizeof *ctx);
}

void HmacMd5(uint8_t mac[16], const void* key, size_t keyLen, const void* data, size_t len) {
  HmacMd5Context ctx;
  HmacMd5Init(&ctx, key, keyLen);
  HmacMd5Update(&ctx, data, len);
  HmacMd5Final(mac, &ctx);
}

}  // namespace nimbic::codec
