/*
 * Turns a call site and its arguments into a descriptor and a logger call. LogCall only wraps its
 * variable arguments in a va_list for LogCallV, so both kinds of caller share one path into
 * ZTLog_DoZTLogVW.
 */
#include "log/log_call.h"

#include <cstdarg>
#include <ctime>

#include "log/log_descriptor.h"
#include "platform/clock.h"

namespace nimbic::log {

ZTLOG_DESCRIPTOR MakeLogDescriptor(int level, int line, const char16_t* file, const char16_t* function) {
  // Value-initialised so that fields not set below, such as llCounter under level 4, start at
  // zero.
  ZTLOG_DESCRIPTOR desc{};
  desc.nLevel = level;
  desc.nLine = line;
  desc.dwThreadId = platform::GetCurrentThreadId();
  desc.dwTickCount = platform::GetTickCount();
  desc.llTime = static_cast<LONGLONG>(std::time(nullptr));
  if (level >= 4) desc.llCounter = platform::QueryPerformanceCounter();
  desc.pszFile = file;
  desc.pszFunction = function;
  return desc;
}

void LogCallV(const char16_t* file, int line, const char16_t* function, int level, const char16_t* tag,
              const char16_t* format, va_list args) {
  ZTLOG_DESCRIPTOR desc = MakeLogDescriptor(level, line, file, function);
  ZTLog_DoZTLogVW(&desc, tag, format, args);
}

void LogCall(const char16_t* file, int line, const char16_t* function, int level, const char16_t* tag,
             const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogCallV(file, line, function, level, tag, format, args);
  va_end(args);
}

}  // namespace nimbic::log
