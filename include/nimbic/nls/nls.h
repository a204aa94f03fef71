// Locale settings and formatting in the user's language. LCIDs (Windows
// locale identifiers, 1033 = en-US, 2052 = zh-CN, ...) map to POSIX
// locales; the process-wide current LCID chooses the locale of the
// formatting functions.
#pragma once

#include <nimbic/base/zt_string.h>
#include <nimbic/export.h>
#include <nimbic/platform/types.h>

namespace NLS {
// The process-wide current LCID (0 until SetLCID).
NIMBIC_API LCID GetLCID();
// Stores lcid as the current LCID whatever it is; true when it names a
// locale known to the table and installed on this system.
NIMBIC_API bool SetLCID(LCID lcid);
}  // namespace NLS
