// The millisecond tick count programs hand to the library's clock functions
// (Util::Time::SetServerTime): monotonic, wrapping at 2^32.
#pragma once

#include <nimbic/export.h>
#include <nimbic/platform/types.h>

NIMBIC_API DWORD GetTickCount();
