/*
 * Derives per-user, temporary and executable paths from the environment, the password database and
 * /proc, and wraps a few file operations. The wrappers that hand a caller's path to the system
 * convert it with NormalizeSeparators first, while FileNamePart and DirectoryPart search for
 * either separator in the text as given. Two settings are shared between threads: the password
 * lookup switch, which is atomic, and the rename hook, which has a mutex.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace nimbic::platform {
namespace {

std::string FromEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Only absolute paths count: a relative one would name a folder under
// whatever the working directory happens to be.
std::string AbsoluteFromEnv(const char* name) {
  std::string value = FromEnv(name);
  return value.starts_with('/') ? value : std::string();
}

std::atomic<bool> g_passwordLookup{true};

std::mutex g_renameHookMutex;
std::function<void(std::string_view, std::string_view)> g_renameHook;

}  // namespace

void SetPasswordLookupForTesting(bool enabled) { g_passwordLookup = enabled; }

std::string HomeDirectory() {
  std::string home = AbsoluteFromEnv("HOME");
  if (!home.empty()) return home;
  if (!g_passwordLookup) return {};
  // pw_dir points into storage that later password lookups may overwrite, so the return copies it
  // into a string. A relative home folder is refused here just as it is for $HOME.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
  return {};
}

std::string UserDataDirectory() {
  std::string dir = AbsoluteFromEnv("XDG_DATA_HOME");
  if (!dir.empty()) return dir;
  const std::string home = HomeDirectory();
  return home.empty() ? std::string() : JoinPath(home, ".local/share");
}

std::string TempDirectory() {
  std::string dir = FromEnv("TMPDIR");
  return dir.empty() ? std::string("/tmp") : dir;
}

namespace {

std::string ReadExecutablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink neither adds a terminator nor tells when it cut the text, so a result that fills the
  // buffer counts as cut. The longest path accepted is 4095 bytes.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  // A program whose file was removed or replaced (an update while it runs)
  // is named with this mark; the name it was started under is wanted.
  constexpr std::string_view kDeleted = " (deleted)";
  struct stat st;
  // A file may really be named with this ending, so it is dropped only when nothing exists under
  // the full name: "/opt/app (deleted)" becomes "/opt/app" once lstat fails. The size test keeps
  // the result from becoming empty.
  if (path.ends_with(kDeleted) && path.size() > kDeleted.size() && lstat(path.c_str(), &st) != 0)
    path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

// The program's file does not change while it runs: read once (every log
// line of the main program names it).
std::string ExecutablePath() {
  // Initialised once even when several threads arrive together. An empty result from a failed read
  // is kept as well and not tried again.
  static const std::string path = ReadExecutablePath();
  return path;
}

std::string ExecutableDirectory() {
  std::string path = ExecutablePath();
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // The root keeps its slash: "/opt/app" gives "/opt", but "/app" gives "/" instead of an empty
  // string.
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string NormalizeSeparators(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string_view FileNamePart(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty dir gets no separator, since that would turn a relative name into one under the root:
  // "" and "a" give "a".
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out.push_back('/');
  out.append(name);
  return out;
}

bool CreateDirectories(std::string_view path) {
  const std::string p = NormalizeSeparators(path);
  if (p.empty()) return false;
  // Starting at 1 skips a leading slash, which would otherwise yield an empty first level. The
  // loop runs to p.size() inclusive so that the last level needs no trailing slash: "/a/b" tries
  // "/a" at 2 and "/a/b" at 4.
  for (std::size_t at = 1; at <= p.size(); ++at) {
    if (at != p.size() && p[at] != '/') continue;
    const std::string level = p.substr(0, at);
    // New levels are open to the owner alone; existing ones keep their mode. EEXIST is also what a
    // plain file in the way gives, so the stat after the loop decides whether the full path is a
    // directory.
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(std::string_view path) {
  struct stat st;
  return stat(NormalizeSeparators(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t FileSize(std::string_view path) {
  struct stat st;
  if (stat(NormalizeSeparators(path).c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool RemoveFile(std::string_view path) {
  return unlink(NormalizeSeparators(path).c_str()) == 0 || errno == ENOENT;
}

bool RenameFile(std::string_view from, std::string_view to) {
  if (std::rename(NormalizeSeparators(from).c_str(), NormalizeSeparators(to).c_str()) != 0) return false;
  // The hook is copied under the lock and called after its release, so a hook may itself rename a
  // file or replace the hook without a deadlock. It receives the paths as the caller wrote them,
  // not normalized.
  std::function<void(std::string_view, std::string_view)> hook;
  {
    std::lock_guard<std::mutex> lock(g_renameHookMutex);
    hook = g_renameHook;
  }
  if (hook) hook(from, to);
  return true;
}

void SetRenameHookForTesting(std::function<void(std::string_view from, std::string_view to)> hook) {
  std::lock_guard<std::mutex> lock(g_renameHookMutex);
  g_renameHook = std::move(hook);
}

std::string DirectoryPart(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return {};
  return cut == 0 ? std::string("/") : std::string(path.substr(0, cut));
}

bool IsPrivateDirectory(std::string_view path) {
  struct stat st;
  if (stat(NormalizeSeparators(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace nimbic::platform
