// The cookie store's text rules, shared by the store, its file and the
// Set-Cookie handling: URL pieces, domain and path matching, cookie dates,
// and the store file's line format. UTF-8 throughout; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbic::http::cookie {

struct UrlParts {
  std::string scheme;  // lower case, without "://"
  std::string host;    // lower case; a leading '.' is kept
  std::string path;    // from the first '/' up to '?' or '#'; may be empty
};
// "scheme://[user@]host[:port][/path][?query][#fragment]"; nothing without
// "://", with an empty host, or with a control character, blank or ';' in
// the host.
std::optional<UrlParts> ParseUrl(std::string_view url);

// A dotted-decimal IPv4 literal or a bracketed / colon IPv6 literal.
bool IsIpAddress(std::string_view host);
// Host and domain in lower case: equal, or host ends in "." + domain and is
// no IP address.
bool DomainMatches(std::string_view host, std::string_view domain);
// requestPath under cookiePath: equal, or cookiePath a prefix ending in '/'
// or followed by '/' in requestPath.
bool PathMatches(std::string_view requestPath, std::string_view cookiePath);
// The path of a cookie set without Path: the URL path up to, not including,
// its last '/'; "/" for an empty path, one without a leading '/' or with
// only one '/'.
std::string DefaultPath(std::string_view urlPath);

// A cookie date in the lenient form browsers read ("Sun, 06 Nov 1994
// 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", ...): seconds since 1970,
// nothing when a piece is missing or out of range.
std::optional<std::int64_t> ParseCookieDate(std::string_view text);

// A token of name characters: printable ASCII other than the separators
// ()<>@,;:\"/[]?={} and blanks.
bool IsToken(std::string_view text);
// Any byte below 0x20 or 0x7F.
bool HasControl(std::string_view text);
// Without leading and trailing spaces and tabs.
std::string_view TrimBlanks(std::string_view text);
std::string AsciiLower(std::string_view text);
// UTF-16 to UTF-8 (lone surrogates become '?').
std::string ToUtf8(std::u16string_view text);

// The most a name and its value may take together, in UTF-8 bytes.
inline constexpr size_t kMaxCookieBytes = 4096;

struct StoredCookie {
  std::string name;
  std::string value;
  std::string domain;  // without a leading dot
  std::string path;
  bool host_only = true;
  bool secure = false;
  bool http_only = false;
  bool persistent = false;
  std::int64_t expiry = 0;  // seconds since 1970; persistent cookies only
  std::uint64_t order = 0;  // creation order, kept across a replacement
  bool operator==(const StoredCookie&) const = default;
};

// The store file: the version line, then one line per persistent cookie in
// creation order. Parse gives nothing for a file that does not follow the
// format in every byte.
std::string FormatStoreFile(const std::vector<StoredCookie>& cookies);
std::optional<std::vector<StoredCookie>> ParseStoreFile(std::string_view text);

enum class ReadResult { kRead, kMissing, kFailed };
// The whole file into text; kMissing when it does not exist, kFailed also
// when it is no regular file. Files over kMaxStoreFileBytes count as read
// and hold an unparsable text.
inline constexpr size_t kMaxStoreFileBytes = 16 * 1024 * 1024;
ReadResult ReadStoreFile(const std::string& path, std::string& text);
// Writes text to a new owner-only file beside path, syncs it and renames it
// over path, so path holds either the old or the new text.
bool ReplaceStoreFile(const std::string& path, std::string_view text);

}  // namespace nimbic::http::cookie
