// Where the log file lives and how it is rotated at start-up.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/logger.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace nimbic::log {
namespace {

// Without a home folder: $TMPDIR (only if absolute) or /tmp, then a folder
// of this user's own; empty when that folder exists but is not private.
std::string FallbackDataDirectory() {
  std::string tmp = platform::TempDirectory();
  if (!tmp.starts_with('/')) tmp = "/tmp";
  const std::string dir = platform::JoinPath(tmp, "nimbic-" + std::to_string(geteuid()));
  ::mkdir(dir.c_str(), 0700);
  return platform::IsPrivateDirectory(dir) ? dir : std::string();
}

}  // namespace

std::string LogFileNameFor(std::string_view executablePath) {
  std::string_view name = platform::FileNamePart(executablePath);
  if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  return name.empty() ? std::string("log.tsl") : std::string(name) + ".tsl";
}

std::string DefaultLogFilePath() {
  std::string dir = platform::UserDataDirectory();
  if (dir.empty()) dir = FallbackDataDirectory();
  if (dir.empty()) return {};
  for (const char* level : {"Corvid", "ZTSSO", "SSOLogs"}) {
    dir = platform::JoinPath(dir, level);
    platform::CreateDirectories(dir);
  }
  return platform::JoinPath(dir, LogFileNameFor(platform::ExecutablePath()));
}

bool RotateLogFile(const std::string& path) {
  // Writers hold flock(LOCK_EX) on the file while they append; rotating under
  // the same lock, and only the file still at the path, means two instances
  // starting together rotate once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat held, current;
  const bool rotate = ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                      held.st_size > kRotateSize && ::lstat(path.c_str(), &current) == 0 &&
                      current.st_dev == held.st_dev && current.st_ino == held.st_ino;
  if (rotate) {
    const std::string first = path + ".1", second = path + ".2";
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (platform::RemoveFile(second)) break;
      if (attempt < 2) platform::Sleep(40);
    }
    platform::RenameFile(first, second);
    // Once renamed, the name may already belong to another instance's new file.
    if (!platform::RenameFile(path, first)) platform::RemoveFile(path);
  }
  ::close(fd);
  return rotate;
}

}  // namespace nimbic::log
