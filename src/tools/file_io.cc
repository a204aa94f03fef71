#include "tools/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace nimbic::tools {

bool ReadAll(const std::string& path, std::string* out) {
  const int fd = path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out->append(chunk, static_cast<std::size_t>(n));
  }
  const int saved = errno;
  if (fd != 0) ::close(fd);
  errno = saved;
  return ok;
}

bool WriteAll(FILE* f, const void* p, std::size_t n) { return std::fwrite(p, 1, n, f) == n && std::fflush(f) == 0; }

bool WriteOutput(const std::string& path, const void* p, std::size_t n) {
  const bool toStdout = path.empty() || path == "-";
  FILE* out = toStdout ? stdout : std::fopen(path.c_str(), "wb");
  const bool written = out && WriteAll(out, p, n);
  const int saved = errno;
  if (out && !toStdout && std::fclose(out) != 0 && written) return false;
  errno = saved;
  return written;
}

}  // namespace nimbic::tools
