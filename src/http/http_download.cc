// CZTHttpDownload: construction, destruction and the calls that start a
// transfer.
#include <nimbic/http/http_download.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

#include <nimbic/log/zt_log.h>

#include "http/download_state.h"
#include "http/http_form.h"
#include "http/http_head.h"
#include "http/http_ui_proxy.h"
#include "http/http_url.h"

using nimbic::http::internal::DownloadState;
using nimbic::http::internal::kLogTag;

namespace {

// Shared by all downloads in the process. The increment comes before the read, so the first start
// gets id 1.
std::atomic<DWORD> g_instance_counter{0};

// The checks and resets every start shares; false (logged) when the start
// is refused. kind names the call in the running-refusal text.
bool BeginStart(DownloadState& s, LPCWSTR url, const char16_t* kind) {
  // The checks down to sink_set change nothing, so a start refused while a transfer runs leaves
  // that transfer alone.
  if (!url) {
    ZTLOG(1, kLogTag, u"Id[%u] Error %s Url Is NULL", s.instance_id, kind);
    return false;
  }
  if (s.running) {
    ZTLOG(1, kLogTag, u"Id[%u] Error %s,m_bRunning[%d] [%s]", s.instance_id, kind, s.running.load(), url);
    return false;
  }
  if (!s.sink_set) {
    ZTLOG(1, kLogTag, u"Id[%u] Init FAIL,!m_oNotifyInfo.bSetSink[%d]", s.instance_id, s.sink_set ? 1 : 0);
    return false;
  }
  // Each start past the first checks takes a new id, even if it fails later. Callers build their
  // reader or writer after BeginStart, so that it carries this id and is not dropped by
  // ResetTransfer.
  s.instance_id = ++g_instance_counter;
  s.ui_proxy = nimbic::http::CHttpUIProxy::Get();
  if (!s.ui_proxy) {
    ZTLOG(1, kLogTag, u"Id[%u] Error Get HttpUIProxy Fail", s.instance_id);
    return false;
  }
  s.ui_window = s.ui_proxy->window();
  s.retry_count = 0;
  // Runs before the URL is parsed, so a bad URL has already cost the previous transfer's data.
  s.ResetTransfer();
  nimbic::http::CrackedUrl cracked;
  if (!nimbic::http::CrackUrl(url, cracked)) {
    ZTLOG(1, kLogTag, u"Id[%u] Error CrackUrl Fail", s.instance_id);
    return false;
  }
  s.url = url;
  s.host = cracked.host;
  s.port = cracked.port;
  s.path = cracked.path;
  return true;
}

// Connects and marks the transfer running; false (logged) when the attempt
// cannot be started.
bool FinishStart(DownloadState& s) {
  // Set before Connect, so that whatever the attempt sets off already sees a running transfer. A
  // failed attempt must clear it again, or BeginStart would refuse the next start.
  s.running = 1;
  if (!s.Connect()) {
    ZTLOG(1, kLogTag, u"Id[%u] Connect[%s:%d] Fail", s.instance_id, s.host.c_str(), static_cast<int>(s.port));
    s.connector.reset();
    s.running = 0;
    return false;
  }
  return true;
}

// A null or invalid time leaves the text empty, which also replaces a condition set earlier.
void SetIfModifiedSince(DownloadState& s, const SYSTEMTIME* time) {
  s.if_modified_since = time ? nimbic::http::FormatIfModifiedSince(*time) : std::string();
}

}  // namespace

CZTHttpDownloadSink::~CZTHttpDownloadSink() = default;
// The notifications do nothing by default, so a sink handles just the ones it needs.
void CZTHttpDownloadSink::OnConnecting(CZTHttpDownload*, const WCHAR*) {}
void CZTHttpDownloadSink::OnConnected(CZTHttpDownload*) {}
void CZTHttpDownloadSink::OnDownloadStart(CZTHttpDownload*, DWORD, DWORD) {}
void CZTHttpDownloadSink::OnProgress(CZTHttpDownload*, DWORD, DWORD) {}
void CZTHttpDownloadSink::OnRedirected(CZTHttpDownload*, const WCHAR*) {}
void CZTHttpDownloadSink::OnError(CZTHttpDownload*, DWORD) {}

