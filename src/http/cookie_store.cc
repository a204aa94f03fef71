// The cookie store: matching, replacement, expiry and the store's file.
#include "http/cookie_store.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nimbic/log/zt_log.h>
#include <nimbic/util/sys.h>

#include "http/cookie_store_internal.h"
#include "platform/codepage.h"
#include "platform/paths.h"

namespace nimbic::http {

using cookie::StoredCookie;

namespace {

// Holds the cookies in one vector, oldest first, behind one mutex, and mirrors the persistent ones
// to a file. Methods that use the vector take the lock and call EnsureLoaded, which reads the file
// on first use. SetCookie turns its text into a StoredCookie, passes it to Insert, or to Remove if
// it has already expired, and saves when a persistent cookie was affected. GetCookie purges,
// filters, sorts and joins. Name, domain and path together identify a cookie, so one name may
// exist under several paths.
bool SameKey(const StoredCookie& a, const StoredCookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// Max-Age: an optional '-' and digits; large values saturate.
bool ParseMaxAge(std::string_view text, std::int64_t& seconds) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // A lone "-" is no number.
  if (text.empty()) return false;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Digits stop counting once value has reached 100000000000 but are still checked. The result
    // stays below 10^12, so adding it to the current time cannot overflow.
    if (value < 100000000000LL) value = value * 10 + (c - '0');
  }
  seconds = negative ? -value : value;
  return true;
}

}  // namespace

// No method in here locks; the CookieStore methods take the mutex before they call one.
struct CookieStore::Impl {
  std::mutex mutex;
  std::string path;
  bool loaded = false;
  // When empty, the system time is used.
  std::function<std::time_t()> clock;
  std::vector<StoredCookie> cookies;  // ascending order
  // Numbers only grow and new cookies go to the back, which keeps the vector sorted.
  std::uint64_t next_order = 1;

  std::int64_t Now() const { return clock ? clock() : std::time(nullptr); }

  // A cookie is gone in the very second of its expiry; one without an expiry never gets here as
  // expired.
  bool Expired(const StoredCookie& c, std::int64_t now) const { return c.persistent && c.expiry <= now; }

  // True when a persistent cookie went.
  bool PurgeExpired() {
    const std::int64_t now = Now();
    // remove_if keeps the survivors in order, and Insert relies on that to find the oldest.
    const auto end = std::remove_if(cookies.begin(), cookies.end(), [&](const StoredCookie& c) { return Expired(c, now); });
    const bool removed = end != cookies.end();
    cookies.erase(end, cookies.end());
    return removed;
  }

  // Adds c or replaces the cookie of its name, domain and path, keeping that
  // one's place in the order; then the limits. True when a persistent
  // cookie was added, replaced or dropped.
  bool Insert(StoredCookie c) {
    bool persistentTouched = c.persistent;
    auto it = std::find_if(cookies.begin(), cookies.end(), [&](const StoredCookie& o) { return SameKey(o, c); });
    if (it != cookies.end()) {
      persistentTouched = persistentTouched || it->persistent;
      // Taking over the old number at the old position keeps the vector sorted, and as the count
      // does not grow the limits need no check.
      c.order = it->order;
      *it = std::move(c);
    } else {
      c.order = next_order++;
      // Copied because c is moved away on the next line while the domain is still needed.
      const std::string domain = c.domain;
      cookies.push_back(std::move(c));
      const size_t inDomain = std::count_if(cookies.begin(), cookies.end(), [&](const StoredCookie& o) { return o.domain == domain; });
      if (inDomain > kMaxCookiesPerDomain) {
        // The vector is in ascending order, so the first hit is the oldest. One insert exceeds the
        // limit by at most one, so dropping one is enough.
        auto oldest = std::find_if(cookies.begin(), cookies.end(), [&](const StoredCookie& o) { return o.domain == domain; });
        persistentTouched = persistentTouched || oldest->persistent;
        cookies.erase(oldest);
      }
      if (cookies.size() > kMaxCookies) {
        persistentTouched = persistentTouched || cookies.front().persistent;
        cookies.erase(cookies.begin());
      }
    }
    return persistentTouched;
  }

  // True when a persistent cookie went.
  bool Remove(const StoredCookie& key) {
    auto it = std::find_if(cookies.begin(), cookies.end(), [&](const StoredCookie& o) { return SameKey(o, key); });
    if (it == cookies.end()) return false;
    // Read before erase makes the iterator invalid.
    const bool persistent = it->persistent;
    cookies.erase(it);
    return persistent;
  }

