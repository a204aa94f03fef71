// URL pieces, domain and path matching and cookie dates for the cookie store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/cookie_store_internal.h"
#include "platform/codepage.h"

namespace nimbic::http::cookie {

namespace {

// Splits URLs into scheme, host and path, decides whether a request's host and path fall under a
// cookie's, and turns cookie dates into seconds since 1970. ParseUrl lower-cases scheme and host
// while the matchers compare bytes exactly, so domains must come in lower case too. Nothing here
// keeps state between calls, and input that does not parse is reported through the return value.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Delimiters of a cookie date: %x09 / %x20-2F / %x3B-40 / %x5B-60 / %x7B-7E.
bool IsDateDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// 1*2DIGIT at the start of text; the digits read go to out.
bool LeadingDigits(std::string_view text, size_t min, size_t max, int& value, size_t& used) {
  used = 0;
  value = 0;
  while (used < text.size() && used < max && IsDigit(text[used])) value = value * 10 + (text[used++] - '0');
  // A run longer than max is cut, not refused: "123" with max 2 gives 12 and used 2. Callers
  // therefore look at the next character themselves.
  return used >= min;
}

// hms-time: 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT, then anything but a digit.
bool ParseTime(std::string_view token, int& h, int& m, int& s) {
  size_t used = 0;
  int* parts[3] = {&h, &m, &s};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    // A token that fails halfway may already have changed h and m; the caller uses them only after
    // a later token has parsed whole and overwritten all three.
    if (!LeadingDigits(token.substr(at), 1, 2, *parts[i], used)) return false;
    at += used;
    if (i < 2) {
      if (at >= token.size() || token[at] != ':') return false;
      ++at;
    }
  }
  // "12:30:45Z" passes, "12:30:456" does not.
  return at == token.size() || !IsDigit(token[at]);
}

int MonthOf(std::string_view token) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return 0;
  // Three letters decide, so "Nov" and "November" both give 11.
  const std::string prefix = AsciiLower(token.substr(0, 3));
  for (int i = 0; i < 12; ++i)
    if (prefix == kMonths[i]) return i + 1;
  return 0;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, as it indexes the table.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 is the number of days before it: 0 for March, 31
  // for April, 61 for May.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days. For 1970-01-01, era 4 and doe 135080 add up to 719468, so the
  // result is 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUtf8(std::u16string_view text) {
  // The first call has no output buffer and only asks for the length.
  const int n = platform::Utf16ToUtf8(text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::string out(static_cast<size_t>(n), '\0');
  platform::Utf16ToUtf8(text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool HasControl(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F) return false;
    if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

std::optional<UrlParts> ParseUrl(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = AsciiLower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  // The last '@' ends the user part, so "u@v@host" leaves "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay in the host; IsIpAddress knows an IPv6 literal by them.
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  // A host becomes a cookie's domain, and ParseLine refuses these characters there, which would
  // fail the whole file on the next load.
  if (host.empty() || HasControl(host) || host.find_first_of(" ;") != std::string_view::npos) return std::nullopt;
  parts.host = AsciiLower(host);
  if (!tail.empty() && tail.front() == '/') parts.path = std::string(tail.substr(0, tail.find_first_of("?#")));
  return parts;
}

bool IsIpAddress(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[' || host.find(':') != std::string_view::npos) return true;
  int parts = 0;
  size_t at = 0;
  while (true) {
    int value = 0;
    size_t used = 0;
    if (!LeadingDigits(host.substr(at), 1, 3, value, used) || value > 255) return false;
    at += used;
    ++parts;
    if (at == host.size()) return parts == 4;
    // After a fourth part nothing may follow, so "1.2.3.4.5" is a name and not an address.
    if (host[at] != '.' || parts == 4) return false;
    ++at;
  }
}

bool DomainMatches(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.' &&
         !IsIpAddress(host);
}

bool PathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath.empty()) requestPath = "/";
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  // "/foo" covers "/foo/bar" but not "/foobar". The index is in range because requestPath starts
  // with cookiePath and differs from it, so it is longer.
  return (!cookiePath.empty() && cookiePath.back() == '/') || requestPath[cookiePath.size()] == '/';
}

std::string DefaultPath(std::string_view urlPath) {
  if (urlPath.empty() || urlPath.front() != '/') return "/";
  const size_t last = urlPath.rfind('/');
  // "/a" gives "/", while "/a/b" and "/a/" give "/a".
  if (last == 0) return "/";
  return std::string(urlPath.substr(0, last));
}

std::optional<std::int64_t> ParseCookieDate(std::string_view text) {
  bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsDateDelimiter(static_cast<unsigned char>(text[at]))) ++at;
    size_t end = at;
    while (end < text.size() && !IsDateDelimiter(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view token = text.substr(at, end - at);
    at = end;
    if (token.empty()) continue;
    int value = 0;
    size_t used = 0;
    // Each token fills the first field still open that it fits. Time must be tried before day, as
    // "10:20:30" would also pass as day 10, and day before year, so "06-Nov-94" reads as day 6,
    // year 94.
    if (!haveTime && ParseTime(token, hour, minute, second)) {
      haveTime = true;
    } else if (!haveDay && LeadingDigits(token, 1, 2, value, used) &&
               (used == token.size() || !IsDigit(token[used]))) {
      haveDay = true;
      day = value;
    } else if (!haveMonth && MonthOf(token) != 0) {
      haveMonth = true;
      month = MonthOf(token);
    } else if (!haveYear && LeadingDigits(token, 2, 4, value, used) &&
               (used == token.size() || !IsDigit(token[used]))) {
      haveYear = true;
      year = value;
    }
  }
  if (!haveTime || !haveDay || !haveMonth || !haveYear) return std::nullopt;
  // 94 becomes 1994 and 37 becomes 2037.
  if (year >= 70 && year <= 99) year += 1900;
  else if (year >= 0 && year <= 69) year += 2000;
  // The month is 1 to 12 here because MonthOf found it, as DaysInMonth needs.
  if (year < 1601 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  // The day count is 64 bits wide, so the sum does not overflow after 2038.
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace nimbic::http::cookie
