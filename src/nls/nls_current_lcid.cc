/*
 * Holds the process-wide current LCID, 0 until set; SetLCID stores any value, and its result only
 * tells whether that locale is installed.
 */
#include <atomic>

#include <nimbic/nls/nls.h>

#include "nls/lcid_table.h"

namespace {
std::atomic<LCID> g_current_lcid{0};
}  // namespace

namespace NLS {
LCID GetLCID() { return g_current_lcid.load(std::memory_order_relaxed); }

bool SetLCID(LCID lcid) {
  g_current_lcid.store(lcid, std::memory_order_relaxed);
  return nimbic::nls::LocaleInstalled(lcid);
}
}  // namespace NLS
