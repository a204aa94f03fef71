/*
 * Finds single facts in a response head by searching its text: where it ends, the status code,
 * header values, cookies and a file name. The functions share no state and can be called in any
 * order. ResponseFileName builds on QueryHeader and turns to the URL when the header gives no
 * usable name. Header names are matched exactly as spelled, case included.
 */
#include <string>
#include <string_view>

#include "http/http_head.h"

namespace nimbic::http {
namespace {

using View = std::u16string_view;
constexpr size_t npos = View::npos;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

View Trim(View v) {
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  return v;
}

View DropCr(View v) {
  if (!v.empty() && v.back() == u'\r') v.remove_suffix(1);
  return v;
}

// Offset of the colon closing "\n" + name + ":" or "\n" + name + " :".
size_t LineHeaderColon(View head, View name) {
  // The leading LF ties the match to a line start, so "Length" is not found inside
  // "Content-Length:". The first line has no LF before it and cannot match.
  std::u16string pattern;
  pattern.reserve(name.size() + 3);
  pattern += u'\n';
  pattern += name;
  pattern += u':';
  size_t at = head.find(pattern);
  if (at != npos) return at + pattern.size() - 1;
  // Turns "\nName:" into "\nName :". The colon is last in both forms, so the same offset formula
  // holds.
  pattern.back() = u' ';
  pattern += u':';
  at = head.find(pattern);
  if (at != npos) return at + pattern.size() - 1;
  return npos;
}

// File name of a URL's path: after the last '/', without query or fragment.
View UrlFileName(View url) {
  // The host is passed over so that it is not taken for a file name: "//host/a/b.zip?x=1" gives
  // "b.zip", and "//host" gives an empty name.
  const size_t slashes = url.find(u"//");
  View path = url;
  if (slashes != npos) {
    const size_t start = url.find(u'/', slashes + 2);
    path = start == npos ? View() : url.substr(start);
  }
  path = path.substr(0, path.find_first_of(u"?#"));
  const size_t last = path.rfind(u'/');
  return last == npos ? path : path.substr(last + 1);
}

// Directory parts a server may put in a file name are dropped.
View BaseName(View name) {
  const size_t last = name.find_last_of(u"/\\");
  return last == npos ? name : name.substr(last + 1);
}

bool NamesAFolder(View name) { return name == u"." || name == u".."; }

}  // namespace

size_t FindHeadEnd(const BYTE* data, size_t length) {
  if (data == nullptr) return 0;
  // Written as i + 4 <= length because length - 4 would wrap for fewer than 4 bytes.
  for (size_t i = 0; i + 4 <= length; ++i) {
    if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') return i + 4;
  }
  return 0;
}

StatusLineResult ParseStatusCode(View head, DWORD& code) {
  const View line = head.substr(0, head.find(u'\n'));
  if (line.find(u"HTTP") == npos) return StatusLineResult::kNoHttp;
  const size_t first = line.find(u' ');
  const size_t second = first == npos ? npos : line.find(u' ', first + 1);
  if (second == npos) return StatusLineResult::kNoTwoSpaces;
  // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, and the digits between them build 4,
  // 40, 404. The early returns above leave code untouched.
  DWORD value = 0;
  for (size_t i = first + 1; i < second; ++i) {
    const char16_t c = line[i];
    if (c < u'0' || c > u'9') break;
    const DWORD next = value * 10 + static_cast<DWORD>(c - u'0');
    // Unsigned arithmetic wraps, and dividing back shows it: 429496729 * 10 + 6 becomes 0, and 0 /
    // 10 is not 429496729.
    if (next / 10 != value) {  // past 32 bits: no usable code
      value = 0;
      break;
    }
    value = next;
  }
  code = value;
  return StatusLineResult::kOk;
}

bool QueryHeader(View head, View name, std::u16string& out, bool trim) {
  out.clear();
  if (name.empty()) return false;
  const size_t colon = LineHeaderColon(head, name);
  if (colon == npos) return false;
  const size_t lineEnd = head.find(u'\n', colon);
  View value = DropCr(head.substr(colon + 1, lineEnd == npos ? npos : lineEnd - colon - 1));
  if (trim) value = Trim(value);
  if (value.empty()) {
    std::u16string pattern(name);
    pattern += u':';
    const size_t at = head.find(pattern);
    if (at == npos) return false;
    const size_t start = at + pattern.size();
    const size_t end = head.find_first_of(u"\n;", start);
    value = DropCr(head.substr(start, end == npos ? npos : end - start));
    if (trim) value = Trim(value);
  }
  out.assign(value);
  return !out.empty();
}

std::vector<std::u16string> SetCookieValues(View head) {
  constexpr View kName = u"Set-Cookie:";
  std::vector<std::u16string> values;
  size_t from = 0;
  for (;;) {
    const size_t at = head.find(kName, from);
    if (at == npos) break;
    const size_t start = at + kName.size();
    const size_t end = head.find(u"\r\n", start);
    if (end == npos || end == start) break;
    values.emplace_back(head.substr(start, end - start));
    // Going on after the CR LF moves each round forward, so the loop ends.
    from = end + 2;
  }
  return values;
}

std::u16string ResponseFileName(View head, View url) {
  std::u16string disposition;
  if (QueryHeader(head, u"Content-Disposition", disposition, true)) {
    constexpr View kKey = u"filename=";
    const size_t at = View(disposition).find(kKey);
    if (at != npos) {
      View name = View(disposition).substr(at + kKey.size());
      // Quotes are looked at first because a quoted name may hold a ';': "a;b.txt" in quotes stays
      // whole, but unquoted it ends at "a". Without a closing quote, the rest of the value is
      // taken.
      if (!name.empty() && name.front() == u'"') {
        const size_t close = name.find(u'"', 1);
        name = close == npos ? name.substr(1) : name.substr(1, close - 1);
      } else {
        name = Trim(name.substr(0, name.find(u';')));
      }
      // Cut only after unquoting, so a quoted "dir/a.txt" gives "a.txt". If nothing, "." or ".."
      // is left, control falls through to the URL's name.
      name = BaseName(name);
      if (!name.empty() && !NamesAFolder(name)) return std::u16string(name);
    }
  }
  const View fromUrl = UrlFileName(url);
  return NamesAFolder(fromUrl) ? std::u16string() : std::u16string(fromUrl);
}

}  // namespace nimbic::http
