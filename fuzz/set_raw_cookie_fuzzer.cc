// Fuzzes one Set-Cookie value through the client's cookie handling into a
// fresh store, then reads the cookies back for a few URLs: whatever the
// server sends, the Cookie line keeps to its limit and holds no byte that
// could end or split a request head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_scratch.h"
#include "http/cookie_store.h"
#include "http/http_cookie_read_writer.h"
#include "log/logger.h"
#include "platform/codepage.h"

namespace {

constexpr const char16_t* kRequestUrls[] = {nullptr, u"http://www.example.com/a/b?q=1", u"http://127.0.0.1:8080/",
                                            u"https://example.com/"};
constexpr const char16_t* kReadUrls[] = {u"http://www.example.com/a/b", u"http://example.com/",
                                         u"https://sub.example.com/a", u"http://127.0.0.1/x", u"http://a/"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimbic::fuzzing::StartScratch(u"fuzz /loglevel:4");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  nimbic::http::CookieStore store("");
  store.SetClockForTesting([] { return static_cast<std::time_t>(1700000000); });
  nimbic::http::CHttpCookieReadWriter writer(7, &store);
  writer.SetRequestUrl(kRequestUrls[data[0] % 4]);
  // The rest is one or more values separated by newlines.
  const std::u16string text = nimbic::platform::WidenUtf8(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(u'\n', at);
    if (end == std::u16string::npos) end = text.size();
    writer.SetRawCookie(text.substr(at, end - at).c_str());
    at = end + 1;
  }
  for (const char16_t* url : kReadUrls) {
    CZTStringW line;
    const bool got = writer.GetCookie(url, line);
    if (got == line.IsEmpty() || line.GetLength() > static_cast<int>(nimbic::http::kCookieLineMax)) std::abort();
    for (int i = 0; i < line.GetLength(); ++i)
      if (line[i] < 0x20 || line[i] == 0x7F) std::abort();
  }
  if (store.size() > nimbic::http::CookieStore::kMaxCookies) std::abort();
  return 0;
}
