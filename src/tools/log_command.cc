// `nimbic log`: prints the records of .tsl files, filtered, as text or JSON;
// --follow keeps reading one file as it grows and across rotation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log/record_reader.h"
#include "tools/commands.h"
#include "tools/file_io.h"
#include "tools/log_output.h"
#include "tools/options.h"

namespace nimbic::tools {
namespace {

constexpr const char kUsage[] =
    "usage: nimbic log [options] FILE...\n"
    "\n"
    "Prints one line per record: local time, level, process:thread, executable,\n"
    "source:line, function, [tag] and message. FILE '-' is stdin.\n"
    "\n"
    "options:\n"
    "  --level N    only records with level <= N (0 to 2147483647)\n"
    "  --tag TAG    only records with this module tag (repeatable: any of them)\n"
    "  --grep TEXT  only records whose message contains TEXT\n"
    "  --json       one JSON object per record instead of text\n"
    "  --follow     keep reading FILE as it grows, reopening it after rotation\n"
    "               (one FILE only; runs until interrupted). A FILE that does\n"
    "               not exist yet is waited for, as said on stderr; '-' is read\n"
    "               until its end.\n"
    "  --help       this text\n"
    "\n"
    "--opt=value works as --opt value; \"--\" ends the options.\n"
    "Exit status: 0 ok, 1 usage error, 2 a file was unreadable or held a\n"
    "truncated or corrupt record (the rest of that file is skipped), or the\n"
    "output could not be written (reported on stderr).\n";

constexpr unsigned kFollowPollMs = 200;

struct Options {
  LogFilter filter;
  bool json = false;
  bool follow = false;
  std::vector<std::string> files;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "nimbic log: %s (see nimbic log --help)\n", problem.c_str());
  return 1;
}

int WriteFailed(int error) {
  std::fprintf(stderr, "nimbic log: standard output: %s\n", std::strerror(error));
  return 2;
}

// Decodes records from a growing byte buffer and prints them.
class Printer {
 public:
  explicit Printer(const Options& options) : options_(options) {}

  // Prints every complete record at the front of buffer and removes it.
  // A corrupt record is reported and the whole buffer dropped. Stops at a
  // failed write (see write_error).
  void Consume(const std::string& name, std::string& buffer, std::uint64_t& offset) {
    std::size_t at = 0;
    while (at < buffer.size() && !write_error) {
      log::LogRecord record;
      const auto* data = reinterpret_cast<const std::uint8_t*>(buffer.data()) + at;
      log::ParseResult parsed = log::ParseRecord(data, buffer.size() - at, record);
      if (parsed.status == log::ParseStatus::kNeedMore) break;
      if (parsed.status == log::ParseStatus::kCorrupt) {
        std::fprintf(stderr, "nimbic log: %s: corrupt record at offset %llu: %s; skipping %zu bytes\n",
                     name.c_str(), static_cast<unsigned long long>(offset + at), parsed.error,
                     buffer.size() - at);
        bad = true;
        offset += buffer.size();
        buffer.clear();
        return;
      }
      Print(record);
      at += parsed.used;
    }
    buffer.erase(0, at);
    offset += at;
  }

  // The input ended: anything left is a truncated record.
  void Finish(const std::string& name, std::string& buffer, std::uint64_t offset) {
    if (buffer.empty() || write_error) return;
    std::fprintf(stderr, "nimbic log: %s: truncated record at offset %llu (%zu bytes skipped)\n", name.c_str(),
                 static_cast<unsigned long long>(offset), buffer.size());
    bad = true;
    buffer.clear();
  }

  // Pushes out what was printed; false (write_error set) when that failed.
  bool Flush() {
    if (!write_error && std::fflush(stdout) != 0) write_error = errno;
    return !write_error;
  }

  bool bad = false;
  int write_error = 0;  // errno of the first failed write to stdout

 private:
  void Print(const log::LogRecord& record) {
    const std::int64_t ms = clock_.Milliseconds(record);
    if (!options_.filter.Accepts(record)) return;
    std::string line = options_.json ? FormatJsonLine(record, ms) : FormatTextLine(record, ms);
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) write_error = errno;
  }

  const Options& options_;
  WallClockEstimator clock_;
};

