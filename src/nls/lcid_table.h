// The LCIDs the library knows and the POSIX locales they map to.
#pragma once

#include <nimbic/platform/types.h>

namespace nimbic::nls {
// True when lcid is in the table and its locale is installed here.
bool LocaleInstalled(LCID lcid);
}  // namespace nimbic::nls
