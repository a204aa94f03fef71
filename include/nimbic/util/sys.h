// System utilities: well-known directories, the server-regulated clock,
// user-number validation, process queries and a few process-wide helpers.
// Directory results use the native '/' and end with it; the parent-directory
// functions accept '\\' as a separator as well. Failures give a neutral value
// (empty string, 0, false) and are never logged. No function locks: the
// clock and the random state belong to the caller's main thread.
#pragma once

#include <nimbic/base/zt_bstr.h>
#include <nimbic/base/zt_string.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/export.h>
#include <nimbic/platform/types.h>

namespace Util::FS {
// Trailing separators are stripped, then everything up to and including the
// last separator ('\\' or '/'; empty when there is none): "C:\\a\\b\\" and
// "C:\\a\\b.dll" both give "C:\\a\\", "/a/b/" gives "/a/".
NIMBIC_API CZTStringW GetParentDir(const CZTStringW& path);
}  // namespace Util::FS

namespace Util::File {
// Same as Util::FS::GetParentDir.
NIMBIC_API CZTStringW GetParentDir(const CZTStringW& path);
}  // namespace Util::File

namespace Util::Dir {
// The directory of the library's own file.
NIMBIC_API CZTStringW GetBinDir();
// The parent of GetBinDir().
NIMBIC_API CZTStringW GetRootDir();
// <application data>/Corvid/ZTSSO/, created if missing (GetRootDir() when
// the application-data folder cannot be had).
NIMBIC_API CZTStringW GetSSOWritableDir();
// GetSSOWritableDir() + "SSOTemp/", created if missing.
NIMBIC_API CZTStringW GetSSOTempDir();
}  // namespace Util::Dir

namespace Util::Time {
// Stores the server time and the tick-second (tickMs / 1000) it was valid
// at; with login nonzero that tick-second also becomes the login moment.
NIMBIC_API void SetServerTime(DWORD serverSeconds, int login, DWORD tickMs);
// The stored server time, 0 if none.
NIMBIC_API ULONGLONG GetLoginServerTime();
// Server time advanced by the tick-seconds since it was stored, true; the
// local seconds since 1970 and false while no server time is stored.
NIMBIC_API bool GetRegulatedTime(ULONGLONG* seconds);
NIMBIC_API bool GetRegulatedTime(DWORD* seconds);
// Tick-seconds since the login moment, true; 0 and false before a login.
// Both clocks stay right across one wrap of the 32-bit tick count.
NIMBIC_API bool GetTimeSinceLoginAsSeconds(DWORD* seconds);
}  // namespace Util::Time

namespace Util::Extend {
// After trimming white space: 2 for a length outside 5..10, 1 for a
// non-digit, 3 for a value of 0, 0 when valid.
NIMBIC_API int CheckUinValid(const CZTStringW& uin);
}  // namespace Util::Extend

namespace Util::Sys {
// The directory of the process's executable.
NIMBIC_API CZTStringW GetExeDir();
// 0..32767 from the process-wide generator (state * 214013 + 2531011),
// seeded on first use from the time, the process id and the tick count.
NIMBIC_API int Random();
// 1 when another process runs the same executable; computed once.
NIMBIC_API int IsAnotherSameProcessRunning();
// The path of a special folder by its shell folder number (desktop,
// documents, music, pictures, videos, application data, local application
// data, templates, profile, internet cache...), created if missing, without
// a trailing '/'; flag bits (0xFF00) are ignored. 0 (path emptied) for a
// number without a counterpart here or a folder that cannot be made.
NIMBIC_API int GetSpecialFolderPath(int folder, CZTBSTR& path);
// The code page of the calling thread's locale (65001 for UTF-8 and for the
// C locale's ASCII, 936 for GBK, ...).
NIMBIC_API UINT GetCurThreadCodePage();
// Resident and virtual size of this process in KiB, each at most
// 0xFFFFFFFF. 0 (both set to 0) when unknown, else 1.
NIMBIC_API int GetMemoryUsage(DWORD* physicalKiB, DWORD* virtualKiB);
// Returns free heap memory to the system.
NIMBIC_API void MinimzeMemory();
// The caller's frames after the first `skip`, up to frame number `depth`
// (skip 0, depth 1: the caller alone), each as "%p[+%05x] %s" (module base,
// offset in the module, the module's full path) followed by separator.
NIMBIC_API CZTStringW GetCurrentCallStack(const CZTStringW& separator, int skip, int depth);
}  // namespace Util::Sys

namespace Util::SystemHelp {
// The executable's base name of process pid; empty when it cannot be read.
NIMBIC_API CZTStringW GetProcessName(DWORD pid);
}  // namespace Util::SystemHelp

namespace Util::Misc {
// 1 when data holds a Byte field "CSSubSendData" equal to 1, else 0.
NIMBIC_API int IsCSSubSendData(IZTData* data);
}  // namespace Util::Misc
