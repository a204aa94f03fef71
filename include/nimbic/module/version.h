// The library's version, as the build names it ("MAJOR.MINOR.PATCH"), for
// programs that show or check which libnimbic they run with.
#pragma once

#include <nimbic/export.h>

extern "C" {
// A static text; never null.
NIMBIC_API const char* nimbic_version();
}
