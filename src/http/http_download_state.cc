// DownloadState: construction, the reset between transfers, and the small
// text helpers of the download client.
#include "http/download_state.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <nimbic/base/zt_string.h>
#include <nimbic/util/convert.h>

namespace nimbic::http::internal {

DownloadState::DownloadState(CZTHttpDownload* owner) : owner(owner) {
  wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

DownloadState::~DownloadState() {
  CloseSocket();
  connector.reset();
  if (wake_fd >= 0) close(wake_fd);
}

void DownloadState::ResetTransfer() {
  host.clear();
  port = 80;
  path.clear();
  response_head.clear();
  recv_buffer.reset();
  recv_used = 0;
  status_code = 0;
  content_length = 0;
  chunked = false;
  chunk_trailer = false;
  reader.reset();
  writer.reset();
  cookie.reset();
  connector.reset();
  chunker.reset();
  reconnect = false;
  error_code = kHttpCompleteFail;
  redirect_count = 0;
  CloseSocket();
}

void DownloadState::CloseSocket() {
  if (socket >= 0) close(socket);
  socket = -1;
}

std::string ToUtf8(std::u16string_view text) {
  if (text.empty()) return {};
  CZTStringA narrow(tagUTF8{}, text.data(), static_cast<int>(text.size()));
  return std::string(narrow.GetString(), static_cast<size_t>(narrow.GetLength()));
}

std::u16string FromUtf8(std::string_view text) {
  if (text.empty()) return {};
  CZTStringW wide = Util::Convert::Utf8ToWS(text.data(), static_cast<int>(text.size()));
  return std::u16string(wide.GetString(), static_cast<size_t>(wide.GetLength()));
}

DWORD LeadingDecimal(std::u16string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
  DWORD value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    value = value * 10 + static_cast<DWORD>(text[at] - u'0');
  }
  return value;
}

namespace {
std::atomic<bool> g_loopback_bypass{true};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

bool BypassesEnvProxy(std::string_view host, std::string_view noProxy) {
  if (g_loopback_bypass &&
      (host.starts_with("127.") || EqualsNoCase(host, "localhost") || host == "::1" || host == "[::1]")) {
    return true;
  }
  size_t at = 0;
  while (at < noProxy.size()) {
    size_t end = noProxy.find_first_of(", \t", at);
    if (end == std::string_view::npos) end = noProxy.size();
    std::string_view entry = noProxy.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (const size_t colon = entry.rfind(':'); colon != std::string_view::npos && entry.find(':') == colon) {
      entry = entry.substr(0, colon);
    }
    if (entry.starts_with(".")) entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (EqualsNoCase(host, entry)) return true;
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        EqualsNoCase(host.substr(host.size() - entry.size()), entry)) {
      return true;
    }
  }
  return false;
}

void SetLoopbackBypassForTesting(bool bypass) { g_loopback_bypass = bypass; }

bool BypassesEnvProxy(std::string_view host) {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* value = std::getenv(name); value && *value) return BypassesEnvProxy(host, value);
  }
  return BypassesEnvProxy(host, {});
}

}  // namespace nimbic::http::internal
