// Where the log file lives and how it is rotated at start-up.
#include "log/logger.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace nimbic::log {

std::string LogFileNameFor(std::string_view executablePath) {
  std::string_view name = platform::FileNamePart(executablePath);
  if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  return name.empty() ? std::string("log.tsl") : std::string(name) + ".tsl";
}

std::string DefaultLogFilePath() {
  std::string dir = platform::UserDataDirectory();
  for (const char* level : {"Corvid", "ZTSSO", "SSOLogs"}) {
    dir = platform::JoinPath(dir, level);
    platform::CreateDirectories(dir);
  }
  return platform::JoinPath(dir, LogFileNameFor(platform::ExecutablePath()));
}

bool RotateLogFile(const std::string& path) {
  if (platform::FileSize(path) <= kRotateSize) return false;
  const std::string first = path + ".1", second = path + ".2";
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (platform::RemoveFile(second)) break;
    if (attempt < 2) platform::Sleep(40);
  }
  platform::RenameFile(first, second);
  platform::RenameFile(path, first);
  platform::RemoveFile(path);
  return true;
}

}  // namespace nimbic::log
