#include "nls/lcid_table.h"

namespace nimbic::nls {
bool LocaleInstalled(LCID) { return false; }
}  // namespace nimbic::nls
