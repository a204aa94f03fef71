// Descriptors of this process, to show that a test leaves none open. The
// fixture warms up what the library keeps for the life of the thread (the
// message loop, the socket endpoint, the log) before it takes its snapshot.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace nimbic::testing {

inline std::set<int> OpenFds() {
  std::set<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::stoi(e->d_name);
      if (fd != own) fds.insert(fd);
    }
    closedir(d);
  }
  return fds;
}

inline std::string FdTarget(int fd) {
  char buffer[512];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("?");
}

// Fails the test when descriptors opened during it are still open at the end.
class FdLeakCheck {
 public:
  FdLeakCheck() : before_(OpenFds()) {}
  ~FdLeakCheck() {
    for (int fd : OpenFds())
      if (!before_.count(fd)) ADD_FAILURE() << "descriptor " << fd << " left open: " << FdTarget(fd);
  }

 private:
  std::set<int> before_;
};

}  // namespace nimbic::testing
