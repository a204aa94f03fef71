// The command-output source: a fixed command run without a shell, and the
// conversion of `ip -o link show` text into lines the address scanner reads.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <tuple>

#include "machineid/linux_sources_detail.h"

namespace nimbic::machineid::detail {
namespace {

constexpr std::size_t kMaxOutput = 1 << 20;  // the rest is read and dropped

}  // namespace

bool RunFixedCommand(const std::vector<std::string>& dirs, const std::string& name,
                     const std::vector<std::string>& argv, std::string& out, int timeoutMs) {
  out.clear();
  if (argv.empty() || name.empty() || name.find('/') != std::string::npos) return false;
  std::string path;
  for (const std::string& dir : dirs) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) return false;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Descriptors the process opened without O_CLOEXEC stay out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A fixed environment: the output does not depend on the caller's locale.
  char lang[] = "LC_ALL=C";
  char* env[] = {lang, nullptr};

  // Its own process group, so that a timeout also ends what it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;  // or the wait failed: either way the command is killed
  char piece[1024];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd pfd{fds[0], POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      timedOut = true;
      break;
    }
    if (ready == 0) continue;
    const ssize_t n = read(fds[0], piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < kMaxOutput)
      out.append(piece, std::min<std::size_t>(static_cast<std::size_t>(n), kMaxOutput - out.size()));
  }
  // The child is not reaped yet, so its group id is still its own.
  if (timedOut) kill(-pid, SIGKILL);
  close(fds[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    // SIGCHLD ignored: the system reaped the child and its status is gone.
    if (timedOut || errno != ECHILD) out.clear();
    return !timedOut && errno == ECHILD;
  }
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    out.clear();
    return false;
  }
  return true;
}

// `ip` joins the groups of an address with ':', which the address scanner
// does not take; this keeps only the interfaces' own addresses (the
// "link/ether" fields: no broadcast, loopback or permanent-address fields)
// and writes them as '-'-joined groups, one a line, in the adapter order
// (rank, then name) since ip lists interfaces by index, which changes when
// adapters come and go.
std::string LinkTextToDashedLines(const std::string& ipText, const std::string& sysRoot) {
  std::vector<std::tuple<int, std::string, std::string>> found;
  std::istringstream lines(ipText);
  std::string line;
  while (std::getline(lines, line)) {
    // "2: eth0: <...> ... \    link/ether aa:bb:cc:dd:ee:ff brd ..."
    std::istringstream words(line);
    std::string index, name, word;
    if (!(words >> index >> name) || index.empty() || index.back() != ':') continue;
    if (!name.empty() && name.back() == ':') name.pop_back();
    name = name.substr(0, name.find('@'));  // "veth0@if5"
    while (words >> word) {
      if (word != "link/ether") continue;
      std::string text;
      HardwareAddress address;
      if (words >> text && ParseColonAddress(text, address)) {
        std::replace(text.begin(), text.end(), ':', '-');
        found.emplace_back(InterfaceRank(sysRoot, name, false), name, text);
      }
      break;
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  std::string out;
  for (const auto& f : found) out += std::get<2>(f) + "\n";
  return out;
}

}  // namespace nimbic::machineid::detail
