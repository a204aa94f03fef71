// Bounded copy and concatenation of zero-terminated text into a destination
// of a given capacity in characters (terminator included). All four return dst.
#pragma once

#include <cstddef>

#include <nimbic/export.h>
#include <nimbic/platform/types.h>

// Null dst or src: nothing. Appends src while the result holds at most
// size - 1 characters, then terminates; a destination whose text already
// fills size characters is left untouched.
NIMBIC_API WCHAR* wcslcat(WCHAR* dst, std::size_t size, const WCHAR* src);
NIMBIC_API char* strlcat(char* dst, std::size_t size, const char* src);
// Null dst or size 0: nothing. Else dst becomes empty, then wcslcat/strlcat.
NIMBIC_API WCHAR* wcslcpy(WCHAR* dst, std::size_t size, const WCHAR* src);
NIMBIC_API char* strlcpy(char* dst, std::size_t size, const char* src);
