// CZTHttpDownload: settings, and the results of the last transfer.
#include <nimbic/http/http_download.h>

#include <filesystem>
#include <system_error>

#include <nimbic/log/zt_log.h>
#include <nimbic/util/convert.h>

#include "http/download_state.h"
#include "http/http_head.h"
#include "http/http_ui_proxy.h"

using nimbic::http::internal::DownloadState;
using nimbic::http::internal::kLogTag;
using nimbic::http::internal::ToUtf8;

namespace {
// Value of one hex digit in either case, or -1, which QueryInfo tests for before it stores a byte.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}
bool Empty(LPCWSTR text) { return !text || !*text; }
}  // namespace

// The window kept here is where NotifyComplete and the Post methods send their messages, so the
// sink has to be set before a transfer whose events matter. A null sink is ignored and leaves an
// earlier one in place.
void CZTHttpDownload::SetUIInterface(CZTHttpDownloadSink* sink) {
  if (!sink) return;
  DownloadState& s = *state_;
  nimbic::http::CHttpUIProxy* proxy = nimbic::http::CHttpUIProxy::Get();
  if (!proxy) return;
  proxy->Register(this, sink);
  s.ui_proxy = proxy;
  s.ui_window = proxy->window();
  s.sink_set = true;
}

void CZTHttpDownload::SetEventMask(BYTE mask) { state_->event_mask = mask; }

void CZTHttpDownload::SetAutoResume(int on) { state_->auto_resume = on != 0; }

void CZTHttpDownload::SetReceiveTimeout(DWORD ms) { state_->receive_timeout_ms = ms; }

// The line goes into the head as it stands and gets its CRLF here, so it must not bring its own.
// Added lines last until NotifyComplete or ClearRequestHeader and then have to be added again.
int CZTHttpDownload::AddInfo(LPCWSTR line) {
  if (Empty(line)) return 0;
  state_->extra_headers.push_back(ToUtf8(line) + "\r\n");
  return 1;
}

int CZTHttpDownload::AddInfo(LPCWSTR name, LPCWSTR value) {
  if (Empty(name) || Empty(value)) return 0;
  state_->extra_headers.push_back(ToUtf8(name) + ": " + ToUtf8(value) + "\r\n");
  return 1;
}

int CZTHttpDownload::AddInfo(LPCWSTR name, DWORD value) {
  if (Empty(name)) return 0;
  state_->extra_headers.push_back(ToUtf8(name) + ": " + std::to_string(value) + "\r\n");
  return 1;
}

// Writes the bytes as upper-case hex, two digits each with the high half first: 0x3F becomes 3F.
// The BYTE overload of QueryInfo reads the same form back.
int CZTHttpDownload::AddInfo(LPCWSTR name, const BYTE* data, DWORD length) {
  if (Empty(name) || !data || length == 0) return 0;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string value;
  value.reserve(length * 2);
  for (DWORD i = 0; i < length; ++i) {
    value += kHex[data[i] >> 4];
    value += kHex[data[i] & 15];
  }
  state_->extra_headers.push_back(ToUtf8(name) + ": " + value + "\r\n");
  return 1;
}

void CZTHttpDownload::ClearRequestHeader() {
  state_->extra_headers.clear();
  state_->custom_data.Reset();
}

void CZTHttpDownload::ResetFormData() {
  state_->boundary.clear();
  state_->form_prolog.clear();
}

void CZTHttpDownload::SetCustomData(IUnknown* data) { state_->custom_data = ComPtr<IUnknown>(data); }

// On success the caller owns the reference added here and must release it; when there is no custom
// data, *out is set to null.
int CZTHttpDownload::GetCustomData(IUnknown** out) {
  if (!out) return 0;
  *out = state_->custom_data.Get();
  if (!*out) return 0;
  (*out)->AddRef();
  return 1;
}

void CZTHttpDownload::SetProxySettings(IZTData* settings) { state_->proxy_settings = ComPtr<IZTData>(settings); }

void CZTHttpDownload::SetUseIEProxy(int on) {
  state_->use_env_proxy = on != 0;
  ZTLOG(3, kLogTag, u"Id[%u] SetUseIEProxy [%d]", state_->instance_id, on);
}

void CZTHttpDownload::SetUseUtf8Head(int) {}
void CZTHttpDownload::SetFileSizeLimit(DWORD) {}
int CZTHttpDownload::EnableKelpNetworkSettings(int) { return 1; }

DWORD CZTHttpDownload::GetStatusCode() const { return state_->status_code; }

int CZTHttpDownload::GetRawResponseHeader(CZTStringW& out) const {
  out = state_->response_head.c_str();
  return state_->response_head.empty() ? 0 : 1;
}

// Searches the current response head, which ReConnect clears, so after a redirect it answers for
// the latest response. out is left alone when the header is missing. The other overloads go
// through this one with trim on.
int CZTHttpDownload::QueryInfo(LPCWSTR name, CZTStringW& out, int trim) const {
  if (Empty(name)) return 0;
  std::u16string value;
  if (!nimbic::http::QueryHeader(state_->response_head, name, value, trim != 0)) return 0;
  out = value.c_str();
  return 1;
}

