#include "log/cmd_split.h"

namespace nimbic::log {
namespace {

bool IsSeparator(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsWhiteSpace(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

void SplitCommandLine(std::u16string_view line, std::vector<std::u16string>& words) {
  const std::size_t n = line.size();
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < n) {
    const char16_t c = line[i];
    if (IsSeparator(c)) {
      if (i > start) words.emplace_back(line.substr(start, i - start));
      while (i < n && IsSeparator(line[i])) ++i;
      start = i;
      continue;
    }
    if (c == u'"') {
      // An opening quote: at the start of the line or right after a space.
      if (i == 0 || line[i - 1] == u' ') {
        const std::size_t close = line.find(u'"', i + 1);
        start = i + 1;
        if (close == std::u16string_view::npos) {
          i = n;  // unterminated: the rest is the last word
          break;
        }
        words.emplace_back(line.substr(start, close - start));
        i = start = close + 1;
        continue;
      }
      // A doubled quote inside a word: skipped, and the word restarts after it.
      if (i + 1 < n && line[i + 1] == u'"') {
        i += 2;
        start = i;
        continue;
      }
    }
    ++i;
  }
  std::size_t end = n;
  while (end > start && IsWhiteSpace(line[end - 1])) --end;
  if (end > start) words.emplace_back(line.substr(start, end - start));
}

}  // namespace nimbic::log
