// DownloadState: everything one CZTHttpDownload keeps for its transfers, and
// the steps of a transfer that run on the worker thread (the read pass, the
// body framing, writing the body, completion). The caller's thread touches
// it only while no worker runs; `running` and `stop` are the exceptions.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nimbic/data/data_interfaces.h>
#include <nimbic/http/http_download.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/types.h>

#include "http/http_chunker.h"
#include "http/http_cookie_read_writer.h"
#include "http/http_request_data_reader.h"
#include "http/http_response_data_writer.h"
#include "http/http_tcp_connector.h"
#include "platform/window.h"

namespace nimbic::http {
class CHttpUIProxy;
}

namespace nimbic::http::internal {

inline constexpr const char16_t* kLogTag = u"HttpDownload";
inline constexpr DWORD kDefaultReceiveTimeoutMs = 60000;
inline constexpr int kMaxRetries = 3;
inline constexpr int kMaxRedirects = 20;

// The outcome of one read pass.
enum class ReadResult {
  kMore,      // wait for the next pass
  kComplete,  // the body is complete
  kClosed,    // the server closed the connection (or went silent)
  kFailed,    // the response cannot go on: see reconnect / error_code
};

struct DownloadState {
  explicit DownloadState(CZTHttpDownload* owner);
  ~DownloadState();

  // Drops everything of the previous transfer (start of a new one).
  void ResetTransfer();

  // Worker steps.
  std::string BuildRequestHead();
  ReadResult ReadData();
  bool AnalyseResponseData();
  bool GetContentInfoFromHead();
  bool WriteConentData(const BYTE* data, DWORD length, bool* complete);
  void NotifyComplete(int code);
  // Notifications through the UI proxy's window.
  void PostProgress(DWORD done, DWORD total);
  void PostRedirect();
  void PostReconnect();

  // Starts connecting to host:port on the calling thread; false when the
  // attempt could not be started.
  bool Connect();
  // Closes the connected socket, if any.
  void CloseSocket();

  CZTHttpDownload* owner;
  std::atomic<int> running{0};
  BYTE event_mask = 8;
  bool sink_set = false;
  CHttpUIProxy* ui_proxy = nullptr;
  platform::HWND ui_window = 0;
  std::u16string host;
  WORD port = 80;
  std::string method;
  std::u16string url;
  std::u16string path;
  std::string if_modified_since;
  int retry_count = 0;
  int redirect_count = 0;
  bool multipart = false;
  std::string boundary;
  std::string form_prolog;
  std::string binary_part;  // the binary part's header of the running post
  std::unique_ptr<BYTE[]> recv_buffer;
  DWORD recv_capacity = 10240;
  DWORD recv_used = 0;
  bool recv_filled = false;  // the last pass filled the receive buffer
  std::u16string response_head;
  DWORD status_code = 0;
  DWORD content_length = 0;
  bool chunked = false;
  bool chunk_trailer = false;
  std::vector<std::string> extra_headers;  // whole lines with CR LF, UTF-8
  ComPtr<IUnknown> custom_data;
  std::unique_ptr<CHttpRequestDataReader> reader;
  std::unique_ptr<CHttpResponseDataWriter> writer;
  std::unique_ptr<CHttpCookieReadWriter> cookie;
  std::unique_ptr<CHttpTCPConnector> connector;
  std::unique_ptr<CHttpChunker> chunker;
  bool auto_resume = false;
  int socket = -1;
  bool reconnect = false;
  int error_code = kHttpCompleteFail;
  DWORD instance_id = 0;

  DWORD receive_timeout_ms = kDefaultReceiveTimeoutMs;
  ComPtr<IZTData> proxy_settings;  // from SetProxySettings
  bool use_env_proxy = false;      // SetUseIEProxy
  // Stop request for the worker: the flag, and a descriptor that polls
  // readable once it is set, so that a blocked worker wakes at once.
  std::atomic<bool> stop{false};
  int wake_fd = -1;
};

// UTF-16 to UTF-8 and back.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
// The leading decimal digits of text after blanks (none: 0), modulo 2^32;
// *overflow, when given, is set when the digits do not fit in 32 bits.
DWORD LeadingDecimal(std::u16string_view text, bool* overflow = nullptr);

// Whether a connection to host should bypass the environment's proxy:
// loopback hosts and no_proxy (NO_PROXY) entries ("*", the host, or a
// domain suffix; ports ignored).
bool BypassesEnvProxy(std::string_view host, std::string_view noProxy);
bool BypassesEnvProxy(std::string_view host);
// Tests: false lets loopback hosts use the environment's proxy too.
void SetLoopbackBypassForTesting(bool bypass);

// Access to a download's state for the UI proxy and the worker helpers.
class HttpUIProxyAccess {
 public:
  static DownloadState& State(CZTHttpDownload* download) { return *download->state_; }
};

}  // namespace nimbic::http::internal
