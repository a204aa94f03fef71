// Fuzzes the INI value lookup. Input: a size byte, then lines holding the
// section, the key, the fallback and a value, then the file's text. The value
// found is the fallback or a piece of one line of the text, cut to the size;
// case, comments, blank lines and keys outside any section ahead of the
// text change nothing, and neither does a later section; a section written
// in front with the key wins. The file reader agrees with the text reader.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log/ini_reader.h"

namespace {

using nimbic::log::FindIniValue;
using nimbic::log::ReadIniValue;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string_view Trim(std::string_view s) {
  const char* space = " \t\r\n\v\f";
  const std::size_t begin = s.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(space) - begin + 1);
}

std::string SwapCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string Cut(std::string_view s, std::size_t size) {
  return size == 0 ? std::string() : std::string(s.substr(0, size - 1));
}

std::string_view NextLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// The text as a file, read back through its /proc path.
std::string ReadThroughFile(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view fallback, std::size_t size) {
  static const int fd = memfd_create("ini", 0);
  Check(fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
  return ReadIniValue("/proc/self/fd/" + std::to_string(fd), section, key, fallback, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const std::size_t limit = data[0] == 0xFF ? 1 << 16 : data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view section = NextLine(rest), key = NextLine(rest), fallback = NextLine(rest),
                         value = NextLine(rest), text = rest;

  const std::string found = FindIniValue(text, section, key, fallback, limit);
  Check(limit == 0 ? found.empty() : found.size() < limit);
  if (found != Cut(fallback, limit)) {
    Check(found.find('\n') == std::string::npos);
    Check(text.find(found) != std::string_view::npos);
  }

  Check(FindIniValue(text, SwapCase(section), SwapCase(key), fallback, limit) == found);
  const std::string_view k = Trim(key);
  if (!k.starts_with('[')) {
    const std::string noise = "\n; " + std::string(key) + "=comment\n \t\r\n" + std::string(key) + "=outside\n";
    Check(FindIniValue(noise + std::string(text), section, key, fallback, limit) == found);
  }
  const std::string later = std::string(text) + "\n[" + std::string(Trim(section)) + "x]\n" + std::string(key) + "=later\n";
  Check(FindIniValue(later, section, key, fallback, limit) == found);

  // A first section [section] with key=value decides, whatever follows.
  const std::string_view s = Trim(section);
  if (s.find(']') == std::string_view::npos && !k.starts_with(';') && !k.starts_with('[') &&
      key.find('=') == std::string_view::npos) {
    std::string_view expected = Trim(value);
    if (expected.size() >= 2 && (expected.front() == '"' || expected.front() == '\'') &&
        expected.back() == expected.front())
      expected = expected.substr(1, expected.size() - 2);
    const std::string ahead = "[" + std::string(section) + "]\n" + std::string(key) + "=" + std::string(value) +
                              "\n" + std::string(text);
    Check(FindIniValue(ahead, section, key, fallback, limit) == Cut(expected, limit));
  }

  Check(ReadThroughFile(text, section, key, fallback, limit) == found);
  return 0;
}
