// MD5 digest (RFC 1321): streaming context and one-shot form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbic::codec {

struct Md5Context {
  uint32_t state[4];
  uint64_t bitCount;
  uint8_t block[64];
  uint32_t blockUsed;
};

void Md5Init(Md5Context* ctx);
void Md5Update(Md5Context* ctx, const void* data, size_t len);
// Writes the 16-byte digest; the context then needs Md5Init again.
void Md5Final(uint8_t digest[16], Md5Context* ctx);
void Md5Digest(uint8_t digest[16], const void* data, size_t len);

}  // namespace nimbic::codec