CHttpTCPConnectorSink::~CHttpTCPConnectorSink() = default;

CZTHttpDownload::CZTHttpDownload() : state_(std::make_unique<DownloadState>(this)) {
  // The worker blocks in poll; idle priority would only slow transfers on a
  // busy machine.
  EnableLowCpuPriority(0);
}

CZTHttpDownload::~CZTHttpDownload() {
  // The worker has to be stopped before the state it works on is cleared below.
  CancelDownload();
  if (nimbic::http::CHttpUIProxy* proxy = nimbic::http::CHttpUIProxy::Existing()) proxy->Unregister(this);
  state_->extra_headers.clear();
  state_->ResetTransfer();
}

// Returns 1 once connecting has started, which says nothing yet about the transfer's outcome. A 0
// after BeginStart leaves running at 0, so another start can follow.
int CZTHttpDownload::Download(LPCWSTR url, const SYSTEMTIME* ifModifiedSince, LPCWSTR filePath, int resume) {
  DownloadState& s = *state_;
  if (!BeginStart(s, url, u"Download")) return 0;
  s.writer = std::make_unique<nimbic::http::CHttpResponseDataWriter>(s.instance_id);
  if (!s.writer->SetDest(nimbic::http::kDestFile, filePath)) return 0;
  // Old content is emptied only when neither the call nor auto_resume asks to resume. A 500-byte
  // file with resume 0 and auto_resume off is cut to 0 bytes; with resume 1 it keeps its 500.
  if (!resume && !s.auto_resume && s.writer->GetLength() > 0 && !s.writer->SetLength0()) return 0;
  SetIfModifiedSince(s, ifModifiedSince);
  s.method = "GET";
  return FinishStart(s) ? 1 : 0;
}

// Takes the same path as Download with memory as the destination, so there is no old content to
// keep or cut.
int CZTHttpDownload::DownloadToBuffer(LPCWSTR url, const SYSTEMTIME* ifModifiedSince) {
  DownloadState& s = *state_;
  if (!BeginStart(s, url, u"Download")) return 0;
  s.writer = std::make_unique<nimbic::http::CHttpResponseDataWriter>(s.instance_id);
  if (!s.writer->SetDest(nimbic::http::kDestMemory, nullptr)) return 0;
  SetIfModifiedSince(s, ifModifiedSince);
  s.method = "GET";
  return FinishStart(s) ? 1 : 0;
}

int CZTHttpDownload::Upload(LPCWSTR url, LPCWSTR filePath) {
  DownloadState& s = *state_;
  if (!BeginStart(s, url, u"Upload")) return 0;
  s.reader = std::make_unique<nimbic::http::CHttpRequestDataReader>(s.instance_id);
  if (!s.reader->SetFileName(filePath)) {
    ZTLOG(1, kLogTag, u"Id[%u] Error m_pRqDataReade SetFileName Fail [%s]", s.instance_id, filePath ? filePath : u"");
    return 0;
  }
  // An empty file is refused before anything is sent.
  if (s.reader->total_length() == 0) {
    ZTLOG(1, kLogTag, u"Id[%u] Error Upload Length = 0", s.instance_id);
    return 0;
  }
  // A condition on the modification time belongs to a GET, so uploads send none.
  s.if_modified_since.clear();
  s.method = "POST";
  return FinishStart(s) ? 1 : 0;
}

int CZTHttpDownload::Upload(LPCWSTR url, const BYTE* data, DWORD length) {
  DownloadState& s = *state_;
  if (!BeginStart(s, url, u"Upload")) return 0;
  s.reader = std::make_unique<nimbic::http::CHttpRequestDataReader>(s.instance_id);
  // A buffer the reader refuses and one of zero length end the same way, with the same log text.
  if (!s.reader->SetBuffer(data, length) || s.reader->total_length() == 0) {
    ZTLOG(1, kLogTag, u"Id[%u] Error Upload Length = 0", s.instance_id);
    return 0;
  }
  s.if_modified_since.clear();
  s.method = "POST";
  return FinishStart(s) ? 1 : 0;
}

