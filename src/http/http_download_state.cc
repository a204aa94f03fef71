// DownloadState: construction, the reset between transfers, and the small
// text helpers of the download client.
#include "http/download_state.h"
#include "net/proxy_bypass.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include <nimbic/base/zt_string.h>
#include <nimbic/util/convert.h>

namespace nimbic::http::internal {

DownloadState::DownloadState(CZTHttpDownload* owner) : owner(owner) {
  // Non-blocking, so the read in OnConnect returns at once when no wake is pending. If eventfd
  // fails, wake_fd is negative and Run polls the socket alone.
  wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// The worker has to have ended by now: Run works on this object and polls wake_fd.
DownloadState::~DownloadState() {
  CloseSocket();
  connector.reset();
  if (wake_fd >= 0) close(wake_fd);
}

// Prepares for a new transfer. Unlike ReConnect it also drops the writer, the cookies and
// redirect_count; settings such as the event mask and the proxy choice stay.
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
  multipart = false;
  binary_part.clear();
  CloseSocket();
}

// The -1 makes a second call do nothing; without it, a descriptor number reused by another open
// could be closed.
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

// Skips leading blanks and reads digits up to the first other character; no digits give 0. value
// wraps, wide does not: for 4294967296 value is 0 and wide is 4294967296, so overflow is set. wide
// stops growing once past 32 bits, which keeps long digit runs from wrapping it as well.
DWORD LeadingDecimal(std::u16string_view text, bool* overflow) {
  size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
  std::uint64_t wide = 0;
  DWORD value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    value = value * 10 + static_cast<DWORD>(text[at] - u'0');
    if (wide <= 0xFFFFFFFFu) wide = wide * 10 + static_cast<std::uint64_t>(text[at] - u'0');
  }
  if (overflow) *overflow = wide > 0xFFFFFFFFu;
  return value;
}

namespace {
std::atomic<bool> g_loopback_bypass{true};
}  // namespace

bool BypassesEnvProxy(std::string_view host, std::string_view noProxy) {
  return (g_loopback_bypass && net::IsLoopbackHost(host)) || net::NoProxyListsHost(host, noProxy);
}

void SetLoopbackBypassForTesting(bool bypass) { g_loopback_bypass = bypass; }

bool BypassesEnvProxy(std::string_view host) {
  return (g_loopback_bypass && net::IsLoopbackHost(host)) || net::NoProxyListsHost(host);
}

}  // namespace nimbic::http::internal
