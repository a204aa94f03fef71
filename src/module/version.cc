/*
 * Returns the build's version text as a constant that callers must not free.
 */
#include <nimbic/module/version.h>

#ifndef NIMBIC_VERSION
#error "the build defines NIMBIC_VERSION"
#endif

extern "C" NIMBIC_API const char* nimbic_version() { return NIMBIC_VERSION; }
