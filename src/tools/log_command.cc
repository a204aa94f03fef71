// `nimbic log`: prints the records of .tsl files, filtered, as text or JSON;
// --follow keeps reading one file as it grows and across rotation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log/record_reader.h"
#include "tools/commands.h"
#include "tools/log_output.h"

namespace nimbic::tools {
namespace {

constexpr const char kUsage[] =
    "usage: nimbic log [options] FILE...\n"
    "\n"
    "Prints one line per record: local time, level, process:thread, executable,\n"
    "source:line, function, [tag] and message.\n"
    "\n"
    "options:\n"
    "  --level N    only records with level <= N\n"
    "  --tag TAG    only records with this module tag (repeatable: any of them)\n"
    "  --grep TEXT  only records whose message contains TEXT\n"
    "  --json       one JSON object per record instead of text\n"
    "  --follow     keep reading FILE as it grows, reopening it after rotation\n"
    "               (one FILE only; runs until interrupted)\n"
    "  --help       this text\n"
    "\n"
    "Exit status: 0 ok, 1 usage error, 2 a file was unreadable or held a\n"
    "truncated or corrupt record (reported on stderr; the rest of that file is\n"
    "skipped).\n";

constexpr unsigned kFollowPollMs = 200;

struct Options {
  LogFilter filter;
  bool json = false;
  bool follow = false;
  std::vector<std::string> files;
};

// Decodes records from a growing byte buffer and prints them.
class Printer {
 public:
  explicit Printer(const Options& options) : options_(options) {}

  // Prints every complete record at the front of buffer and removes it.
  // A corrupt record is reported and the whole buffer dropped.
  void Consume(const std::string& name, std::string& buffer, std::uint64_t& offset) {
    std::size_t at = 0;
    while (at < buffer.size()) {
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
    if (buffer.empty()) return;
    std::fprintf(stderr, "nimbic log: %s: truncated record at offset %llu (%zu bytes skipped)\n", name.c_str(),
                 static_cast<unsigned long long>(offset), buffer.size());
    bad = true;
    buffer.clear();
  }

  bool bad = false;

 private:
  void Print(const log::LogRecord& record) {
    const std::int64_t ms = clock_.Milliseconds(record);
    if (!options_.filter.Accepts(record)) return;
    const std::string line = options_.json ? FormatJsonLine(record, ms) : FormatTextLine(record, ms);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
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

bool PrintFile(const std::string& path, Printer& printer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "nimbic log: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::string buffer;
  std::uint64_t offset = 0;
  const bool ok = ReadAvailable(fd, buffer);
  ::close(fd);
  if (!ok) {
    std::fprintf(stderr, "nimbic log: %s: read failed: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  printer.Consume(path, buffer, offset);
  printer.Finish(path, buffer, offset);
  return true;
}

// Never returns: reads path as it grows; when the file at path is replaced or
// shrinks, finishes the old one and starts the new one from its beginning.
[[noreturn]] void FollowFile(const std::string& path, Printer& printer) {
  int fd = -1;
  std::string buffer;
  std::uint64_t offset = 0;
  for (;;) {
    if (fd < 0) {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      offset = 0;
    }
    if (fd >= 0) {
      ReadAvailable(fd, buffer);
      printer.Consume(path, buffer, offset);
      std::fflush(stdout);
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
        std::fflush(stdout);
        ::close(fd);
        fd = -1;
        continue;
      }
    }
    std::fflush(stderr);
    ::usleep(kFollowPollMs * 1000);
  }
}

// Returns 0 to go on, else the exit status.
int ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "nimbic log: %s needs %s\n", arg.c_str(), what);
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--follow" || arg == "-f") {
      options.follow = true;
    } else if (arg == "--level") {
      const char* v = value("a number");
      if (!v) return 1;
      char* end = nullptr;
      const long level = std::strtol(v, &end, 10);
      if (!*v || *end) {
        std::fprintf(stderr, "nimbic log: --level: '%s' is not a number\n", v);
        return 1;
      }
      options.filter.maxLevel = static_cast<int>(level);
    } else if (arg == "--tag") {
      const char* v = value("a tag");
      if (!v) return 1;
      options.filter.tags.emplace_back(v);
    } else if (arg == "--grep") {
      const char* v = value("a text");
      if (!v) return 1;
      options.filter.grep = v;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
      std::fprintf(stderr, "nimbic log: unknown option '%s'\n%s", arg.c_str(), kUsage);
      return 1;
    } else {
      if (arg == "--") {
        for (++i; i < argc; ++i) options.files.emplace_back(argv[i]);
        break;
      }
      options.files.push_back(arg);
    }
  }
  if (options.files.empty()) {
    std::fprintf(stderr, "nimbic log: no FILE given\n%s", kUsage);
    return 1;
  }
  if (options.follow && options.files.size() != 1) {
    std::fprintf(stderr, "nimbic log: --follow takes exactly one FILE\n");
    return 1;
  }
  return 0;
}

}  // namespace

int RunLogCommand(int argc, char** argv) {
  Options options;
  if (int status = ParseOptions(argc, argv, options)) return status < 0 ? 0 : status;
  Printer printer(options);
  if (options.follow) FollowFile(options.files.front(), printer);
  bool unreadable = false;
  for (const std::string& file : options.files) unreadable |= !PrintFile(file, printer);
  std::fflush(stdout);
  return unreadable || printer.bad ? 2 : 0;
}

}  // namespace nimbic::tools
