// File-system locations and the few file operations the logger and the
// filter lookup need. Paths are UTF-8; every function that opens or tests a
// path also accepts '\\' as a separator and treats it as '/'.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nimbic::platform {

// $HOME, else the password database's home folder; empty if unknown.
// Relative values are ignored, like empty ones.
std::string HomeDirectory();
// Per-user application data: $XDG_DATA_HOME, else ~/.local/share; only an
// absolute $XDG_DATA_HOME counts; empty without a home folder.
std::string UserDataDirectory();
// With false, HomeDirectory() skips the password database (true by default).
void SetPasswordLookupForTesting(bool enabled);
// Temporary files: $TMPDIR, else /tmp.
std::string TempDirectory();
// The running executable (/proc/self/exe) and its directory; empty if unknown.
// A removed or replaced file keeps the path it was started from.
std::string ExecutablePath();
std::string ExecutableDirectory();

// '\\' becomes '/'.
std::string NormalizeSeparators(std::string_view path);
// Text after the last '/' or '\\'.
std::string_view FileNamePart(std::string_view path);
// dir + '/' + name (no doubled separator).
std::string JoinPath(std::string_view dir, std::string_view name);

// Creates path and every missing parent, one level at a time.
bool CreateDirectories(std::string_view path);
bool IsRegularFile(std::string_view path);
// Size in bytes, or -1 when the file cannot be examined.
std::int64_t FileSize(std::string_view path);
// False when the file exists and could not be removed; a missing file is fine.
bool RemoveFile(std::string_view path);
bool RenameFile(std::string_view from, std::string_view to);
// Called after each successful RenameFile; an empty function removes it.
void SetRenameHookForTesting(std::function<void(std::string_view from, std::string_view to)> hook);

// Text before the last '/' or '\\' ("/" for a file in the root, empty
// without a separator).
std::string DirectoryPart(std::string_view path);
// An existing directory (links followed) owned by the effective user that
// neither its group nor others may write.
bool IsPrivateDirectory(std::string_view path);

}  // namespace nimbic::platform
