// Output of the text encoders: a string sized up front so the encoders
// write their characters straight into its buffer.
#pragma once

#include <cstddef>

#include <nimbic/base/zt_string.h>

namespace nimbic::codec {

// Sets text to n characters and returns its buffer. Throws the string
// classes' E_OUTOFMEMORY when n does not fit a string.
WCHAR* SizeText(CZTStringW& text, std::size_t n);

}  // namespace nimbic::codec