int CZTHttpDownload::QueryInfo(LPCWSTR name, DWORD& value) const {
  CZTStringW text;
  if (!QueryInfo(name, text, 1)) return 0;
  DWORD number = 0;
  Util::Convert::StringToDWordW(text.GetString(), number);
  value = number;
  return 1;
}

// Reduces the number to a flag: 7 gives 1, and 0 gives 0.
int CZTHttpDownload::QueryInfo(LPCWSTR name, int& value) const {
  DWORD number = 0;
  if (!QueryInfo(name, number)) return 0;
  value = number != 0 ? 1 : 0;
  return 1;
}

// The text must hold exactly two hex digits per byte, so a 16-byte buffer takes 32 characters.
int CZTHttpDownload::QueryInfo(LPCWSTR name, BYTE* data, DWORD length) const {
  CZTStringW text;
  if (!data || length == 0 || !QueryInfo(name, text, 1)) return 0;
  if (static_cast<DWORD>(text.GetLength()) != length * 2) return 0;
  const WCHAR* digits = text.GetString();
  // All digits are checked before the first byte is stored, so a bad header leaves data untouched.
  for (DWORD i = 0; i < length; ++i) {
    const int high = HexDigit(digits[2 * i]);
    const int low = HexDigit(digits[2 * i + 1]);
    if (high < 0 || low < 0) return 0;
  }
  for (DWORD i = 0; i < length; ++i) {
    // The digits 3 and F give 3 << 4 | 15, which is 63.
    data[i] = static_cast<BYTE>(HexDigit(digits[2 * i]) << 4 | HexDigit(digits[2 * i + 1]));
  }
  return 1;
}

// WriteConentData may create the writer with the first body bytes, so a response without a body
// can leave none and give 0.
int CZTHttpDownload::GetDownloadedFilePath(CZTStringW& out) const {
  if (!state_->writer) return 0;
  return state_->writer->GetFilePath(out) ? 1 : 0;
}

int CZTHttpDownload::GetDownloadedBuffer(const BYTE** data, DWORD* length) const {
  if (!state_->writer) return 0;
  return state_->writer->GetBuffer(data, length) ? 1 : 0;
}

int CZTHttpDownload::GetResponseFileName(CZTStringW& out) const {
  out = nimbic::http::ResponseFileName(state_->response_head, state_->url).c_str();
  return 1;
}

// The caller's time is written only after the date has parsed, so it keeps its value on failure.
int CZTHttpDownload::GetLastModifyTime(SYSTEMTIME* time) const {
  if (!time) return 0;
  std::u16string value;
  nimbic::http::QueryHeader(state_->response_head, u"Last-Modified", value, true);
  SYSTEMTIME parsed{};
  if (!nimbic::http::ParseHttpDate(value, parsed)) {
    ZTLOG(1, kLogTag, u"Id[%u] Get Last Modify Time FAIL [%s]", state_->instance_id, value.c_str());
    return 0;
  }
  *time = parsed;
  ZTLOG(3, kLogTag, u"Id[%u] GetLastModifyTime [%s]-->[%s]", state_->instance_id, value.c_str(),
        nimbic::http::FormatHttpDate(parsed).c_str());
  return 1;
}

// Works for a file destination alone and reports whether the copy was made; the error_code
// overloads report file system failures instead of throwing.
int CZTHttpDownload::MoveDownloadFile(LPCWSTR dest, int deleteSource) {
  DownloadState& s = *state_;
  CZTStringW downloaded;
  if (Empty(dest) || !s.writer || s.writer->kind() != nimbic::http::kDestFile || !s.writer->GetFilePath(downloaded) ||
      downloaded.GetLength() == 0) {
    return 0;
  }
  // The writer has to be done with the file before it is copied or removed.
  s.writer->Close();
  const std::filesystem::path source(ToUtf8(downloaded.GetString()));
  const std::filesystem::path target(ToUtf8(dest));
  std::error_code ec;
  // After a 404, for example, the file is removed, copy_file then finds no source and the result
  // is 0.
  if (s.status_code != 200 && s.status_code != 206) {
    const bool deleted = std::filesystem::remove(source, ec);
    ZTLOG(3, kLogTag, u"Id[%u] MoveDownloadFile,Delete bDelRet[%d] Download File[%s]", s.instance_id, deleted ? 1 : 0,
          downloaded.GetString());
  }
  const bool copied =
      std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
  // The source goes only once its copy exists.
  if (deleteSource && copied) {
    const bool deleted = std::filesystem::remove(source, ec);
    ZTLOG(3, kLogTag, u"Id[%u] MoveDownloadFile,Delete bDelRet[%d] Download File[%s] 2", s.instance_id,
          deleted ? 1 : 0, downloaded.GetString());
  }
  return copied ? 1 : 0;
}

void CZTHttpDownload::InitDownloadTempDirectory(LPCWSTR dir) { nimbic::http::SetDownloadTempDirectory(dir); }