// Adds one text part to form_prolog for a later UploadFormData. The name must not be empty, but
// the value may be. The boundary is made with the first part and then reused, because the parts of
// one body must share it.
int CZTHttpDownload::AddFormData(LPCWSTR name, LPCWSTR value) {
  if (!name || !*name || !value) return 0;
  DownloadState& s = *state_;
  if (s.boundary.empty()) s.boundary = nimbic::http::MakeBoundary();
  s.form_prolog += nimbic::http::FormFieldPart(s.boundary, nimbic::http::internal::ToUtf8(name),
                                               nimbic::http::internal::ToUtf8(value));
  return 1;
}

int CZTHttpDownload::UploadFormData(LPCWSTR url, LPCWSTR fieldName, const BYTE* data, DWORD length) {
  DownloadState& s = *state_;
  if (!BeginStart(s, url, u"UploadFormData")) return 0;
  // The binary part is optional here: fields from AddFormData are enough on their own, and the
  // reader then stays unset. Only a form with neither is refused.
  const bool binary = data && length > 0;
  // This reads form_prolog after BeginStart, so ResetTransfer must leave the fields gathered by
  // AddFormData in place.
  if (s.form_prolog.empty() && !binary) {
    ZTLOG(1, kLogTag, u"Id[%u] Error strFormDatas IsEmpty", s.instance_id);
    return 0;
  }
  // A boundary already exists when AddFormData was called; a new one would not match the parts in
  // form_prolog.
  if (s.boundary.empty()) s.boundary = nimbic::http::MakeBoundary();
  if (binary) {
    s.reader = std::make_unique<nimbic::http::CHttpRequestDataReader>(s.instance_id);
    if (!s.reader->SetBuffer(data, length)) return 0;
    s.binary_part = nimbic::http::BinaryPartHeader(
        s.boundary, nimbic::http::internal::ToUtf8(fieldName ? fieldName : u""), {});
  }
  s.multipart = true;
  s.if_modified_since.clear();
  s.method = "POST";
  return FinishStart(s) ? 1 : 0;
}

int CZTHttpDownload::UploadFormData(LPCWSTR url, LPCWSTR fieldName, LPCWSTR filePath) {
  DownloadState& s = *state_;
  if (!BeginStart(s, url, u"UploadFormData")) return 0;
  // Held locally until the file is accepted, so a refused file leaves no reader in the state.
  auto reader = std::make_unique<nimbic::http::CHttpRequestDataReader>(s.instance_id);
  const bool binary = reader->SetFileName(filePath);
  if (!binary) {
    ZTLOG(1, kLogTag, u"Id[%u] Error m_pRqDataReade SetFileName Fail FileName[%s]", s.instance_id,
          filePath ? filePath : u"");
  }
  if (s.form_prolog.empty() && !binary) {
    ZTLOG(1, kLogTag, u"Id[%u] Error strFormDatas IsEmpty", s.instance_id);
    return 0;
  }
  // The file is required in this overload: form fields alone do not start the post, unlike with
  // the buffer overload.
  if (!binary) return 0;
  if (s.boundary.empty()) s.boundary = nimbic::http::MakeBoundary();
  s.reader = std::move(reader);
  s.binary_part = nimbic::http::BinaryPartHeader(s.boundary,
                                                 nimbic::http::internal::ToUtf8(fieldName ? fieldName : u""),
                                                 nimbic::http::internal::ToUtf8(filePath));
  s.multipart = true;
  s.if_modified_since.clear();
  s.method = "POST";
  return FinishStart(s) ? 1 : 0;
}

// Stops the transfer from the caller's thread and returns the object to idle. The connector goes
// first, so that no new connection is under way while the worker is being stopped.
void CZTHttpDownload::CancelDownload() {
  DownloadState& s = *state_;
  s.connector.reset();
  // Set before the write below, so that a worker woken by wake_fd finds the flag already true.
  s.stop = true;
  if (s.wake_fd >= 0) {
    const std::uint64_t one = 1;
    // An eventfd takes exactly 8 bytes, hence the 64-bit value. The result can be ignored: a
    // counter too full to add to is readable already and wakes the worker just the same.
    [[maybe_unused]] ssize_t ignored = write(s.wake_fd, &one, sizeof one);
  }
  StopThread(5000);
  // Closed after StopThread and not before, since the worker may still be using the descriptor
  // until then.
  s.CloseSocket();
  s.running = 0;
}
