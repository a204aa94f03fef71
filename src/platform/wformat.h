// printf-style formatting for UTF-16 and narrow format strings, in the
// dialect the library's callers write: %s takes a string of the format's own
// width and %S one of the other width (h forces narrow, l/w wide), %c/%C
// likewise; %d %i %u %x %X %o %e %E %f %F %g %G %a %A %p %%; flags "-+ #0";
// width and precision, "*" included; length modifiers hh h l ll L I I32 I64
// z j t. As on the platform the callers come from, "l" on an integer means
// 32 bits; use ll, I64, z or j for 64-bit values. %p prints the pointer as
// 16 upper-case hexadecimal digits. A null string prints "(null)".
#pragma once

#include <cstdarg>
#include <cstddef>

namespace nimbic::platform {

// Formats into out, writing at most cap units and no terminator; out may be
// null with cap 0 to count only. Returns the full output length, or -1 for a
// malformed format (unknown conversion, %n, a truncated directive).
int VFormat(char16_t* out, std::size_t cap, const char16_t* format, va_list args);
int VFormat(char* out, std::size_t cap, const char* format, va_list args);

}  // namespace nimbic::platform
