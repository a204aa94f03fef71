#include "codec/crc32_tables.h"

#include <array>
#include <cstring>

namespace nimbic::codec {
namespace {

constexpr std::uint32_t kPoly = 0xEDB88320u;
constexpr int kSlices = 16;

// table[0] advances the register by one byte; table[k] by one byte
// followed by k zero bytes, so 16 lookups advance it by 16 bytes.
using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ (kPoly & (0u - (r & 1)));
    t[0][i] = r;
  }
  for (int k = 1; k < kSlices; ++k)
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// The four bytes of w, lowest first, looked up in the tables for
// positions base+3 .. base (the earliest byte travels farthest).
inline std::uint32_t Word(std::uint32_t w, int base) {
  return kTables[base + 3][w & 0xFF] ^ kTables[base + 2][(w >> 8) & 0xFF] ^ kTables[base + 1][(w >> 16) & 0xFF] ^
         kTables[base][w >> 24];
}

}  // namespace

std::uint32_t Crc32Tables(std::uint32_t reg, const std::uint8_t* data, std::size_t len) {
  while (len >= 16) {
    std::uint32_t a = LoadLe32(data) ^ reg;
    reg = Word(a, 12) ^ Word(LoadLe32(data + 4), 8) ^ Word(LoadLe32(data + 8), 4) ^ Word(LoadLe32(data + 12), 0);
    data += 16;
    len -= 16;
  }
  while (len >= 4) {
    reg = Word(LoadLe32(data) ^ reg, 0);
    data += 4;
    len -= 4;
  }
  while (len--) reg = (reg >> 8) ^ kTables[0][(reg ^ *data++) & 0xFF];
  return reg;
}

}  // namespace nimbic::codec
