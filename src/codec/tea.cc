// TEA block function and the chaining mode. Blocks are handled as pairs of
// big-endian words; xor of bytes and xor of those words are the same thing.
#include "codec/tea.h"

#include <atomic>
#include <cstring>

#include "platform/clock.h"

namespace nimbic::codec {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr uint32_t kDecipherSum = 0xE3779B90u;  // 16 * kDelta mod 2^32
constexpr uint32_t kHeadMax = 10;               // header + up to 7 pad + 2 salt
constexpr uint32_t kZeroTail = 7;

inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

struct Key {
  explicit Key(const uint8_t key[16])
      : k0(LoadBe32(key)), k1(LoadBe32(key + 4)), k2(LoadBe32(key + 8)), k3(LoadBe32(key + 12)) {}
  uint32_t k0, k1, k2, k3;
};

inline void EncipherWords(uint32_t& y, uint32_t& z, const Key& k) {
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) {
    sum += kDelta;
    y += ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
    z += ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
  }
}

inline void DecipherWords(uint32_t& y, uint32_t& z, const Key& k) {
  uint32_t sum = kDecipherSum;
  for (int i = 0; i < 16; ++i) {
    z -= ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
    y -= ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
    sum -= kDelta;
  }
}

// One process-wide generator state, seeded on first use. Concurrent draws
// may see the same value; that only repeats padding bytes.
std::atomic<uint32_t>& RandomState() {
  static std::atomic<uint32_t> state{platform::GetCurrentProcessId() * 100u + platform::GetTickCount()};
  return state;
}

uint8_t RandomByte() {
  std::atomic<uint32_t>& state = RandomState();
  const uint32_t next = state.load(std::memory_order_relaxed) * 214013u + 2531011u;
  state.store(next, std::memory_order_relaxed);
  return static_cast<uint8_t>(next >> 16);
}

// The plaintext stream: head (header, pad, salt), the plain bytes, 7 zeros.
struct PlainStream {
  uint8_t head[kHeadMax];
  uint32_t headLen;
  const uint8_t* plain;
  uint32_t plainLen;

  // Copies stream bytes [pos, pos + 8) into block.
  void Block(uint32_t pos, uint8_t block[8]) const {
    uint32_t n = 0;
    if (pos < headLen) {
      const uint32_t take = headLen - pos < 8 ? headLen - pos : 8;
      std::memcpy(block, head + pos, take);
      n = take;
    }
    const uint32_t plainPos = pos + n - headLen;  // pos + n >= headLen here
    if (n < 8 && plainPos < plainLen) {
      const uint32_t left = plainLen - plainPos;
      const uint32_t take = left < 8 - n ? left : 8 - n;
      std::memcpy(block + n, plain + plainPos, take);
      n += take;
    }
    if (n < 8) std::memset(block + n, 0, 8 - n);
  }
};

}  // namespace

void TeaEncipher(const uint8_t in[8], const uint8_t key[16], uint8_t out[8]) {
  uint32_t y = LoadBe32(in), z = LoadBe32(in + 4);
  EncipherWords(y, z, Key(key));
  StoreBe32(out, y);
  StoreBe32(out + 4, z);
}

void TeaDecipher(const uint8_t in[8], const uint8_t key[16], uint8_t out[8]) {
  uint32_t y = LoadBe32(in), z = LoadBe32(in + 4);
  DecipherWords(y, z, Key(key));
  StoreBe32(out, y);
  StoreBe32(out + 4, z);
}

void TeaSeedRandomForTesting(uint32_t state) { RandomState().store(state, std::memory_order_relaxed); }

void TeaEncrypt(const uint8_t* plain, uint32_t plainLen, const uint8_t key[16], uint8_t* out, uint32_t* outLen) {
  uint32_t pad = (plainLen + 10) % 8;
  if (pad != 0) pad = 8 - pad;

  PlainStream stream;
  stream.head[0] = static_cast<uint8_t>((RandomByte() & 0xF8) | pad);
  for (uint32_t i = 1; i < pad + 3; ++i) stream.head[i] = RandomByte();
  stream.headLen = pad + 3;
  stream.plain = plain;
  stream.plainLen = plainLen;
  const uint32_t total = plainLen + pad + 10;

  const Key k(key);
  uint32_t cy = 0, cz = 0;  // previous cipher block
  uint32_t my = 0, mz = 0;  // previous mixed block
  uint8_t block[8];
  for (uint32_t pos = 0; pos < total; pos += 8) {
    const uint8_t* p;
    // Blocks wholly inside the plain bytes are read in place.
    if (pos >= stream.headLen && pos + 8 <= stream.headLen + plainLen) {
      p = plain + (pos - stream.headLen);
    } else {
      stream.Block(pos, block);
      p = block;
    }
    const uint32_t ny = LoadBe32(p) ^ cy, nz = LoadBe32(p + 4) ^ cz;
    uint32_t y = ny, z = nz;
    EncipherWords(y, z, k);
    cy = y ^ my;
    cz = z ^ mz;
    my = ny;
    mz = nz;
    StoreBe32(out + pos, cy);
    StoreBe32(out + pos + 4, cz);
  }
  *outLen = total;
}

int TeaDecrypt(const uint8_t* cipher, uint32_t cipherLen, const uint8_t key[16], uint8_t* out, uint32_t* outLen) {
  if (cipher == nullptr || outLen == nullptr || cipherLen % 8 != 0 || cipherLen < 16) return 0;
  const Key k(key);

  // The first block gives the pad, hence the plain length, before anything is written.
  uint32_t my = LoadBe32(cipher), mz = LoadBe32(cipher + 4);
  DecipherWords(my, mz, k);
  const uint32_t pad = (my >> 24) & 7;
  if (cipherLen < pad + 10) return 0;
  const uint32_t plainLen = cipherLen - pad - 10;
  if (plainLen > *outLen || (plainLen != 0 && out == nullptr)) return 0;
  *outLen = plainLen;

  const uint32_t headLen = pad + 3;
  const uint32_t tailPos = cipherLen - kZeroTail;  // == headLen + plainLen
  uint32_t cy = 0, cz = 0;
  uint8_t tailBits = 0;
  uint8_t block[8];
  for (uint32_t pos = 0;;) {
    StoreBe32(block, my ^ cy);
    StoreBe32(block + 4, mz ^ cz);
    // This block's cipher words are read before its plain bytes are
    // written, which land at least 3 bytes earlier: out may be cipher.
    cy = LoadBe32(cipher + pos);
    cz = LoadBe32(cipher + pos + 4);
    if (pos >= headLen && pos + 8 <= tailPos) {
      std::memcpy(out + (pos - headLen), block, 8);
    } else {
      for (uint32_t j = 0; j < 8; ++j) {
        const uint32_t at = pos + j;
        if (at >= tailPos)
          tailBits |= block[j];
        else if (at >= headLen)
          out[at - headLen] = block[j];
      }
    }
    pos += 8;
    if (pos >= cipherLen) break;
    my ^= LoadBe32(cipher + pos);
    mz ^= LoadBe32(cipher + pos + 4);
    DecipherWords(my, mz, k);
  }
  return tailBits == 0 ? 1 : 0;
}

}  // namespace nimbic::codec
