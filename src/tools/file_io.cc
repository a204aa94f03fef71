/*
 * Wraps descriptor reads and stdio writes for files and standard streams. ReadAll drains an
 * InputFile in chunks; WriteOutput picks stdout or a freshly created file and passes the bytes to
 * WriteAll, which flushes too.
 */
#include "tools/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace nimbic::tools {

bool ReadAll(const std::string& path, std::string* out) {
  InputFile in;
  if (!in.Open(path)) return false;
  char chunk[65536];
  for (;;) {
    const ssize_t n = in.Read(chunk, sizeof chunk);
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(chunk, static_cast<std::size_t>(n));
  }
}

bool WriteAll(FILE* f, const void* p, std::size_t n) { return std::fwrite(p, 1, n, f) == n && std::fflush(f) == 0; }

bool WriteOutput(const std::string& path, const void* p, std::size_t n) {
  const bool toStdout = path.empty() || path == "-";
  FILE* out = toStdout ? stdout : std::fopen(path.c_str(), "wb");
  const bool written = out && WriteAll(out, p, n);
  const int saved = errno;
  // A failed close counts when the write had succeeded; after a failed write, errno goes back to
  // that first error.
  if (out && !toStdout && std::fclose(out) != 0 && written) return false;
  errno = saved;
  return written;
}

bool CloseStdout() {
  // The stream's error flag is read before fclose ends the stream. An earlier write's errno may be
  // gone by now, hence EIO.
  const bool hadError = std::ferror(stdout) != 0;
  if (std::fclose(stdout) != 0) return false;
  if (hadError) errno = EIO;
  return !hadError;
}

InputFile::~InputFile() {
  if (!owned_) return;
  const int saved = errno;
  ::close(fd_);
  errno = saved;
}

bool InputFile::Open(const std::string& path) {
  if (path == "-") {
    fd_ = 0;
    return true;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  owned_ = fd_ >= 0;
  return owned_;
}

ssize_t InputFile::Read(void* p, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, p, n);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

}  // namespace nimbic::tools
