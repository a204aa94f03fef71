// The text of HTTP heads: building a request head, and reading a response
// head (status line, header values, framing, cookies, dates, file name).
// Plain functions over any bytes; they never read outside the text given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nimbic/platform/types.h>

namespace nimbic::http {

inline constexpr size_t kReceiveBufferSize = 10240;
inline constexpr size_t kCookieLimit = 1024;

struct RequestHeadInput {
  std::string method;         // "GET" or "POST"
  std::string path;           // request target
  std::string host;
  WORD port = 80;
  std::string if_modified_since_line;  // a whole line with CR LF, or empty
  DWORD range_from = 0;       // GET: "Range: bytes=N-" when above 0
  std::string cookie;         // the store's text, or empty
  std::vector<std::string> extra_lines;  // each with its CR LF
  bool multipart = false;
  std::string boundary;
  std::string form_prolog;    // sent right after the head of a multipart post
  DWORD body_length = 0;
};

// The head lines in their fixed order, each ending in CR LF, then an empty
// line and, for a multipart post, the form prolog. UTF-8. A multipart post's
// Content-Length counts the prolog, the body and the closing delimiter. A
// cookie longer than kCookieLimit UTF-16 units is left out. Empty when
// method, path or host is empty, or when one of them, the cookie or the
// boundary holds a CR, LF or NUL.
std::string BuildRequestHead(const RequestHeadInput& in);

// "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"; empty when the
// month is 0 or above 12, the weekday above 6, the day 0 or above 31, the
// hour above 23, the minute above 59 or the second above 60.
std::string FormatIfModifiedSince(const SYSTEMTIME& time);

// Offset just past the first CR LF CR LF in data, or 0 when there is none.
size_t FindHeadEnd(const BYTE* data, size_t length);

enum class StatusLineResult { kOk, kNoHttp, kNoTwoSpaces };
// The status code between the first and the second space of the first line:
// its leading decimal digits (0 for none or past 32 bits). kNoHttp when the
// first line holds no "HTTP", kNoTwoSpaces when it has fewer than two spaces.
StatusLineResult ParseStatusCode(std::u16string_view head, DWORD& code);

// The value of header name: a line start "\n" + name + ":" (or name + " :"),
// the value up to the line end without a CR; when that is empty, any
// occurrence of name + ":" with the value ending at LF or ';'. Trimming
// drops blanks, tabs, CR and LF at both ends. False when nothing matches or
// the value is empty (out is then empty).
bool QueryHeader(std::u16string_view head, std::u16string_view name, std::u16string& out, bool trim);

// The raw values of the "Set-Cookie:" lines in order (text after the colon
// up to CR LF); the scan ends at an occurrence without CR LF or an empty
// value.
std::vector<std::u16string> SetCookieValues(std::u16string_view head);

// Last-Modified read by fixed columns ("Sun, 06 Nov 1994 08:49:37 GMT");
// false (out untouched) unless weekday and month are English three-letter
// names, the numbers are digits and in range, and the text reaches the
// seconds. Sunday is weekday 0; milliseconds 0.
bool ParseHttpDate(std::u16string_view value, SYSTEMTIME& out);
// The same date as "Sun, 06 Nov 1994 08:49:37 GMT" (the year in four digits
// at least); empty for a date FormatIfModifiedSince refuses.
std::u16string FormatHttpDate(const SYSTEMTIME& time);

// Content-Disposition's "filename=" value: the text inside its quotes, or
// unquoted up to ';', without any directory part; else (no such value, or
// an empty one) the file name of the URL's path, without query. Never "."
// or "..": empty instead.
std::u16string ResponseFileName(std::u16string_view head, std::u16string_view url);

// The head for the log: the values of Cookie, Set-Cookie, Authorization,
// Proxy-Authorization, WWW-Authenticate and Proxy-Authenticate lines (any
// case, at a line start or after a lone CR) replaced by " " + kSecretMask.
// A value runs to the LF (its CR kept); folded lines that continue it are
// masked too. Every other byte and every line end stay.
inline constexpr char16_t kSecretMask[] = u"<masked>";
std::u16string MaskSecrets(std::u16string_view head);
std::string MaskSecrets(std::string_view head);

}  // namespace nimbic::http
