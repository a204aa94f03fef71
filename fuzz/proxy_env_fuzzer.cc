// Fuzzes the proxy variables: the input's lines are the values of the six
// variables in order. Every value either names a proxy that survives being
// written back as a URL and parsed again, or is rejected; the proxy string
// holds exactly one entry per accepted value, with nothing injected from a
// value, and the chosen entry is the first HTTP or SOCKS5 one. The raw input
// read as a proxy string gives either nothing or a usable entry of itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/proxy_env.h"

namespace {

using nimbic::net::ProxyUrl;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::u16string_view> Entries(std::u16string_view s) {
  std::vector<std::u16string_view> out;
  if (s.empty()) return out;
  for (std::size_t start = 0;;) {
    const std::size_t end = s.find(u';', start);
    out.push_back(s.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
    if (end == std::u16string_view::npos) return out;
    start = end + 1;
  }
}

std::string Encode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The proxy written back as a URL.
std::string AsUrl(const ProxyUrl& url) {
  std::string s = url.scheme + "://";
  if (url.account) s += Encode(url.account->userName) + ":" + Encode(url.account->password) + "@";
  const bool ipv6 = url.host.find(':') != std::string::npos;
  s += ipv6 ? "[" + url.host + "]" : url.host;
  if (url.port) s += ":" + std::to_string(url.port);
  return s;
}

bool Same(const ProxyUrl& a, const ProxyUrl& b) {
  if (a.scheme != b.scheme || a.host != b.host || a.port != b.port) return false;
  if (a.account.has_value() != b.account.has_value()) return false;
  return !a.account || (a.account->userName == b.account->userName && a.account->password == b.account->password);
}

bool IsUsableScheme(std::string_view s) { return s == "http" || s == "socks"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> values;
  for (std::size_t start = 0; start <= input.size() && values.size() < 6;) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    values.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  auto reader = [&](const char* name) -> std::optional<std::string> {
    for (std::size_t i = 0; i < values.size(); ++i)
      if (std::string_view(name) == nimbic::net::kProxyVariables[i]) return values[i];
    return std::nullopt;
  };
  const nimbic::net::SystemProxyConfig config = nimbic::net::ProxyConfigFromEnvironment(reader);

  const std::vector<std::u16string_view> entries = Entries(config.proxyString);
  Check(entries.size() == config.accounts.size());
  std::size_t entry = 0;
  std::optional<std::size_t> firstUsable;
  std::optional<ProxyUrl> firstUsableUrl;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string_view bare = i == 5 ? "socks" : "http";
    const char* why = nullptr;
    const std::optional<ProxyUrl> url = nimbic::net::ParseProxyUrl(values[i], bare, &why);
    if (!url) {
      Check(why != nullptr);
      continue;
    }
    Check(entry < entries.size());
    const std::u16string_view e = entries[entry];
    Check(e.find(u'=') != std::u16string_view::npos && e.find(u'=') == e.rfind(u'='));
    Check(!url->host.empty());
    for (char c : url->host) Check(c > 0x20 && c < 0x7F && c != ';' && c != '=' && c != '@' && c != '/' && c != '[');
    Check(url->port != 0 || !IsUsableScheme(url->scheme));
    Check(url->account.has_value() == config.accounts[entry].has_value());

    const std::optional<ProxyUrl> again = nimbic::net::ParseProxyUrl(AsUrl(*url), "http");
    Check(again.has_value() && Same(*url, *again));

    if (IsUsableScheme(url->scheme) && !firstUsable) {
      firstUsable = entry;
      firstUsableUrl = url;
    }
    ++entry;
  }
  Check(entry == entries.size());

  const std::optional<nimbic::net::SystemProxyChoice> choice = nimbic::net::ChooseSystemProxy(config.proxyString);
  Check(choice.has_value() == firstUsable.has_value());
  if (choice) {
    Check(choice->entry == *firstUsable);
    Check(choice->type == (firstUsableUrl->scheme == "http" ? 4 : 1));
    Check(choice->host == std::u16string(firstUsableUrl->host.begin(), firstUsableUrl->host.end()));
    Check(choice->port == firstUsableUrl->port);
  }

  // The raw bytes as a proxy string, one unit per byte.
  const std::u16string raw(input.begin(), input.end());
  if (const auto any = nimbic::net::ChooseSystemProxy(raw)) {
    const std::vector<std::u16string_view> rawEntries = Entries(raw);
    Check(any->entry < rawEntries.size());
    Check(any->type == 1 || any->type == 4);
    Check(!any->host.empty() && any->port != 0);
    Check(rawEntries[any->entry].find(any->host) != std::u16string_view::npos);
    Check(rawEntries[any->entry].find(u';') == std::u16string_view::npos);
  }
  return 0;
}
