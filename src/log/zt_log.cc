// Exported entry points of the logger.
#include <nimbic/log/zt_log.h>

#include <cstring>

#include "log/cmd_split.h"
#include "log/log_descriptor.h"
#include "log/logger.h"

extern "C" NIMBIC_API void ZTLog_DoZTLogVW(ZTLOG_DESCRIPTOR* desc, const WCHAR* tag, const WCHAR* format,
                                           va_list args) {
  // The return address is taken in the exported function itself; in a helper it would point back
  // into this file instead of at the code that logs.
  const void* caller = __builtin_extract_return_addr(__builtin_return_address(0));
  if (auto* logger = nimbic::log::Logger::Get()) logger->Log(desc, tag, format, args, caller);
}

namespace ZTLog {

NIMBIC_API void FlushLog() {
  if (auto* logger = nimbic::log::Logger::Get()) logger->Flush(false);
}

NIMBIC_API void FlushLogLeakMemory() {
  if (auto* logger = nimbic::log::Logger::Get()) logger->Flush(true);
}

NIMBIC_API void SetWriteFileOpt(int on) {
  if (auto* logger = nimbic::log::Logger::Get()) logger->SetWriteFile(on != 0);
}

namespace {

// Widens an ASCII source name into a bounded buffer.
template <std::size_t N>
const WCHAR* WidenInto(const char* name, WCHAR (&out)[N]) {
  std::size_t i = 0;
  // Stops at N - 1 units to leave room for the terminator, and a null name gives an empty text.
  // Going through unsigned char keeps byte 0xE9 as 0x00E9 instead of sign-extending it to 0xFFE9.
  for (; name && name[i] && i + 1 < N; ++i) out[i] = static_cast<unsigned char>(name[i]);
  out[i] = 0;
  return out;
}

// Common path of Log and LogV. They pass caller in because each must read its own return address.
void HostLog(const void* caller, const char* file, int line, const char* function, int level, const WCHAR* tag,
             const WCHAR* format, va_list args) {
  auto* logger = nimbic::log::Logger::Get();
  if (!logger) return;
  // These buffers live only until this function returns. File names are cut to 259 units and
  // function names to 255.
  WCHAR wideFile[260];
  WCHAR wideFunction[256];
  ZTLOG_DESCRIPTOR desc = nimbic::log::MakeLogDescriptor(level, line, WidenInto(file, wideFile),
                                                         WidenInto(function, wideFunction));
  logger->Log(&desc, tag, format, args, caller);
}

}  // namespace

NIMBIC_API void Log(const char* file, int line, const char* function, int level, const WCHAR* tag,
                    const WCHAR* format, ...) {
  const void* caller = __builtin_extract_return_addr(__builtin_return_address(0));
  va_list args;
  va_start(args, format);
  HostLog(caller, file, line, function, level, tag, format, args);
  va_end(args);
}

NIMBIC_API void LogV(const char* file, int line, const char* function, int level, const WCHAR* tag,
                     const WCHAR* format, va_list args) {
  const void* caller = __builtin_extract_return_addr(__builtin_return_address(0));
  HostLog(caller, file, line, function, level, tag, format, args);
}

NIMBIC_API DWORD GetSession() {
  auto* logger = nimbic::log::Logger::Get();
  // Without a logger the answer is 0.
  return logger ? logger->Session() : 0;
}

}  // namespace ZTLog

namespace Util::Misc {

NIMBIC_API void SplitCmdString(const CZTStringW& line, std::vector<CZTStringW>& words) {
  std::vector<std::u16string> parts;
  // The view is built from pointer and length, so the split does not depend on a terminator.
  nimbic::log::SplitCommandLine(std::u16string_view(line.GetString(), static_cast<std::size_t>(line.GetLength())),
                                parts);
  // Appends to words; entries already there stay in front.
  for (const std::u16string& part : parts) words.emplace_back(part.c_str(), static_cast<int>(part.size()));
}

}  // namespace Util::Misc
