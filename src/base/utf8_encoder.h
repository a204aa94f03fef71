// The library's own UTF-16 to UTF-8 encoder, used by the tagUTF8 narrow
// constructor and by callers that need output bounded to a byte limit.
#pragma once

#include <nimbic/base/zt_string.h>

namespace nimbic::base {

// Encodes n units (n < 0: up to the first zero). U+0000 becomes C0 80 so the
// output holds no zero byte; surrogate pairs become four bytes; any other
// unit from 0x800 up, lone surrogates included, three bytes. The output stops
// before the character that would pass limit bytes; limit < 1 gives "".
CZTStringA EncodeUtf8(const WCHAR* src, int n, int limit);

}  // namespace nimbic::base
