// File-name functions for the HTTP client and outside callers. Paths use '\\'
// as separator; '/' counts as one too. The path text functions (CombinePath,
// GetFileName, GetFilePrefix, GetFileSuffix) touch no file.
#pragma once

#include <nimbic/base/zt_string.h>
#include <nimbic/export.h>
#include <nimbic/platform/types.h>

namespace FS {
// 1 when path is not empty and names an existing file that is not a directory
// (following symbolic links; devices, pipes and sockets count as files).
NIMBIC_API int IsWindowsFileExist(LPCWSTR path);
// Kept for callers of the old interface: these do nothing.
NIMBIC_API int CreateWindowsDirectory(LPCWSTR path);   // 1
NIMBIC_API int DeleteWindowsDirectory(LPCWSTR path);   // 1
NIMBIC_API int CopyWindowsFile(LPCWSTR source, LPCWSTR destination, int flag);  // 0
NIMBIC_API int DeleteWindowsFile(LPCWSTR path);        // 0
}  // namespace FS

namespace Util::FS {
// b when a is empty; a + b when a ends with '\\' or '/'; else a + '\\' + b.
NIMBIC_API CZTStringW CombinePath(const CZTStringW& a, const CZTStringW& b);
// The text after the last separator (the whole path when there is none).
NIMBIC_API CZTStringW GetFileName(const CZTStringW& path);
// The name after the last separator up to its last '.'; empty when the name
// has no '.'.
NIMBIC_API CZTStringW GetFilePrefix(const CZTStringW& path);
// The text after the last '.' of the name after the last separator; empty
// when that name has no '.' (so also for a path ending with a separator).
NIMBIC_API CZTStringW GetFileSuffix(const CZTStringW& path);
// A path in the temporary directory naming no existing file: a 23-character
// random name plus "." + suffix (".tmp" for an empty suffix). The directory
// part uses the native '/' ("/tmp/" + name), so the path opens as it is.
// Empty when no random name can be made.
NIMBIC_API CZTStringW GetTempFileNameW(const CZTStringW& suffix);
// 1 when pattern matches all of name: '*' any run, '?' one UTF-16 unit, any
// other unit itself ignoring case. Null counts as empty text.
NIMBIC_API int MatchWildcard(LPCWSTR name, LPCWSTR pattern);
}  // namespace Util::FS
