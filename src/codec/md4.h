// MD4 digest (RFC 1320): streaming context and one-shot form. Kept for the
// NTLM password hash only; it is not a secure hash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbic::codec {

struct Md4Context {
  uint32_t state[4];
  uint64_t bitCount;
  uint8_t block[64];
  uint32_t blockUsed;
};

void Md4Init(Md4Context* ctx);
void Md4Update(Md4Context* ctx, const void* data, size_t len);
// Writes the 16-byte digest and wipes the context; it then needs Md4Init again.
void Md4Final(uint8_t digest[16], Md4Context* ctx);
void Md4Digest(uint8_t digest[16], const void* data, size_t len);

}  // namespace nimbic::codec
