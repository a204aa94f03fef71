#include "codec/wide_output.h"

#include <climits>

namespace nimbic::codec {

WCHAR* SizeText(CZTStringW& text, std::size_t n) {
  // The string stores its length in bytes as a 32-bit count.
  if (n > static_cast<std::size_t>(INT_MAX / 2 - 64)) throw CZTStringException(E_OUTOFMEMORY);
  return text.GetBufferSetLength(static_cast<int>(n));
}

}  // namespace nimbic::codec
