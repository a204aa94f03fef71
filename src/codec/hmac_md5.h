// HMAC-MD5 (RFC 2104) over the library's MD5: streaming context and one-shot
// form. Used by the NTLMv2 responses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/md5.h"

namespace nimbic::codec {

struct HmacMd5Context {
  Md5Context inner;
  uint8_t outerPad[64];  // key XOR 0x5c, for the outer hash at the end
};

// A key longer than 64 bytes is replaced by its MD5 digest.
void HmacMd5Init(HmacMd5Context* ctx, const void* key, size_t keyLen);
void HmacMd5Update(HmacMd5Context* ctx, const void* data, size_t len);
// Writes the 16-byte MAC and wipes the context (key material included).
void HmacMd5Final(uint8_t mac[16], HmacMd5Context* ctx);
void HmacMd5(uint8_t mac[16], const void* key, size_t keyLen, const void* data, size_t len);

}  // namespace nimbic::codec
