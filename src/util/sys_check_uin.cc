// Util::Extend::CheckUinValid: the shape of a user number.
#include <cstdint>

#include <nimbic/util/sys.h>

namespace Util::Extend {

int CheckUinValid(const CZTStringW& uin) {
  CZTStringW text(uin);
  text.Trim();
  const int length = text.GetLength();
  if (length < 5 || length > 10) return 2;
  std::uint64_t value = 0;  // ten digits may pass 32 bits
  for (int i = 0; i < length; ++i) {
    const WCHAR c = text[i];
    if (c < u'0' || c > u'9') return 1;
    value = value * 10 + static_cast<std::uint64_t>(c - u'0');
  }
  return value > 0 ? 0 : 3;
}

}  // namespace Util::Extend
