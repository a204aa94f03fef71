// Util::Encode::CRC32: folding for long inputs where the processor allows,
// tables otherwise; both give the same value for any split.
#include <nimbic/codec/encode.h>

#include "codec/crc32_fold.h"
#include "codec/crc32_tables.h"

namespace Util::Encode {

DWORD CRC32(DWORD crc, const BYTE* data, int len) {
  if (len < 1) return crc;
  if (!data) return 0;
  auto n = static_cast<std::size_t>(len);
  std::uint32_t reg = ~static_cast<std::uint32_t>(crc);
  if (n >= nimbic::codec::kCrc32FoldMin && nimbic::codec::Crc32FoldAvailable())
    reg = nimbic::codec::Crc32Fold(reg, data, n);
  else
    reg = nimbic::codec::Crc32Tables(reg, data, n);
  return ~reg;
}

}  // namespace Util::Encode
