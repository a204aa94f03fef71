#include "util/sys_proc_exe.h"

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

// A path with its UTF-16 form, for comparing ignoring case. Bytes that are
// no UTF-8 all become U+FFFD, so such a path is compared byte by byte
// instead (ignoring ASCII case): paths that differ only in those bytes stay
// apart.
struct FoldablePath {
  explicit FoldablePath(std::string_view utf8)
      : bytes(utf8), wide(tagUTF8{}, bytes.c_str(), static_cast<int>(bytes.size())) {
    valid = CZTStringA(tagUTF8{}, wide.GetString(), wide.GetLength()).GetString() == bytes;
  }
  std::string bytes;
  CZTStringW wide;
  bool valid = false;
};

bool SameAsciiIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool SamePathIgnoringCase(const FoldablePath& a, const FoldablePath& b) {
  if (a.bytes == b.bytes) return true;
  if (!a.valid || !b.valid) return SameAsciiIgnoringCase(a.bytes, b.bytes);
  return platform::CompareNoCase(a.wide.GetString(), b.wide.GetString()) == 0;
}

}  // namespace

std::string ProcessExePath(long pid) {
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

int CountProcessesRunning(std::string_view exePath, int stopAt, int limit) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  const FoldablePath wanted(exePath);
  int seen = 0;
  int count = 0;
  while (const dirent* entry = readdir(proc)) {
    const long pid = PidOf(entry->d_name);
    if (!pid) continue;
    if (seen++ >= limit) break;
    std::string path = ProcessExePath(pid);
    if (path.empty()) path = "Unknown";
    if (SamePathIgnoringCase(FoldablePath(path), wanted) && ++count >= stopAt) break;
  }
  closedir(proc);
  return count;
}

}  // namespace nimbic::util
