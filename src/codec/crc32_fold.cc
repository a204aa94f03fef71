#include "codec/crc32_fold.h"

#include "codec/crc32_tables.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nimbic::codec {

#if defined(__x86_64__)

namespace {

// Reflected x^n mod P shifted left by one: a 64-bit half of a 128-bit
// register times x^(d±32) moves it d bits ahead modulo the polynomial.
constexpr long long kFold512Lo = 0x154442bd4;  // x^(512+32)
constexpr long long kFold512Hi = 0x1c6e41596;  // x^(512-32)
constexpr long long kFold128Lo = 0x1751997d0;  // x^(128+32)
constexpr long long kFold128Hi = 0x0ccaa009e;  // x^(128-32)

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("sse2"))) inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

bool Crc32FoldAvailable() {
  static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return available;
}

// Four 128-bit lanes fold 64 bytes per step; the lanes then fold into one,
// which takes the remaining 16-byte blocks. The last 128 bits, read as 16
// message bytes from a zero register, leave the same remainder as the
// whole input, so the tables finish them and the tail.
__attribute__((target("pclmul,sse2"))) std::uint32_t Crc32Fold(std::uint32_t reg, const std::uint8_t* data,
                                                               std::size_t len) {
  const __m128i k512 = _mm_set_epi64x(kFold512Hi, kFold512Lo);
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  __m128i x0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = Load(data + 16);
  __m128i x2 = Load(data + 32);
  __m128i x3 = Load(data + 48);
  data += 64;
  len -= 64;
  while (len >= 64) {
    x0 = Fold(x0, k512, Load(data));
    x1 = Fold(x1, k512, Load(data + 16));
    x2 = Fold(x2, k512, Load(data + 32));
    x3 = Fold(x3, k512, Load(data + 48));
    data += 64;
    len -= 64;
  }
  x0 = Fold(x0, k128, x1);
  x0 = Fold(x0, k128, x2);
  x0 = Fold(x0, k128, x3);
  while (len >= 16) {
    x0 = Fold(x0, k128, Load(data));
    data += 16;
    len -= 16;
  }
  alignas(16) std::uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x0);
  return Crc32Tables(Crc32Tables(0, rest, sizeof rest), data, len);
}

#else

bool Crc32FoldAvailable() { return false; }
std::uint32_t Crc32Fold(std::uint32_t reg, const std::uint8_t* data, std::size_t len) {
  return Crc32Tables(reg, data, len);
}

#endif

}  // namespace nimbic::codec
