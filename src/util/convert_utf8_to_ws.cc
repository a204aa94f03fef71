// Util::Convert::Utf8ToWS through the string class's UTF-8 decoding (invalid
// sequences become U+FFFD).
#include <nimbic/util/convert.h>

namespace Util::Convert {

CZTStringW Utf8ToWS(const char* text, int length) {
  if (!text || length == 0) return CZTStringW();
  return CZTStringW(tagUTF8{}, text, length);
}

}  // namespace Util::Convert
