// The end of an attempt: completion, the connection set-up of every attempt,
// and the next attempt after a redirect or a cut-off transfer.
#include <nimbic/http/http_download.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include <nimbic/data/data_util.h>
#include <nimbic/log/zt_log.h>
#include <nimbic/net/network.h>

#include "http/download_state.h"
#include "http/http_head.h"
#include "http/http_ui_proxy.h"
#include "http/http_url.h"

namespace nimbic::http::internal {

// Flush runs whatever the code is, but its failure replaces just the two successful codes; an
// error that is already set stays as the cause.
void DownloadState::NotifyComplete(int code) {
  if (writer) {
    // The last cached bytes reach the file only now.
    if (!writer->Flush() && (code == kHttpCompleteSuccess || code == kHttpCompleteNotModified)) {
      ZTLOG(1, kLogTag, u"Id[%u] Flush Content FAIL", instance_id);
      code = kHttpCompleteStoreFail;
    }
    writer->Close();
  }
  // BuildRequestHead copies these into the head of every attempt, so they have to last through
  // redirects and retries and are dropped once the whole transfer ends.
  extra_headers.clear();
  boundary.clear();
  form_prolog.clear();
  multipart = false;
  if (code != kHttpCompleteSuccess && code != kHttpCompleteNotModified) {
    ZTLOG(1, kLogTag, u"Id[%u] $$$$$$$$$$$$$$$$$$$$$$ Fail NotifyComplete nError[%d]", instance_id, code);
  } else {
    CZTStringW trailer;
    if (chunker && chunker->GetTrailer(trailer) && trailer.GetLength() > 0) {
      const std::u16string text(trailer.GetString(), static_cast<size_t>(trailer.GetLength()));
      // Trailer fields join the head, so QueryInfo and GetRawResponseHeader see them too.
      response_head += text;
      ZTLOG(3, kLogTag, u"Id[%u] strTrailer[%s]", instance_id, MaskSecrets(text).c_str());
    }
    ZTLOG(3, kLogTag, u"Id[%u] Success NotifyComplete nError[%d]", instance_id, code);
  }
  // Once running is clear the caller's thread may start the next transfer
  // and replace the id and window.
  const platform::HWND window = ui_window;
  const platform::LPARAM param = CompleteParam(instance_id, code);
  running = 0;
  CHttpUIProxy::PostTo(window, kMsgComplete, owner, param);
}

void DownloadState::PostProgress(DWORD done, DWORD total) {
  CHttpUIProxy::PostTo(ui_window, kMsgProgress, owner,
                       reinterpret_cast<platform::LPARAM>(new ProgressPair{done, total, instance_id}));
}

void DownloadState::PostRedirect() {
  auto* note = new RedirectNote{instance_id, url};
  if (!CHttpUIProxy::PostTo(ui_window, kMsgRedirect, owner, reinterpret_cast<platform::LPARAM>(note))) {
    ZTLOG(1, kLogTag, u"Id[%u] Post Redirect Fail", instance_id);
  }
}

void DownloadState::PostReconnect() {
  if (!CHttpUIProxy::PostTo(ui_window, kMsgReconnect, owner, static_cast<platform::LPARAM>(instance_id))) {
    ZTLOG(1, kLogTag, u"Id[%u] Post ReConnect Fail", instance_id);
  }
}

// Explicit proxy settings win; otherwise the system proxy is looked up, unless the host bypasses
// it, and a type of 0 leaves the connection direct. A true result does not mean connected: the
// worker starts only once OnConnect gets the socket.
bool DownloadState::Connect() {
  connector = std::make_unique<CHttpTCPConnector>(owner, instance_id);
  if (proxy_settings) {
    connector->SetProxyInfo(proxy_settings.Get());
  } else if (use_env_proxy && !BypassesEnvProxy(ToUtf8(host))) {
    ComPtr<IZTData> settings;
    BYTE type = 0;
    if (Util::Data::CreateZTData(&settings) && Util::Network::GetIEProxySetting(settings.Get(), type) && type != 0) {
      connector->SetProxyInfo(settings.Get());
    }
  }
  return connector->Connect(host, port);
}

}  // namespace nimbic::http::internal

using nimbic::http::internal::DownloadState;
using nimbic::http::internal::kLogTag;

