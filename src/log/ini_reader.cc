/*
 * Looks up one value in INI text with a single forward pass over its lines. ReadIniValue loads the
 * whole file into memory and hands it to FindIniValue, which parses views into that text and
 * copies only the result. A found value and the fallback both leave through Limit, so the same
 * length cut applies to either.
 */
#include "log/ini_reader.h"

#include <fstream>
#include <iterator>

#include "platform/paths.h"

namespace nimbic::log {
namespace {

std::string_view Trim(std::string_view s) {
  const char* space = " \t\r\n\v\f";
  std::size_t begin = s.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(space) - begin + 1);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The size counts a terminating zero, as a C buffer would: with size 5, "abcdef" becomes "abcd".
// Zero is handled first because size - 1 would wrap round and let the whole value through.
std::string Limit(std::string_view value, std::size_t size) {
  if (size == 0) return {};
  return std::string(value.substr(0, size - 1));
}

}  // namespace

std::string FindIniValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view fallback, std::size_t size) {
  const std::string_view wantedSection = Trim(section), wantedKey = Trim(key);
  bool inSection = false, seenSection = false;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (seenSection) break;  // only the first matching section counts
      std::size_t close = line.find(']');
      // A header without a closing bracket uses the rest of the line as its name.
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      inSection = EqualNoCase(name, wantedSection);
      seenSection = inSection;
      continue;
    }
    if (!inSection) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || !EqualNoCase(Trim(line.substr(0, eq)), wantedKey)) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    // The length test keeps a lone quote from counting as its own pair. Trimming came earlier, so
    // blanks inside the quotes survive.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return Limit(value, size);
  }
  return Limit(fallback, size);
}

std::string ReadIniValue(std::string_view path, std::string_view section, std::string_view key,
                         std::string_view fallback, std::size_t size) {
  std::ifstream in(platform::NormalizeSeparators(path), std::ios::binary);
  if (!in) return Limit(fallback, size);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return FindIniValue(text, section, key, fallback, size);
}

}  // namespace nimbic::log
