/*
 * Exposes the platform layer's tick count as a global exported function.
 */
#include <nimbic/platform/tick_count.h>

#include "platform/clock.h"

NIMBIC_API DWORD GetTickCount() { return nimbic::platform::GetTickCount(); }