// Takes ownership of a connected socket: it goes into the state or, when the transfer has stopped
// running meanwhile, is closed at once so the descriptor does not leak.
void CZTHttpDownload::OnConnect(int success, unsigned socket) {
  DownloadState& s = *state_;
  if (!s.running) {
    if (success) close(static_cast<int>(socket));
    return;
  }
  if (!success) {
    ZTLOG(1, kLogTag, u"Id[%u] Connect Fail [%s]", s.instance_id, s.url.c_str());
    s.NotifyComplete(kHttpCompleteConnectFail);
    return;
  }
  // The worker of the previous attempt has posted its last message and is
  // on its way out.
  WaitThread(5000);
  s.CloseSocket();
  s.socket = static_cast<int>(socket);
  const int flags = fcntl(s.socket, F_GETFL);
  if (flags >= 0) fcntl(s.socket, F_SETFL, flags | O_NONBLOCK);
  // Cleared after the wait, since the old worker reads the same flag and could otherwise miss its
  // order to stop.
  s.stop = false;
  // An eventfd stays readable until its counter is read. A count left from an earlier stop would
  // wake every poll in Run, which then goes back to the top of its loop without touching the
  // socket. One read takes a count of, say, 2 back to 0.
  if (s.wake_fd >= 0) {
    std::uint64_t drained = 0;
    [[maybe_unused]] ssize_t ignored = read(s.wake_fd, &drained, sizeof drained);
  }
  ZTLOG(3, kLogTag, u"Id[%u] Connect [%s] Success Start Thread ", s.instance_id, s.url.c_str());
  if (!StartThread()) {
    ZTLOG(1, kLogTag, u"Id[%u] StartThread Fail", s.instance_id);
    s.CloseSocket();
    s.NotifyComplete(kHttpCompleteFail);
  }
}

// Starts another attempt with the same writer, cookies and request lines. Returns 1 when the
// connection is under way; on 0 there was either no running transfer or NotifyComplete has ended
// it.
int CZTHttpDownload::ReConnect() {
  DownloadState& s = *state_;
  if (!s.running) return 0;
  ++s.retry_count;
  // The count is raised first, so retry number kMaxRetries is still made and the next one fails.
  if (s.retry_count > nimbic::http::internal::kMaxRetries) {
    ZTLOG(1, kLogTag, u"Id[%u] m_oRequestInfo.m_nRetryTimes[%d] > [%d],FAIL", s.instance_id, s.retry_count,
          nimbic::http::internal::kMaxRetries);
    s.NotifyComplete(kHttpCompleteFail);
    return 0;
  }
  ZTLOG(3, kLogTag, u"Id[%u] ReConnect,m_nRetryTimes[%d] URL[%s]", s.instance_id, s.retry_count, s.url.c_str());
  WaitThread(5000);
  s.CloseSocket();
  // ReadData takes an empty head to mean that the head is still to come, and
  // GetContentInfoFromHead sets chunked but does not clear it, so leftovers would misread the new
  // response.
  s.response_head.clear();
  s.content_length = 0;
  s.chunked = false;
  s.chunk_trailer = false;
  s.status_code = 0;
  s.error_code = kHttpCompleteFail;
  s.reconnect = false;
  s.recv_used = 0;
  s.chunker.reset();
  // SendSome has moved the reader forward; the new request has to send its body from the first
  // byte.
  if (s.reader) s.reader->Rewind();
  s.connector.reset();
  nimbic::http::CrackedUrl cracked;
  if (!nimbic::http::CrackUrl(s.url, cracked)) {
    ZTLOG(1, kLogTag, u"Id[%u] CrackUrl[%s] Fail", s.instance_id, s.url.c_str());
    s.NotifyComplete(kHttpCompleteFail);
    return 0;
  }
  s.host = cracked.host;
  s.port = cracked.port;
  s.path = cracked.path;
  if (!s.Connect()) {
    ZTLOG(1, kLogTag, u"Id[%u] OnRedirect Connect[%s:%d] Fail", s.instance_id, s.host.c_str(),
          static_cast<int>(s.port));
    s.connector.reset();
    s.NotifyComplete(kHttpCompleteFail);
    return 0;
  }
  return 1;
}