  void EnsureLoaded() {
    if (loaded) return;
    // Set before reading, so that a missing or unreadable file is not tried again on every call.
    loaded = true;
    if (path.empty()) return;
    std::string text;
    const std::u16string widePath = platform::WidenUtf8(path);
    switch (cookie::ReadStoreFile(path, text)) {
      case cookie::ReadResult::kMissing:
        return;
      case cookie::ReadResult::kFailed:
        ZTLOG(1, u"HttpDownload", u"CookieStore Read File[%s] Fail,Start Empty", widePath.c_str());
        return;
      case cookie::ReadResult::kRead:
        break;
    }
    std::optional<std::vector<StoredCookie>> parsed = cookie::ParseStoreFile(text);
    if (!parsed) {
      const std::string aside = path + ".bad";
      // The rename keeps the old contents, which the next Save would otherwise replace.
      const bool moved = std::rename(path.c_str(), aside.c_str()) == 0;
      ZTLOG(1, u"HttpDownload", u"CookieStore File[%s] Does Not Parse,Set Aside[%s] bRet[%d],Start Empty",
            widePath.c_str(), platform::WidenUtf8(aside).c_str(), moved ? 1 : 0);
      return;
    }
    // Only the newest kMaxCookies live ones could stay; inserting the older
    // ones too, each at the cost of a scan, would hold the store for long.
    const std::int64_t now = Now();
    // Walks back from the newest entry until enough live ones are counted. With 5000 live entries
    // first stops at 2000, and 2000 to 4999 are inserted, oldest first so that their order is
    // kept.
    size_t first = parsed->size(), live = 0;
    while (first > 0 && live < kMaxCookies)
      if (!Expired((*parsed)[--first], now)) ++live;
    for (size_t i = first; i < parsed->size(); ++i)
      if (!Expired((*parsed)[i], now)) Insert(std::move((*parsed)[i]));
  }

  bool Save() {
    if (path.empty()) return false;
    const size_t slash = path.rfind('/');
    // ReplaceStoreFile makes its temporary file beside path, so the folder has to exist first. A
    // file directly under "/" needs none.
    if (slash != std::string::npos && slash > 0) platform::CreateDirectories(path.substr(0, slash));
    if (cookie::ReplaceStoreFile(path, cookie::FormatStoreFile(cookies))) return true;
    ZTLOG(1, u"HttpDownload", u"CookieStore Save File[%s] Fail", platform::WidenUtf8(path).c_str());
    return false;
  }
};

// Only notes the path; the file is not read until a method needs the cookies.
CookieStore::CookieStore(std::string path) : impl_(std::make_unique<Impl>()) { impl_->path = std::move(path); }

CookieStore::~CookieStore() = default;

CookieStore& CookieStore::ForUser() {
  // Never deleted, so code that runs during process exit can still use the store. The static is
  // initialised once even when several threads arrive together.
  static CookieStore* const store = [] {
    std::string path;
    // Without a user data directory the path stays empty and the store lives in memory only.
    if (!platform::UserDataDirectory().empty()) {
      const CZTStringW dir = Util::Dir::GetSSOWritableDir();
      // No separator is put between the directory and the file name.
      path = cookie::ToUtf8(std::u16string_view(dir.GetString(), static_cast<size_t>(dir.GetLength()))) + "cookies";
    }
    return new CookieStore(std::move(path));
  }();
  return *store;
}

