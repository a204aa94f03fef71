// CHttpCookieReadWriter: the HTTP client's exchange with the cookie store:
// the Cookie line of a request, and one Set-Cookie value of a response.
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
  bool SetRawCookie(LPCWSTR raw);

 private:
  DWORD instance_id_;
  CookieStore* store_;
};

}  // namespace nimbic::http
