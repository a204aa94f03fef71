#include "log/log_call.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "log/log_descriptor.h"
#include "platform/clock.h"

namespace nimbic::log {

ZTLOG_DESCRIPTOR MakeLogDescriptor(int level, int line, const char16_t* file, const char16_t* function) {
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

void LogCall(const char16_t* file, int line, const char16_t* function, int level, const char16_t* tag,
             const char16_t* format, ...) {
  ZTLOG_DESCRIPTOR desc = MakeLogDescriptor(level, line, file, function);
  va_list args;
  va_start(args, format);
  ZTLog_DoZTLogVW(&desc, tag, format, args);
  va_end(args);
}

const char16_t* WidenName(const char* name) {
  const std::size_t length = name ? std::strlen(name) : 0;
  auto* out = new char16_t[length + 1];
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(name[i]);
  out[length] = 0;
  return out;
}

}  // namespace nimbic::log
