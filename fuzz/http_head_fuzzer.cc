// Fuzzes the reading of response heads and URLs: the head end, the status
// line, header lookup, the Set-Cookie scan, dates, the file name, secret
// masking, URL splitting and Location resolution. Input: a head, a zero
// byte, then a header name / URL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "http/http_head.h"
#include "http/http_url.h"

namespace {

namespace http = nimbic::http;

size_t CountOf(std::u16string_view text, char16_t c) { return static_cast<size_t>(std::count(text.begin(), text.end(), c)); }

// An empty part counts as inside, so callers that need a real value test for empty themselves.
bool Inside(std::u16string_view text, std::u16string_view part) { return part.empty() || text.find(part) != text.npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const size_t headSize = zero ? static_cast<size_t>(zero - data) : size;
  const std::string narrowHead(reinterpret_cast<const char*>(data), headSize);
  // Head bytes widen from char and name bytes from uint8_t, so where char is signed 0xE9 becomes
  // 0xFFE9 here but 0x00E9 in the name.
  const std::u16string head(narrowHead.begin(), narrowHead.end());
  std::u16string name;
  if (zero) name.assign(zero + 1, data + size);

  // The search covers the whole input, so the end may lie beyond the zero byte that closes the
  // head; 0 means none was found.
  const size_t end = http::FindHeadEnd(data, size);
  // Testing end < 4 first keeps data + end - 4 from pointing before the input.
  if (end > size || (end != 0 && (end < 4 || std::memcmp(data + end - 4, "\r\n\r\n", 4) != 0))) std::abort();
  // Stops short of the match itself: with end 5 only offset 0 is tried, as the blank line starts
  // at 1.
  for (size_t i = 0; end != 0 && i + 4 < end; ++i) {
    if (std::memcmp(data + i, "\r\n\r\n", 4) == 0) std::abort();  // not the first
  }

  DWORD code = 0;
  http::ParseStatusCode(head, code);

  std::u16string value;
  for (std::u16string_view header : {std::u16string_view(name), std::u16string_view(u"Content-Length"),
                                     std::u16string_view(u"Location")}) {
    for (bool trim : {false, true}) {
      if (http::QueryHeader(head, header, value, trim) && (value.empty() || !Inside(head, value))) std::abort();
    }
  }

  for (const std::u16string& cookie : http::SetCookieValues(head)) {
    if (cookie.empty() || !Inside(head, cookie) || cookie.find(u"\r\n") != cookie.npos) std::abort();
  }

  // Both times start zeroed, so memcmp also agrees on any field the parser leaves unset.
  SYSTEMTIME time{};
  if (http::ParseHttpDate(head, time)) {
    const std::u16string text = http::FormatHttpDate(time);
    SYSTEMTIME again{};
    if (!http::ParseHttpDate(text, again) || std::memcmp(&time, &again, sizeof time) != 0) std::abort();
  }

  const std::u16string file = http::ResponseFileName(head, name);
  // The name may come from the head or from the URL, and an empty one passes.
  if (!Inside(head, file) && !Inside(name, file)) std::abort();

  const std::u16string masked = http::MaskSecrets(head);
  if (CountOf(masked, u'\n') != CountOf(head, u'\n')) std::abort();
  if (http::MaskSecrets(std::u16string_view(masked)) != masked) std::abort();  // masking twice changes nothing
  const std::string maskedNarrow = http::MaskSecrets(std::string_view(narrowHead));
  // Widened from char just as the head was, so bytes from 0x80 compare equal in both overloads.
  if (std::u16string(maskedNarrow.begin(), maskedNarrow.end()) != masked) std::abort();

  http::CrackedUrl cracked;
  if (http::CrackUrl(name, cracked)) {
    if (cracked.host.empty() || cracked.port == 0 || cracked.path.empty() || cracked.path.front() != u'/') std::abort();
  }
  // A Location without a scheme stays on the current host and port.
  const std::u16string location = head.substr(0, 256);
  const std::u16string resolved = http::ResolveLocation(name, location);
  http::CrackedUrl moved;
  // Cracking the name again refills the host and port to compare with, and skips the check when
  // the base is no URL. A Location such as "//other/x" has no "://", so it too must keep the
  // current host.
  if (location.find(u"://") == location.npos && http::CrackUrl(name, cracked) &&
      (!http::CrackUrl(resolved, moved) || moved.host != cracked.host || moved.port != cracked.port)) {
    std::abort();
  }
  (void)http::IsHttpUrl(resolved);
  return 0;
}