bool CookieStore::SetCookie(const std::u16string& url, const std::u16string& name, const std::u16string& data) {
  const std::optional<cookie::UrlParts> parts = cookie::ParseUrl(cookie::ToUtf8(url));
  if (!parts) return false;
  const std::string rawName = cookie::ToUtf8(name), rawData = cookie::ToUtf8(data);
  if (cookie::HasControl(rawName) || cookie::HasControl(rawData)) return false;

  StoredCookie c;
  c.name = std::string(cookie::TrimBlanks(rawName));
  if (!cookie::IsToken(c.name)) return false;
  std::string_view rest = rawData;
  const size_t semi = rest.find(';');
  // Everything up to the first ';' is the value, the remainder is attributes: "a; Path=/x" gives
  // "a" and " Path=/x".
  c.value = std::string(cookie::TrimBlanks(rest.substr(0, semi)));
  // ParseLine applies the same limit, so a cookie accepted here is not refused for its size on
  // loading.
  if (c.name.size() + c.value.size() > cookie::kMaxCookieBytes) return false;
  rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);

  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->EnsureLoaded();
  // Read once, so that Max-Age and the expiry test below use the same moment.
  const std::int64_t now = impl_->Now();

  bool haveMaxAge = false;
  std::string domainAttr, pathAttr;
  while (!rest.empty()) {
    const size_t next = rest.find(';');
    const std::string_view attr = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    const size_t eq = attr.find('=');
    const std::string key = cookie::AsciiLower(cookie::TrimBlanks(attr.substr(0, eq)));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : cookie::TrimBlanks(attr.substr(eq + 1));
    // Max-Age wins in either order: an Expires after it is skipped, one before it is overwritten.
    if (key == "expires" && !haveMaxAge) {
      if (std::optional<std::int64_t> when = cookie::ParseCookieDate(value)) {
        c.persistent = true;
        c.expiry = *when;
      }
    } else if (key == "max-age") {
      std::int64_t seconds = 0;
      if (ParseMaxAge(value, seconds)) {
        haveMaxAge = true;
        c.persistent = true;
        // Zero or less puts the expiry at 1970, which the test below sees as past, so the cookie
        // is removed.
        c.expiry = seconds <= 0 ? 0 : now + seconds;
      }
    } else if (key == "domain") {
      std::string_view d = value;
      if (!d.empty() && d.front() == '.') d.remove_prefix(1);
      domainAttr = cookie::AsciiLower(d);
    } else if (key == "path") {
      // A Path that does not begin with '/' is passed over and leaves an earlier one standing.
      if (!value.empty() && value.front() == '/') pathAttr = std::string(value);
    } else if (key == "secure") {
      c.secure = true;
    } else if (key == "httponly") {
      c.http_only = true;
    }
  }

  // ParseUrl never returns an empty host, so front() is valid.
  const bool domainForm = parts->host.front() == '.';
  const std::string host = domainForm ? parts->host.substr(1) : parts->host;
  if (host.empty()) return false;
  if (!domainAttr.empty()) {
    // "a.example.com" may set a cookie for "example.com", but not for "b.example.com".
    if (!cookie::DomainMatches(host, domainAttr)) return false;
    c.domain = domainAttr;
    c.host_only = false;
  } else {
    c.domain = host;
    c.host_only = !domainForm;
  }
  // Without a list of public suffixes, a single label is taken for one: it
  // may name its own host only.
  if (!c.host_only && c.domain.find('.') == std::string::npos && !cookie::IsIpAddress(c.domain)) {
    // "shop.com" cannot set a cookie for "com", while "localhost" naming itself gets a host-only
    // one.
    if (c.domain != host) return false;
    c.host_only = true;
  }
  c.path = pathAttr.empty() ? cookie::DefaultPath(parts->path) : pathAttr;

  // Removal looks the cookie up by name, domain and path, so all three must be settled by now.
  const bool changed = impl_->Expired(c, now) ? impl_->Remove(c) : impl_->Insert(std::move(c));
  // Changes to session cookies alone leave the file as it is. A failed save is logged, but the
  // cookie stays in memory and the result is still true.
  if (changed) impl_->Save();
  return true;
}

bool CookieStore::GetCookie(const std::u16string& url, std::u16string& out, size_t maxChars) {
  out.clear();
  const std::optional<cookie::UrlParts> parts = cookie::ParseUrl(cookie::ToUtf8(url));
  if (!parts) return false;
  std::string_view host = parts->host;
  // SetCookie drops the leading dot as well, so both compare the same form.
  if (host.front() == '.') host.remove_prefix(1);
  const bool secure = parts->scheme == "https";

  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->EnsureLoaded();
  // Only memory is purged here; expired lines stay in the file until the next save, and loading
  // skips them.
  impl_->PurgeExpired();
  // The pointers stay valid because the lock is held and the vector does not change until the text
  // is built.
  std::vector<const StoredCookie*> matches;
  for (const StoredCookie& c : impl_->cookies) {
    if (c.secure && !secure) continue;
    if (c.host_only ? host != c.domain : !cookie::DomainMatches(host, c.domain)) continue;
    if (!cookie::PathMatches(parts->path, c.path)) continue;
    matches.push_back(&c);
  }
  if (matches.empty()) return false;
  std::stable_sort(matches.begin(), matches.end(), [](const StoredCookie* a, const StoredCookie* b) {
    // "/a/b" comes before "/a"; paths of equal length go by age.
    return a->path.size() != b->path.size() ? a->path.size() > b->path.size() : a->order < b->order;
  });
  std::string text;
  for (const StoredCookie* c : matches) {
    if (!text.empty()) text += "; ";
    text += c->name;
    text += '=';
    text += c->value;
  }
  std::u16string wide = platform::WidenUtf8(text);
  // Text that is too long is not cut; out stays empty.
  if (wide.size() > maxChars) return false;
  out = std::move(wide);
  return true;
}

void CookieStore::SetClockForTesting(std::function<std::time_t()> clock) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->clock = std::move(clock);
}

// Although const, this may load the file and purge, since impl_ points to a mutable Impl.
size_t CookieStore::size() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->EnsureLoaded();
  impl_->PurgeExpired();
  return impl_->cookies.size();
}

std::vector<StoredCookie> CookieStore::SnapshotForTesting() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->EnsureLoaded();
  impl_->PurgeExpired();
  return impl_->cookies;
}

bool CookieStore::SaveForTesting() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->EnsureLoaded();
  return impl_->Save();
}

}  // namespace nimbic::http
