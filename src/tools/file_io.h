// File input and output shared by the tool's subcommands. "-" names stdin
// for reading; an empty name or "-" names stdout for writing. On failure
// errno tells why.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace nimbic::tools {

bool ReadAll(const std::string& path, std::string* out);
bool WriteAll(FILE* f, const void* p, std::size_t n);
// Writes the bytes to path (created or truncated) or stdout.
bool WriteOutput(const std::string& path, const void* p, std::size_t n);
// Flushes and closes stdout, so that a failed last write is seen; nothing
// may write to stdout afterwards.
bool CloseStdout();

// A file ("-": stdin) read piece by piece; closed on destruction.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();
  bool Open(const std::string& path);
  // Up to n bytes; 0 at the end, -1 on a read error.
  ssize_t Read(void* p, std::size_t n);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace nimbic::tools
