// Output of the text encoders: a string of a known length whose characters
// the encoder writes itself, with no pass over a temporary.
#pragma once

#include <cstddef>

#include <nimbic/base/zt_string.h>

namespace nimbic::codec {

// Sets text to n characters and returns its buffer. Throws the string
// classes' E_OUTOFMEMORY when n does not fit a string.
WCHAR* SizeText(CZTStringW& text, std::size_t n);

// Text of n characters written by fill(WCHAR* out). Short text is filled on
// the stack and copied into a string created at its final size, which costs
// less than sizing an empty string; longer text is written in place.
template <class Fill>
CZTStringW MakeText(std::size_t n, Fill&& fill) {
  constexpr std::size_t kShort = 256;
  if (n <= kShort) {
    WCHAR local[kShort];
    fill(local);
    return CZTStringW(local, static_cast<int>(n));
  }
  CZTStringW text;
  fill(SizeText(text, n));
  return text;
}

}  // namespace nimbic::codec
