// Base64 of 24 bytes per step (then 12) with AVX2: bytes are spread to one 32-bit
// word per group, split into four 6-bit indices by multiplies, mapped to
// ASCII by range offsets, and widened to UTF-16.
#include "codec/base64_wide.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nimbic::codec {

#if defined(__x86_64__)

namespace {

__attribute__((target("avx2"))) inline __m256i Symbols(__m256i in) {
  // Per 16-byte lane: group g's bytes b0 b1 b2 at 3g become b1 b0 b2 b1.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  __m256i v = _mm256_shuffle_epi8(in, spread);
  // Indices a b c d of each group into the four bytes of its word.
  __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
  __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
  __m256i idx = _mm256_or_si256(ac, bd);
  // Offset per range: 0..25 'A', 26..51 'a'-26, 52..61 '0'-52, 62 '+'-62, 63 '/'-63.
  __m256i range = _mm256_subs_epu8(idx, _mm256_set1_epi8(51));
  __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), idx);
  range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '+' - 62, '/' - 63, 'A', 0, 0, 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), idx);
}

__attribute__((target("avx2"))) std::size_t GroupsAvx2(const BYTE* in, std::size_t n, WCHAR* out) {
  std::size_t done = 0;
  // Each lane loads 16 bytes and uses 12, so a step reads 28 bytes.
  for (; 3 * done + 28 <= n; done += 8) {
    const BYTE* p = in + 3 * done;
    __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    __m256i ascii = Symbols(bytes);
    auto* dst = reinterpret_cast<__m256i*>(out + 4 * done);
    _mm256_storeu_si256(dst, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(ascii)));
    _mm256_storeu_si256(dst + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(ascii, 1)));
  }
  // Then one lane: 4 groups from a 16-byte read.
  for (; 3 * done + 16 <= n; done += 4) {
    __m256i bytes = _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * done)));
    __m256i ascii = Symbols(bytes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * done),
                        _mm256_cvtepu8_epi16(_mm256_castsi256_si128(ascii)));
  }
  return done;
}

}  // namespace

std::size_t Base64GroupsWide(const BYTE* in, std::size_t n, WCHAR* out) {
  static const bool avx2 = [] {
    __builtin_cpu_init();  // in case a static initialiser gets here first
    return __builtin_cpu_supports("avx2");
  }();
  return avx2 ? GroupsAvx2(in, n, out) : 0;
}

#else

std::size_t Base64GroupsWide(const BYTE*, std::size_t, WCHAR*) { return 0; }

#endif

}  // namespace nimbic::codec
