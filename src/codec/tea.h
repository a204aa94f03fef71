// TEA block cipher (16 rounds) and the library's chaining mode over it:
//
//   | header | pad random | 2 salt | plain ... | 7 zero |   multiple of 8
//   header = (random & 0xF8) | pad, pad = bytes that round the stream up
//
// Block i: M = P xor C(i-1); C = Encipher(M) xor M(i-1). Decryption checks
// the seven zero bytes, so a wrong key or damaged text is refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbic::codec {

// One 8-byte block; the key is 16 bytes, both read as big-endian words.
void TeaEncipher(const uint8_t in[8], const uint8_t key[16], uint8_t out[8]);
void TeaDecipher(const uint8_t in[8], const uint8_t key[16], uint8_t out[8]);

// Bytes TeaEncrypt writes for plainLen bytes: ceil((plainLen + 10) / 8) * 8.
constexpr size_t TeaCipherLength(size_t plainLen) { return (plainLen + 10 + 7) / 8 * 8; }

// out must hold TeaCipherLength(plainLen) bytes (plainLen + 17 always does);
// plainLen is at most UINT32_MAX - 17, so the cipher length fits *outLen.
void TeaEncrypt(const uint8_t* plain, uint32_t plainLen, const uint8_t key[16], uint8_t* out, uint32_t* outLen);
// *outLen: capacity of out on entry, plain length on success. 1 on success,
// 0 for a bad length, a plain text that does not fit, or a failed check.
// out may be cipher itself (decryption in place).
int TeaDecrypt(const uint8_t* cipher, uint32_t cipherLen, const uint8_t key[16], uint8_t* out, uint32_t* outLen);

// Sets the process-wide random state that TeaEncrypt draws its header, pad
// and salt bytes from, so tests can predict the stream.
void TeaSeedRandomForTesting(uint32_t state);

}  // namespace nimbic::codec
