// CookieStore: the per-user cookie store of the HTTP client. Cookies are
// matched by domain and path, host-only or domain-wide, Secure and expiry as
// browsers do (RFC 6265); they are kept in memory and saved to a file of
// their own (owner-only, replaced atomically). Safe from any thread.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nimbic/platform/types.h>

#include "http/cookie_store_internal.h"

namespace nimbic::http {

class CookieStore {
 public:
  // A store backed by path (empty: memory only). A file that does not parse
  // is renamed aside (path + ".bad") with a log line and a new store begins.
  explicit CookieStore(std::string path);
  ~CookieStore();
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  // The process-wide store of the user: "cookies" in the library's folder
  // of the per-user application data.
  static CookieStore& ForUser();

  // The cookies for url as "name=value; name2=value2" (longer paths first,
  // then older first); false (out empty) when none match or the text would
  // pass maxChars characters. Secure cookies only for an "https" URL.
  bool GetCookie(const std::u16string& url, std::u16string& out, size_t maxChars);
  // Sets one cookie for url; data is the value, optionally followed by
  // "; Expires=<date>" (a date in the past removes the cookie). False for a
  // URL without a host or a name that is empty or not a token.
  //
  // data may also carry "; Max-Age=<seconds>" (before Expires), "; Domain=",
  // "; Path=", "; Secure" and "; HttpOnly"; other attributes are ignored. A
  // URL host with a leading '.' or a Domain attribute gives a cookie for the
  // domain and its sub-domains (a Domain the host does not match: false),
  // else for the host only. Without a Path the path is the URL's default
  // path. Cookies without an expiry live for the process and are never
  // saved. Also false for a control character anywhere in name or data, or
  // name and value above kMaxCookieBytes. The name is taken without
  // surrounding blanks, and so is the value.
  bool SetCookie(const std::u16string& url, const std::u16string& name, const std::u16string& data);

  // The clock (seconds since 1970) for expiry; tests set it.
  void SetClockForTesting(std::function<std::time_t()> clock);
  // Cookies not yet expired.
  size_t size() const;

  // The cookies held, in creation order; and a save of the persistent ones
  // (false when it failed or the store has no file).
  std::vector<cookie::StoredCookie> SnapshotForTesting();
  bool SaveForTesting();

  // A domain keeps its newest kMaxCookiesPerDomain cookies, the store its
  // newest kMaxCookies.
  static constexpr size_t kMaxCookiesPerDomain = 50;
  static constexpr size_t kMaxCookies = 3000;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nimbic::http
