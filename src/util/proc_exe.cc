/*
 * Counts the processes that run a given executable by walking the numeric entries of /proc,
 * resolving each one's exe link to a path and comparing it ignoring case. The result is a
 * snapshot, since processes may start or end during the walk.
 */
#include "util/proc_exe.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

#include <nimbic/base/zt_string.h>

#include "platform/codepage.h"

namespace nimbic::util {
namespace {

// The pid a /proc entry names, or 0 for other entries.
long PidOf(const char* name) {
  char* end = nullptr;
  const long pid = std::strtol(name, &end, 10);
  return (end != name && *end == 0 && pid > 0) ? pid : 0;
}

bool SamePathIgnoringCase(const std::string& a, const CZTStringW& b) {
  return platform::CompareNoCase(CZTStringW(tagUTF8{}, a.c_str()).GetString(), b.GetString()) == 0;
}

}  // namespace

std::string ProcessExePath(long pid) {
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  // readlink cuts a long target silently, so a completely filled buffer counts as failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this mark once the running file is unlinked; dropping it lets such a process still
  // match its original path.
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

int CountProcessesRunning(std::string_view exePath, int stopAt, int limit) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  const CZTStringW wanted(tagUTF8{}, std::string(exePath).c_str());
  int seen = 0;
  int count = 0;
  while (const dirent* entry = readdir(proc)) {
    const long pid = PidOf(entry->d_name);
    if (!pid) continue;
    // The limit bounds the processes examined, not the matches.
    if (seen++ >= limit) break;
    std::string path = ProcessExePath(pid);
    if (path.empty()) path = "Unknown";
    if (SamePathIgnoringCase(path, wanted) && ++count >= stopAt) break;
  }
  closedir(proc);
  return count;
}

}  // namespace nimbic::util
