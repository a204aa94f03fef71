// Util::FS::MatchWildcard: '*' and '?' over UTF-16 units, other units
// compared after the platform's per-unit case folding.
#include <string>

#include <nimbic/util/fs.h>

#include "platform/codepage.h"

namespace Util::FS {
namespace {

// Upper case, then lower case: letters with one capital but several small
// forms (final sigma, long s) fold together.
std::u16string Folded(LPCWSTR text) {
  std::u16string out = text ? std::u16string(text) : std::u16string();
  nimbic::platform::UpperInPlace(out.data(), static_cast<int>(out.size()));
  nimbic::platform::LowerInPlace(out.data(), static_cast<int>(out.size()));
  return out;
}

// Greedy match that, on a mismatch, returns to the last '*' and lets it take
// one more unit: at most name length x pattern length steps, never
// exponential.
bool Matches(const std::u16string& name, const std::u16string& pattern) {
  std::size_t n = 0, p = 0;
  std::size_t star = std::u16string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::u16string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace

int MatchWildcard(LPCWSTR name, LPCWSTR pattern) {
  return Matches(Folded(name), Folded(pattern)) ? 1 : 0;
}

}  // namespace Util::FS
