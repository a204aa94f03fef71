// POSIX locales compiled for the tests with localedef, without root: once
// into a folder beside the test program, under a file lock so that test
// processes running side by side share the work and never read a
// half-written locale.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "support/scoped_env.h"

extern char** environ;

namespace nimbic::testing {

inline std::string CompiledLocaleDir() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "test-locales").string();
}

// Runs "localedef -i source -f charmap target" without a shell, its output
// to /dev/null; the exit status, or -1 when it could not run.
inline int RunLocaledef(const std::string& source, const std::string& charmap, const std::string& target) {
  std::string prog = "localedef", inputFlag = "-i", charmapFlag = "-f";
  std::string src = source, map = charmap, out = target;
  char* argv[] = {prog.data(), inputFlag.data(), src.data(), charmapFlag.data(), map.data(), out.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "localedef", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compiles "<source>.<charmap>" into CompiledLocaleDir() unless it is there
// already; true when it is there afterwards. localedef may warn (exit 1)
// about a character set's gaps and still write a usable locale.
inline bool CompileLocale(const std::string& source, const std::string& charmap) {
  namespace fs = std::filesystem;
  const std::string dir = CompiledLocaleDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  const int lock = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return false;
  flock(lock, LOCK_EX);
  const std::string target = dir + "/" + source + "." + charmap;
  const std::string done = target + ".done";
  bool ok = fs::exists(done);
  if (!ok) {
    fs::remove_all(target, ec);
    const int status = RunLocaledef(source, charmap, target);
    ok = (status == 0 || status == 1) && fs::exists(target + "/LC_CTYPE");
    if (ok) std::ofstream(done).put('\n');
  }
  flock(lock, LOCK_UN);
  close(lock);
  return ok;
}

// The compiled locale "<source>.<charmap>" opened for mask, or null when it
// cannot be compiled. LOCPATH points at the folder only while it opens.
inline locale_t OpenCompiledLocale(const std::string& source, const std::string& charmap, int mask) {
  if (!CompileLocale(source, charmap)) return static_cast<locale_t>(nullptr);
  const std::string dir = CompiledLocaleDir();
  ScopedEnv locPath("LOCPATH", dir.c_str());
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler leaks;  // the C library keeps its parsed copy of LOCPATH
#endif
  return newlocale(mask, (source + "." + charmap).c_str(), static_cast<locale_t>(nullptr));
}

}  // namespace nimbic::testing
