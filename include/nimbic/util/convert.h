// Text-to-number and UTF-8 conversions, used by the HTTP client and by
// callers outside the library. Stateless; safe from any thread.
#pragma once

#include <nimbic/base/zt_string.h>
#include <nimbic/export.h>
#include <nimbic/platform/types.h>

namespace Util::Convert {
// UTF-8 to UTF-16 (invalid sequences become U+FFFD); a negative length reads
// up to the first zero byte; null text or length 0 gives the empty string.
NIMBIC_API CZTStringW Utf8ToWS(const char* text, int length);

// Decimal, or hexadecimal after "0x"/"0X", with surrounding white space
// (ASCII space, \t \n \v \f \r only) and one leading '+'. True when every
// character was used and nothing overflowed; value holds what was
// accumulated (modulo 2^32) in any case. Null or empty text is false, but
// text of no digits ("  ", "+", "0x") is true with 0.
NIMBIC_API bool StringToDWordA(const char* text, DWORD& value);
NIMBIC_API bool StringToDWordW(LPCWSTR text, DWORD& value);
}  // namespace Util::Convert
