// The Cookie line of a request and the Set-Cookie values of a response.
#include "http/http_cookie_read_writer.h"

#include <string>
#include <string_view>

#include <nimbic/log/zt_log.h>

#include "http/cookie_store.h"
#include "http/cookie_store_internal.h"
#include "http/http_head.h"
#include "platform/codepage.h"

namespace nimbic::http {

namespace {

std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

// The text after the first occurrence of key up to the next ';' or the end,
// trimmed; empty when key does not occur.
std::u16string_view AttributeValue(std::u16string_view raw, std::u16string_view key) {
  const size_t at = raw.find(key);
  if (at == std::u16string_view::npos) return {};
  std::u16string_view value = raw.substr(at + key.size());
  return TrimBlanks(value.substr(0, value.find(u';')));
}

}  // namespace

CHttpCookieReadWriter::CHttpCookieReadWriter(DWORD instanceId, CookieStore* store)
    : instance_id_(instanceId), store_(store != nullptr ? store : &CookieStore::ForUser()) {}

void CHttpCookieReadWriter::SetRequestUrl(LPCWSTR url) {
  have_request_url_ = url != nullptr;
  request_url_ = url != nullptr ? std::u16string(url) : std::u16string();
}

bool CHttpCookieReadWriter::GetCookie(LPCWSTR url, CZTStringW& out) {
  out = CZTStringW();
  if (url == nullptr) return false;
  std::u16string text;
  if (!store_->GetCookie(url, text, kCookieLineMax)) return false;
  out = CZTStringW(text.c_str(), static_cast<int>(text.size()));
  return true;
}

bool CHttpCookieReadWriter::SetRawCookie(LPCWSTR rawText) {
  if (rawText == nullptr) return false;
  const std::u16string_view raw(rawText);
  ZTLOG(3, u"HttpDownload", u"Id[%u] SetRawCookie [%s]", instance_id_, kSecretMask);

  const size_t eq = raw.find(u'=');
  if (eq == std::u16string_view::npos || eq == 0) {
    ZTLOG(1, u"HttpDownload", u"Id[%u] SetRawCookie Not Find Value's \"=\",Let's Fail", instance_id_);
    return false;
  }
  const std::u16string name(raw.substr(0, eq));
  const std::u16string_view value = AttributeValue(raw, u"=");
  const std::u16string_view domain = AttributeValue(raw, u"Domain=");
  std::u16string_view path = AttributeValue(raw, u"Path=");
  const std::u16string_view expires = AttributeValue(raw, u"Expires=");
  if (value.empty()) {
    ZTLOG(1, u"HttpDownload", u"Id[%u] SetRawCookie strValue IsEmpty,Let's Fail", instance_id_);
    return false;
  }
  std::u16string data(value);
  if (!expires.empty()) data.append(u"; Expires=").append(expires);
  if (domain.empty()) {
    ZTLOG(1, u"HttpDownload", u"Id[%u] SetRawCookie strUrl IsEmpty,Let's Fail", instance_id_);
    return false;
  }
  if (have_request_url_) {
    // The server may set cookies for its own host and the domains above it.
    std::string wanted = cookie::AsciiLower(cookie::ToUtf8(domain));
    if (!wanted.empty() && wanted.front() == '.') wanted.erase(0, 1);
    const std::optional<cookie::UrlParts> request = cookie::ParseUrl(cookie::ToUtf8(request_url_));
    std::string host = request ? request->host : std::string();
    if (!host.empty() && host.front() == '.') host.erase(0, 1);
    if (host.empty() || !cookie::DomainMatches(host, wanted)) {
      ZTLOG(1, u"HttpDownload", u"Id[%u] SetRawCookie Domain[%s] Not Match Host[%s],Let's Fail", instance_id_,
            std::u16string(domain).c_str(), platform::WidenUtf8(host).c_str());
      return false;
    }
  }
  // A Path that is no absolute path would run into the host of the URL.
  if (!path.empty() && path.front() != u'/') path = {};
  std::u16string url = u"http://";
  url.append(domain).append(path);
  // The URL's path alone would stand for its parent folder.
  std::u16string storeData = data;
  if (!path.empty()) storeData.append(u"; Path=").append(path);
  const bool ok = store_->SetCookie(url, name, storeData);
  ZTLOG(ok ? 3 : 1, u"HttpDownload", u"Id[%u] SetRawCookie bRet[%d] Url[%s] CookieName[%s] CookieData[%s]",
        instance_id_, ok ? 1 : 0, url.c_str(), name.c_str(), kSecretMask);
  return ok;
}

}  // namespace nimbic::http
