// Code-page numbers of the character sets a locale can name.
#pragma once

#include <cstdint>

namespace nimbic::util {

// The code page of a locale's character set name (nl_langinfo's CODESET,
// compared ignoring case, '-' and '_'); 65001 for a set without one and
// for ASCII (the C locale), as the library's narrow text is UTF-8 there.
std::uint32_t CodePageOfCharset(const char* charset);

}  // namespace nimbic::util
