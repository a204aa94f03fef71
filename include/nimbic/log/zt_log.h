// The process-wide logger: log calls become binary records appended in
// batches to <data home>/Corvid/ZTSSO/SSOLogs/<exe>.tsl and optionally sent to
// a viewer window. Also the data-process-filter lookup and the command-line
// splitter the logger uses for its switches.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/export.h>
#include <nimbic/platform/types.h>

// Filled by the caller and passed to ZTLog_DoZTLogVW. Bytes 0-47 are copied
// verbatim into the record; the fields marked "logger" are set by the logger.
struct ZTLOG_DESCRIPTOR {
  DWORD dwSize;              // logger: record size
  INT nLevel;                // 1 benchmark, 2 error, 3 trace, 4 performance
  INT nLine;                 // source line
  DWORD dwProcessId;         // logger
  DWORD dwThreadId;          // caller's thread
  DWORD dwTickCount;         // tick count at the call
  DWORD dwAttachmentLength;  // bytes at pAttachment
  DWORD dwReserved;          // zero
  LONGLONG llTime;           // seconds since 1970 UTC
  LONGLONG llCounter;        // performance counter, level >= 4 only
  const void* pAttachment;   // may be null
  const WCHAR* pszFile;      // source path
  const WCHAR* pszFunction;  // function name
  const void* pCaller;       // logger: code address of the caller
};
static_assert(offsetof(ZTLOG_DESCRIPTOR, nLevel) == 4);
static_assert(offsetof(ZTLOG_DESCRIPTOR, nLine) == 8);
static_assert(offsetof(ZTLOG_DESCRIPTOR, dwProcessId) == 12);
static_assert(offsetof(ZTLOG_DESCRIPTOR, dwThreadId) == 16);
static_assert(offsetof(ZTLOG_DESCRIPTOR, dwTickCount) == 20);
static_assert(offsetof(ZTLOG_DESCRIPTOR, dwAttachmentLength) == 24);
static_assert(offsetof(ZTLOG_DESCRIPTOR, dwReserved) == 28);
static_assert(offsetof(ZTLOG_DESCRIPTOR, llTime) == 32);
static_assert(offsetof(ZTLOG_DESCRIPTOR, llCounter) == 40);
static_assert(offsetof(ZTLOG_DESCRIPTOR, pAttachment) == 48);
static_assert(sizeof(void*) != 8 || sizeof(ZTLOG_DESCRIPTOR) == 80);

extern "C" {
// Formats the wide printf format (%s takes a wide string) and logs the call
// when the level lies in 0..threshold. Never fails visibly.
NIMBIC_API void ZTLog_DoZTLogVW(ZTLOG_DESCRIPTOR* desc, const WCHAR* tag, const WCHAR* format, va_list args);
}

namespace ZTLog {
// Writes the pending records to the file and frees them.
NIMBIC_API void FlushLog();
// Writes the pending records without freeing them (for process exit).
NIMBIC_API void FlushLogLeakMemory();
// Flushes, then turns writing in batches on (nonzero) or off.
NIMBIC_API void SetWriteFileOpt(int on);
// The random per-process session number stamped into every record.
NIMBIC_API DWORD GetSession();
// Logs one line from the caller's own code, filling the descriptor as the
// library's own calls do (thread, tick count, time, counter for level >= 4).
// file and function are ASCII source names; use the ZTLOG macro.
NIMBIC_API void Log(const char* file, int line, const char* function, int level, const WCHAR* tag,
                    const WCHAR* format, ...);
NIMBIC_API void LogV(const char* file, int line, const char* function, int level, const WCHAR* tag,
                     const WCHAR* format, va_list args);
}  // namespace ZTLog

// Address of the function configured for `section` in
// <exe dir>/DataProcessFillters/config.ini (keys "dll" and "proc"), or null.
NIMBIC_API void* GetDataProcessFillterAddress(const char* section);

namespace Util::Misc {
// Appends the words of a command line to words; double quotes group words.
NIMBIC_API void SplitCmdString(const CZTStringW& line, std::vector<CZTStringW>& words);
}  // namespace Util::Misc

// Logs from the call site: ZTLOG(3, u"MyTag", u"connected to %s:%d", host, port);
#define ZTLOG(level, tag, ...) ::ZTLog::Log(__FILE__, __LINE__, __func__, (level), (tag), __VA_ARGS__)
