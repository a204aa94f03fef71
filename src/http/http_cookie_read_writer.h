// CHttpCookieReadWriter: the HTTP client's exchange with the cookie store:
// the Cookie line of a request, and one Set-Cookie value of a response.
// One per transfer, used from the transfer's worker thread only.
#pragma once

#include <string>

#include <nimbic/base/zt_string.h>
#include <nimbic/platform/types.h>

namespace nimbic::http {

class CookieStore;

inline constexpr size_t kCookieLineMax = 1024;

class CHttpCookieReadWriter {
 public:
  // store null: the user's store.
  explicit CHttpCookieReadWriter(DWORD instanceId, CookieStore* store = nullptr);

  // The store's cookies for the full URL; false (out empty) when there are
  // none or they pass 1024 characters.
  bool GetCookie(LPCWSTR url, CZTStringW& out);
  // Stores one cookie from a Set-Cookie value (the text after the colon).
  // The name is the text before the first '='; the value, "Domain=",
  // "Path=" and "Expires=" are each read at the first occurrence of their
  // key (case-sensitive) up to the next ';', trimmed. A value without a
  // Domain is not stored. With a request URL set, a Domain the request's
  // host does not domain-match is refused. The log never shows the value.
  bool SetRawCookie(LPCWSTR raw);

  // The URL of the request whose response is being read (null: none).
  void SetRequestUrl(LPCWSTR url);

 private:
  DWORD instance_id_;
  CookieStore* store_;
  bool have_request_url_ = false;
  std::u16string request_url_;
};

}  // namespace nimbic::http
