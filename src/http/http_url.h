// URL handling of the HTTP client: splitting a URL into host, port and
// request target, and resolving a redirect's Location against the current
// URL. Text only; nothing is looked up.
#pragma once

#include <string>
#include <string_view>

#include <nimbic/platform/types.h>

namespace nimbic::http {

struct CrackedUrl {
  std::u16string host;
  WORD port = 80;
  std::u16string path;  // from the first '/' after the host, query included; "/" when empty
};

// The text after the first "//" up to the next '/' is host[:port] (decimal,
// default 80). False without "//", for an empty host part, an empty host or
// a port that is not a number in 1..65535.
bool CrackUrl(std::u16string_view url, CrackedUrl& out);

// Location resolved against current: absolute when it starts with a scheme
// (a letter, then letters, digits, '+', '-', '.') of up to 15 characters and
// "://"; "/..." replaces the path; otherwise it replaces the last path
// segment and the query, each leading "./" dropped and each leading "../"
// removing one more segment (never above the root).
std::u16string ResolveLocation(std::u16string_view current, std::u16string_view location);

// True when url starts with "http://" (any case).
bool IsHttpUrl(std::u16string_view url);

}  // namespace nimbic::http
