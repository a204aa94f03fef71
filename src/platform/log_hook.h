// The platform layer's log line. The layers above it log through the
// logger; the platform layer sits below the logger, so it logs through a
// hook that the logger installs when it starts. Until then (or in a program
// without a logger) its lines are dropped.
#pragma once

#include <cstdarg>

namespace nimbic::platform {

// Shape of the logger's log call, with the arguments as a va_list.
using LogHook = void (*)(const char16_t* file, int line, const char16_t* function, int level,
                         const char16_t* tag, const char16_t* format, va_list args);

// Any thread; the last hook installed wins. Returns the previous one.
LogHook SetLogHook(LogHook hook);
// Hands the line to the hook, if one is installed.
void LogThroughHook(const char16_t* file, int line, const char16_t* function, int level,
                    const char16_t* tag, const char16_t* format, ...);

// Widens an ASCII function name (for __func__) into storage that is never
// freed, so a call site still logs while static objects are destroyed.
const char16_t* WidenName(const char* name);

}  // namespace nimbic::platform

// The platform layer's counterpart of NIMBIC_LOG (log/log_call.h).
#define NIMBIC_PLATFORM_LOG(level, tag, ...)                                                   \
  do {                                                                                         \
    static const char16_t* const nimbic_log_fn_ = ::nimbic::platform::WidenName(__func__);     \
    ::nimbic::platform::LogThroughHook(u"" __FILE__, __LINE__, nimbic_log_fn_, (level), (tag), \
                                       __VA_ARGS__);                                           \
  } while (0)
