// Util::Encode::Base64Encode: each 3 bytes give 4 symbols, written as UTF-16
// straight into the result's buffer.
#include <cstring>

#include <nimbic/base/zt_string.h>
#include <nimbic/codec/encode.h>

#include "codec/base64_wide.h"
#include "codec/wide_output.h"

namespace nimbic::codec {
namespace {

// The index is the 6-bit value itself, so the order of these characters is the encoding.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both symbols of every 12-bit group, first symbol in the low half: one
// 32-bit store writes two UTF-16 characters on a little-endian host.
struct SymbolPairs {
  std::uint32_t pair[4096];
  constexpr SymbolPairs() : pair{} {
    for (unsigned v = 0; v < 4096; ++v) {
      // Bytes 4D 61 6E ("Man") split into groups 0x4D6 and 0x16E. For 0x4D6 the first symbol is
      // index 19, 'T', and the second is index 22, 'W'; 0x16E gives 'F' and 'u'.
      auto first = static_cast<std::uint32_t>(kAlphabet[v >> 6]);
      auto second = static_cast<std::uint32_t>(kAlphabet[v & 63]);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      pair[v] = first << 16 | second;
#else
      pair[v] = second << 16 | first;
#endif
    }
  }
};
constexpr SymbolPairs kPairs;

inline void PutGroup(WCHAR* out, std::uint32_t bits24) {
  // The earlier pair goes in the low half because a little-endian store puts that half at the
  // lower address.
  std::uint64_t both = static_cast<std::uint64_t>(kPairs.pair[bits24 & 0xFFF]) << 32 | kPairs.pair[bits24 >> 12];
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  // A big-endian store writes the high half first, so the halves trade places; each pair is
  // already in host order.
  both = both << 32 | both >> 32;
#endif
  std::memcpy(out, &both, 8);
}

}  // namespace

// Must equal exactly what Base64Groups and Base64Tail write. For n = 4 that is 4 + 4 = 8
// characters padded, or 4 + 2 = 6 unpadded.
std::size_t Base64Length(std::size_t n, bool pad) {
  std::size_t rest = n % 3;
  return n / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
}

void Base64Groups(const BYTE* in, std::size_t groups, WCHAR* out) {
  std::size_t done = 0;
  // Two groups per 8-byte load while the load stays inside the groups.
  for (; done + 3 <= groups; done += 2) {
    // Three groups left means 9 readable bytes, enough for the 8-byte load.
    std::uint64_t v;
    std::memcpy(&v, in + 3 * done, 8);
#if __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    // After the swap, the first group is in bits 63..40 and the second in bits 39..16. The low 16
    // bits belong to the third group and are read again by the next step.
    PutGroup(out + 4 * done, static_cast<std::uint32_t>(v >> 40));
    PutGroup(out + 4 * done + 4, static_cast<std::uint32_t>(v >> 16) & 0xFFFFFF);
  }
  for (; done < groups; ++done) {
    const BYTE* p = in + 3 * done;
    PutGroup(out + 4 * done, static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
  }
}

void Base64Tail(const BYTE* in, std::size_t rest, bool pad, WCHAR* out) {
  // With no bytes left over, Base64Length reserves no room for a tail, so even the padding must be
  // skipped.
  if (rest == 0) return;
  std::uint32_t v = static_cast<std::uint32_t>(in[0]) << 16 | (rest == 2 ? in[1] << 8 : 0);
  out[0] = static_cast<WCHAR>(kAlphabet[v >> 18]);
  // Missing bytes count as zero bits: a lone 4D gives indices 19 and 16, "TQ", then "==" if
  // padded.
  out[1] = static_cast<WCHAR>(kAlphabet[(v >> 12) & 63]);
  if (rest == 2) out[2] = static_cast<WCHAR>(kAlphabet[(v >> 6) & 63]);
  if (pad) {
    if (rest == 1) out[2] = u'=';
    out[3] = u'=';
  }
}

}  // namespace nimbic::codec

namespace Util::Encode {

CZTStringW Base64Encode(const CZTBuffer& buf, int pad) {
  using namespace nimbic::codec;
  const BYTE* data = buf.GetData();
  std::size_t n = buf.GetSize();
  if (!data || n == 0) return CZTStringW();
  return MakeText(Base64Length(n, pad != 0), [&](WCHAR* out) {
    std::size_t groups = n / 3;
    // Returns the groups already written, possibly 0, and the scalar loop resumes there. It takes
    // n, not groups, because its loads may read past the groups they encode.
    std::size_t done = Base64GroupsWide(data, n, out);
    Base64Groups(data + 3 * done, groups - done, out + 4 * done);
    Base64Tail(data + 3 * groups, n % 3, pad != 0, out + 4 * groups);
  });
}

}  // namespace Util::Encode
