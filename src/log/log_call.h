// The log call every subsystem uses: fills a log descriptor from the call
// site and hands it to the logger. NIMBIC_LOG supplies file, line and
// function; the format is a wide printf format (%s takes a wide string).
#pragma once

#include <cstdarg>

#include "platform/log_hook.h"

namespace nimbic::log {

void LogCall(const char16_t* file, int line, const char16_t* function, int level,
             const char16_t* tag, const char16_t* format, ...);
// The same with the arguments as a va_list; the platform layer's log hook.
void LogCallV(const char16_t* file, int line, const char16_t* function, int level,
              const char16_t* tag, const char16_t* format, va_list args);

}  // namespace nimbic::log

#define NIMBIC_LOG(level, tag, ...)                                                       \
  do {                                                                                    \
    static const char16_t* const nimbic_log_fn_ = ::nimbic::platform::WidenName(__func__); \
    ::nimbic::log::LogCall(u"" __FILE__, __LINE__, nimbic_log_fn_, (level),               \
                           (tag), __VA_ARGS__);                                           \
  } while (0)