// Appends what can be read from fd now. False on a read error.
bool ReadAvailable(int fd, std::string& buffer) {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Prints the records of path ("-": stdin) piece by piece as they are read;
// stdin's are flushed as they come. False when it could not be read.
bool PrintFile(const std::string& path, Printer& printer) {
  const std::string name = path == "-" ? "standard input" : path;
  InputFile in;
  if (!in.Open(path)) {
    std::fprintf(stderr, "nimbic log: %s: %s\n", name.c_str(), std::strerror(errno));
    return false;
  }
  std::string buffer;
  std::uint64_t offset = 0;
  char chunk[65536];
  for (;;) {
    const ssize_t n = in.Read(chunk, sizeof chunk);
    if (n < 0) {
      std::fprintf(stderr, "nimbic log: %s: read failed: %s\n", name.c_str(), std::strerror(errno));
      return false;
    }
    if (n == 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    printer.Consume(name, buffer, offset);
    if (printer.write_error || (path == "-" && !printer.Flush())) return true;
  }
  printer.Finish(name, buffer, offset);
  return true;
}

// Reads path as it grows; when the file at path is replaced or shrinks,
// finishes the old one and starts the new one from its beginning. Returns
// only when the file cannot be read or the output written, with the exit
// status.
int FollowFile(const std::string& path, Printer& printer) {
  int fd = -1;
  std::string buffer;
  std::uint64_t offset = 0;
  bool seen = false;  // opened once, or said that it is awaited
  for (;;) {
    if (fd < 0) {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      offset = 0;
      if (fd < 0 && errno != ENOENT) {
        std::fprintf(stderr, "nimbic log: %s: %s\n", path.c_str(), std::strerror(errno));
        return 2;
      }
      if (fd < 0 && !seen) std::fprintf(stderr, "nimbic log: %s does not exist yet; waiting for it\n", path.c_str());
      seen = true;
    }
    if (fd >= 0) {
      if (!ReadAvailable(fd, buffer)) {
        std::fprintf(stderr, "nimbic log: %s: read failed: %s\n", path.c_str(), std::strerror(errno));
        ::close(fd);
        return 2;
      }
      printer.Consume(path, buffer, offset);
      if (!printer.Flush()) {
        ::close(fd);
        return WriteFailed(printer.write_error);
      }
      struct stat opened {}, named {};
      const bool present = ::stat(path.c_str(), &named) == 0;
      ::fstat(fd, &opened);
      const bool replaced = present && (named.st_ino != opened.st_ino || named.st_dev != opened.st_dev);
      const bool shrunk = present && !replaced && static_cast<std::uint64_t>(named.st_size) < offset + buffer.size();
      if (replaced || shrunk) {
        if (replaced) {
          ReadAvailable(fd, buffer);
          printer.Consume(path, buffer, offset);
        }
        printer.Finish(path, buffer, offset);
        ::close(fd);
        fd = -1;
        if (!printer.Flush()) return WriteFailed(printer.write_error);
        continue;
      }
    }
    std::fflush(stderr);
    ::usleep(kFollowPollMs * 1000);
  }
}

// Returns 0 to go on, -1 after printing the help, else the exit status.
int ParseOptions(int argc, char** argv, Options& options) {
  OptionReader in(argc, argv);
  if (in.WantsHelp()) {
    std::fputs(kUsage, stdout);
    return -1;
  }
  while (in.Next()) {
    const std::string name(in.Name());
    if (name == "--json") {
      options.json = true;
      continue;
    }
    if (name == "--follow" || name == "-f") {
      options.follow = true;
      continue;
    }
    if (name != "--level" && name != "--tag" && name != "--grep") return Usage("unknown option '" + name + "'");
    std::string value;
    if (!in.Value(value)) return Usage(in.Problem());
    if (name == "--level") {
      unsigned long long level = 0;
      if (!ParseNumber(value, 0, 0x7FFFFFFF, level))
        return Usage("--level takes a number from 0 to 2147483647, not '" + value + "'");
      options.filter.maxLevel = static_cast<int>(level);
    } else if (name == "--tag") {
      options.filter.tags.push_back(value);
    } else {
      options.filter.grep = value;
    }
  }
  if (!in.Problem().empty()) return Usage(in.Problem());
  options.files = in.Operands();
  if (options.files.empty()) return Usage("no FILE given (use - for stdin)");
  if (options.follow && options.files.size() != 1) return Usage("--follow takes exactly one FILE");
  return 0;
}

}  // namespace

int RunLogCommand(int argc, char** argv) {
  Options options;
  if (int status = ParseOptions(argc, argv, options)) return status < 0 ? 0 : status;
  Printer printer(options);
  if (options.follow && options.files.front() != "-") return FollowFile(options.files.front(), printer);
  bool unreadable = false;
  for (const std::string& file : options.files) {
    unreadable |= !PrintFile(file, printer);
    if (printer.write_error) return WriteFailed(printer.write_error);
  }
  if (!printer.Flush() || !CloseStdout()) return WriteFailed(printer.write_error ? printer.write_error : errno);
  return unreadable || printer.bad ? 2 : 0;
}

}  // namespace nimbic::tools
