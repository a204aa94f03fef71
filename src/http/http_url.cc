/*
 * Takes URLs apart and joins redirect locations by offsets into the text, keeping no state between
 * calls. PathStart gives CrackUrl and ResolveLocation the same view of where the host part ends.
 * HasScheme decides whether a location stands alone or is built onto the current URL.
 */
#include "http/http_url.h"

#include <cstddef>

namespace nimbic::http {
namespace {

constexpr size_t kMaxSchemeLength = 15;

// Offset of the first '/' after the host part, or npos; authority is set to
// the offset just past "//" (npos without "//").
size_t PathStart(std::u16string_view url, size_t& authority) {
  const size_t slashes = url.find(u"//");
  if (slashes == std::u16string_view::npos) {
    authority = std::u16string_view::npos;
    return std::u16string_view::npos;
  }
  authority = slashes + 2;
  return url.find(u'/', authority);
}

bool IsSchemeChar(char16_t c, bool first) {
  const bool alpha = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  if (first) return alpha;
  return alpha || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

bool HasScheme(std::u16string_view location) {
  const size_t sep = location.find(u"://");
  if (sep == std::u16string_view::npos || sep == 0 || sep > kMaxSchemeLength) return false;
  for (size_t i = 0; i < sep; ++i) {
    if (!IsSchemeChar(location[i], i == 0)) return false;
  }
  return true;
}

// "/a/b/" -> "/a/"; the root stays.
void DropLastSegment(std::u16string& dir) {
  // The size check keeps size() - 2 from wrapping. The search skips the trailing '/': for "/a/b/"
  // it starts at index 3, finds the '/' at 2 and keeps 3 characters.
  if (dir.size() <= 1) return;
  const size_t prev = dir.find_last_of(u'/', dir.size() - 2);
  dir.resize(prev == std::u16string::npos ? 1 : prev + 1);
}

}  // namespace

bool CrackUrl(std::u16string_view url, CrackedUrl& out) {
  size_t authority = 0;
  const size_t pathStart = PathStart(url, authority);
  if (authority == std::u16string_view::npos) return false;
  const std::u16string_view hostPort =
      url.substr(authority, pathStart == std::u16string_view::npos ? std::u16string_view::npos : pathStart - authority);
  if (hostPort.empty()) return false;

  WORD port = 80;
  std::u16string_view host = hostPort;
  const size_t colon = hostPort.find(u':');
  if (colon != std::u16string_view::npos) {
    host = hostPort.substr(0, colon);
    const std::u16string_view digits = hostPort.substr(colon + 1);
    // Five digits keep value at 99999 or less, so it cannot overflow; 65536 to 99999 are then
    // refused by the range check.
    if (digits.empty() || digits.size() > 5) return false;
    unsigned value = 0;
    for (char16_t c : digits) {
      if (c < u'0' || c > u'9') return false;
      value = value * 10 + static_cast<unsigned>(c - u'0');
    }
    if (value < 1 || value > 65535) return false;
    port = static_cast<WORD>(value);
  }
  if (host.empty()) return false;

  // Written only after the checks have passed, so a failed call leaves out unchanged.
  out.host.assign(host);
  out.port = port;
  if (pathStart == std::u16string_view::npos) {
    out.path = u"/";
  } else {
    out.path.assign(url.substr(pathStart));
  }
  return true;
}

std::u16string ResolveLocation(std::u16string_view current, std::u16string_view location) {
  if (HasScheme(location)) return std::u16string(location);

  size_t authority = 0;
  const size_t pathStart = PathStart(current, authority);
  const std::u16string_view origin =
      pathStart == std::u16string_view::npos ? current : current.substr(0, pathStart);
  std::u16string result(origin);
  if (!location.empty() && location.front() == u'/') {
    result.append(location);
    return result;
  }

  std::u16string dir = pathStart == std::u16string_view::npos ? std::u16string(u"/")
                                                               : std::u16string(current.substr(pathStart));
  // The query goes first, as it may hold a '/' that rfind would take for a path separator:
  // "/a/b?q=/x" becomes "/a/b" and then "/a/".
  const size_t query = dir.find_first_of(u"?#");
  if (query != std::u16string::npos) dir.resize(query);
  dir.resize(dir.rfind(u'/') + 1);  // the path starts with '/'

  std::u16string_view rest = location;
  // Only leading dot segments are resolved: "../c" against "/a/" gives "/c", while "x/../y" is
  // appended as written.
  for (;;) {
    if (rest.substr(0, 2) == u"./") {
      rest.remove_prefix(2);
    } else if (rest.substr(0, 3) == u"../") {
      rest.remove_prefix(3);
      DropLastSegment(dir);
    } else {
      break;
    }
  }
  result.append(dir);
  result.append(rest);
  return result;
}

bool IsHttpUrl(std::u16string_view url) {
  constexpr std::u16string_view kPrefix = u"http://";
  if (url.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char16_t c = url[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace nimbic::http
