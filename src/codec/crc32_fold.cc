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
constexpr long long kFold1024Lo = 0x1e88ef372;  // x^(1024+32)
constexpr long long kFold1024Hi = 0x14a7fe880;  // x^(1024-32)
constexpr long long kFold256Lo = 0x0f1da05aa;   // x^(256+32)
constexpr long long kFold256Hi = 0x15a546366;   // x^(256-32)

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("sse2"))) inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

#define NIMBIC_WIDE_FOLD "avx2,pclmul,vpclmulqdq"

__attribute__((target(NIMBIC_WIDE_FOLD))) inline __m256i Fold(__m256i x, __m256i k, __m256i next) {
  __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
  __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(lo, hi), next);
}

__attribute__((target(NIMBIC_WIDE_FOLD))) inline __m256i Load256(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// With 256-bit carry-less multiplies: four registers of two 128-bit lanes
// fold 128 bytes per step, then fold into one register and its two lanes
// into one 128-bit value. Needs len >= 128; returns the value and leaves
// data and len past the bytes it folded.
__attribute__((target(NIMBIC_WIDE_FOLD))) __m128i FoldWide(std::uint32_t reg, const std::uint8_t*& data,
                                                         std::size_t& len) {
  const __m256i k1024 = _mm256_set_epi64x(kFold1024Hi, kFold1024Lo, kFold1024Hi, kFold1024Lo);
  const __m256i k256 = _mm256_set_epi64x(kFold256Hi, kFold256Lo, kFold256Hi, kFold256Lo);
  __m256i y0 = _mm256_xor_si256(Load256(data), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(reg))));
  __m256i y1 = Load256(data + 32);
  __m256i y2 = Load256(data + 64);
  __m256i y3 = Load256(data + 96);
  data += 128;
  len -= 128;
  while (len >= 128) {
    y0 = Fold(y0, k1024, Load256(data));
    y1 = Fold(y1, k1024, Load256(data + 32));
    y2 = Fold(y2, k1024, Load256(data + 64));
    y3 = Fold(y3, k1024, Load256(data + 96));
    data += 128;
    len -= 128;
  }
  y0 = Fold(y0, k256, y1);
  y0 = Fold(y0, k256, y2);
  y0 = Fold(y0, k256, y3);
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  return Fold(_mm256_castsi256_si128(y0), k128, _mm256_extracti128_si256(y0, 1));
}

// Both checks call __builtin_cpu_init first: a static initialiser may get
// here before the runtime has read the processor's features.
bool WideFoldAvailable() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
  }();
  return available;
}

// From 128-bit lanes: four fold 64 bytes per step, then fold into one.
// Needs len >= 64.
__attribute__((target("pclmul,sse2"))) __m128i FoldNarrow(std::uint32_t reg, const std::uint8_t*& data,
                                                         std::size_t& len) {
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
  return Fold(x0, k128, x3);
}

}  // namespace

bool Crc32FoldAvailable() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  }();
  return available;
}

// The input folds to one 128-bit value, which takes the remaining 16-byte
// blocks. The last 128 bits, read as 16 message bytes from a zero register,
// leave the same remainder as the whole input, so the tables finish them
// and the tail.
__attribute__((target("pclmul,sse2"))) std::uint32_t Crc32Fold(std::uint32_t reg, const std::uint8_t* data,
                                                               std::size_t len, bool allowWide) {
  __m128i x0 = allowWide && len >= kWideFoldMin && WideFoldAvailable() ? FoldWide(reg, data, len)
                                                                        : FoldNarrow(reg, data, len);
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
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
std::uint32_t Crc32Fold(std::uint32_t reg, const std::uint8_t* data, std::size_t len, bool) {
  return Crc32Tables(reg, data, len);
}

#endif

}  // namespace nimbic::codec
