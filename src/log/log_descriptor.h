// Filling a log descriptor for a call made now on this thread.
#pragma once

#include <nimbic/log/zt_log.h>

namespace nimbic::log {

// Level, line, thread id, tick count, time, the counter for level >= 4,
// source and function; no attachment.
ZTLOG_DESCRIPTOR MakeLogDescriptor(int level, int line, const char16_t* file, const char16_t* function);

}  // namespace nimbic::log
