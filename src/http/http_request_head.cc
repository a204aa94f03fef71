/*
 * Assembles an HTTP/1.1 request head as one string, after checking the main values that go into
 * its lines. No state is kept between calls. For a multipart post the string also carries the form
 * prolog, while its Content-Length already counts the body and closing delimiter that the caller
 * must send afterwards.
 */
#include <cstdio>
#include <string>
#include <string_view>

#include "http/http_head.h"

namespace nimbic::http {
namespace {

// A value placed inside a head line must not end that line early.
bool FitsInLine(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// Length of UTF-8 text in UTF-16 units.
size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) are not counted. The two bytes C3 A9 give 1 unit; a four-byte
    // sequence starting with F0 gives 2, one here and one on the next line.
    if ((c & 0xC0) != 0x80) ++units;  // each sequence start
    if (c >= 0xF0) ++units;           // a surrogate pair
  }
  return units;
}

void AppendNumberLine(std::string& head, const char* name, unsigned long value) {
  // "Content-Length" with a 20-digit number takes 38 characters and a NUL, so 64 is enough.
  char line[64];
  std::snprintf(line, sizeof line, "%s: %lu\r\n", name, value);
  head += line;
}

}  // namespace

std::string BuildRequestHead(const RequestHeadInput& in) {
  if (in.method.empty() || in.path.empty() || in.host.empty()) return {};
  if (!FitsInLine(in.method) || !FitsInLine(in.path) || !FitsInLine(in.host) || !FitsInLine(in.cookie) ||
      !FitsInLine(in.boundary)) {
    return {};
  }

  std::string head;
  head.reserve(256 + in.path.size() + in.cookie.size() + in.form_prolog.size());
  head += in.method;
  head += ' ';
  head += in.path;
  head += " HTTP/1.1\r\n";
  head += "Accept: */*\r\n";
  head += "Host: ";
  head += in.host;
  if (in.port != 80) {
    head += ':';
    head += std::to_string(in.port);
  }
  head += "\r\n";
  head += "Pragma: no-cache\r\n";
  head += in.if_modified_since_line;
  if (in.method == "GET" && in.range_from > 0) {
    head += "Range: bytes=";
    head += std::to_string(in.range_from);
    head += "-\r\n";
  }
  // The limit counts UTF-16 units, not bytes: 1024 two-byte characters still go out, as 2048
  // bytes.
  if (!in.cookie.empty() && Utf16Length(in.cookie) <= kCookieLimit) {
    head += "Cookie: ";
    head += in.cookie;
    head += "\r\n";
  }
  for (const std::string& line : in.extra_lines) head += line;
  if (in.multipart) {
    // The 10 is what ClosingDelimiter puts around the boundary. A 300-byte prolog, a 1000-byte
    // body and a 6-character boundary give 1316.
    const unsigned long length = static_cast<unsigned long>(in.body_length) + in.form_prolog.size() +
                                 in.boundary.size() + 10;
    AppendNumberLine(head, "Content-Length", length);
    head += "Content-Type: multipart/form-data; boundary=";
    head += in.boundary;
    head += "\r\n";
  } else {
    AppendNumberLine(head, "Content-Length", in.body_length);
  }
  head += "\r\n";
  if (in.multipart) head += in.form_prolog;
  return head;
}

}  // namespace nimbic::http
