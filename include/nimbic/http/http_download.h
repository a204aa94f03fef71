// CZTHttpDownload: an HTTP/1.1 client for one transfer at a time: GET into a
// file (with resume) or into memory, POST of a file or a memory block, and
// multipart form posts. The caller's thread starts a transfer and receives
// every notification of its CZTHttpDownloadSink on that thread, through the
// message loop of the thread that registered the first sink; the exchange
// itself runs on the object's own worker thread.
#pragma once

#include <memory>

#include <nimbic/base/zt_string.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/export.h>
#include <nimbic/platform/types.h>
#include <nimbic/platform/unknown.h>
#include <nimbic/timer/thread_model.h>

class CZTHttpDownload;

namespace nimbic::http::internal {
struct DownloadState;  // the transfer's state, shared with the worker
class HttpUIProxyAccess;
}  // namespace nimbic::http::internal

// Completion codes given to CZTHttpDownloadSink::OnComplete.
enum ZTHttpComplete : int {
  kHttpCompleteSuccess = 0,       // body complete, or closed by the server with no length known
  kHttpCompleteNotModified = 1,   // status 304
  kHttpCompleteFail = 2,          // unexpected status, bad URL, redirect or retry limit
  kHttpCompleteDenied = 3,        // status 401/402, or closed after a status other than 200/206
  kHttpCompleteStoreFail = 4,     // the body could not be stored
  kHttpCompleteConnectFail = 5,   // the connection could not be established
  kHttpCompleteNotFound = 7,      // status 404
  kHttpCompleteUnavailable = 8,   // status 503
};

// Notifications of one download object, on the thread that registered the
// first sink of the process. This client raises OnProgress, OnComplete and
// OnRedirected only.
class NIMBIC_API CZTHttpDownloadSink {
 public:
  virtual ~CZTHttpDownloadSink();
  virtual void OnConnecting(CZTHttpDownload* download, const WCHAR* text);
  virtual void OnConnected(CZTHttpDownload* download);
  virtual void OnDownloadStart(CZTHttpDownload* download, DWORD a, DWORD b);
  // Downloads (event mask 0x10): bytes in the destination and the content
  // length (0 when unknown). Uploads: bytes sent and the body's length.
  virtual void OnProgress(CZTHttpDownload* download, DWORD done, DWORD total);
  // Exactly once per started transfer, unless it was cancelled.
  virtual void OnComplete(CZTHttpDownload* download, int error) = 0;
  // Before the redirected request is made.
  virtual void OnRedirected(CZTHttpDownload* download, const WCHAR* newUrl);
  virtual void OnError(CZTHttpDownload* download, DWORD error);
};

// Result of a connection attempt: success 1 with the connected socket's
// descriptor, or 0 and 0.
class NIMBIC_API CHttpTCPConnectorSink {
 public:
  virtual ~CHttpTCPConnectorSink();
  virtual void OnConnect(int success, unsigned socket) = 0;
};

class NIMBIC_API CZTHttpDownload : public CHttpTCPConnectorSink, public CZTThreadModel {
 public:
  CZTHttpDownload();
  ~CZTHttpDownload() override;

  // Starting a transfer. Each returns nonzero when the transfer started;
  // completion comes later through OnComplete. Refused (0, logged) for a
  // null URL, while a transfer runs, without a sink, or for a URL without a
  // host after "//".
  //
  // GET into filePath (null or empty: a new temporary file). Unless resume
  // or auto resume is on, an existing file is emptied first; otherwise the
  // request asks for the bytes after those it holds (a whole-body answer
  // replaces them). ifModifiedSince may be null.
  int Download(LPCWSTR url, const SYSTEMTIME* ifModifiedSince, LPCWSTR filePath, int resume);
  // GET into memory (at most 102400000 bytes); read with GetDownloadedBuffer.
  int DownloadToBuffer(LPCWSTR url, const SYSTEMTIME* ifModifiedSince);
  // POST of a file's bytes (the file must exist and not be empty), or of a
  // copy of length bytes. The response body goes to a new temporary file.
  int Upload(LPCWSTR url, LPCWSTR filePath);
  int Upload(LPCWSTR url, const BYTE* data, DWORD length);
  // Multipart form post: one part per AddFormData field, then one binary
  // part named fieldName holding the bytes or the file's content.
  int AddFormData(LPCWSTR name, LPCWSTR value);
  int UploadFormData(LPCWSTR url, LPCWSTR fieldName, const BYTE* data, DWORD length);
  int UploadFormData(LPCWSTR url, LPCWSTR fieldName, LPCWSTR filePath);

  // Settings; call them while no transfer runs.
  // Registers the sink of this object (null is ignored). Without it every
  // start fails.
  void SetUIInterface(CZTHttpDownloadSink* sink);
  // 0x10 enables download progress notifications; the default is 8.
  void SetEventMask(BYTE mask);
  void SetAutoResume(int on);
  // Extra request header lines, sent in the order added: a whole line, a
  // name and value, a value as "%u", or bytes as upper-case hexadecimal.
  // Empty arguments give 0.
  int AddInfo(LPCWSTR line);
  int AddInfo(LPCWSTR name, LPCWSTR value);
  int AddInfo(LPCWSTR name, DWORD value);
  int AddInfo(LPCWSTR name, const BYTE* data, DWORD length);
  // Drops the extra headers and the custom data.
  void ClearRequestHeader();
  void ResetFormData();
  void SetCustomData(IUnknown* data);
  // *out gets a new reference (null when none); 1 when there was one.
  int GetCustomData(IUnknown** out);
  // Connections go through the proxy these settings name (the keys of
  // CZTConnectTCP::SetProxyInfo); null goes direct again.
  void SetProxySettings(IZTData* settings);
  // Nonzero: connections use the environment's proxy (http_proxy,
  // all_proxy, no_proxy), as GetIEProxySetting reads it; loopback hosts and
  // hosts that no_proxy lists connect directly. SetProxySettings wins.
  void SetUseIEProxy(int on);
  // A response that sends no byte for ms milliseconds (default 60000; 0
  // waits without a limit) counts as cut off by the server: a body that was
  // under way is resumed as after a close, with the same retry limit.
  void SetReceiveTimeout(DWORD ms);
  // Accepted and ignored.
  void SetUseUtf8Head(int on);
  void SetFileSizeLimit(DWORD limit);
  int EnableKelpNetworkSettings(int on);  // 1

  // Results of the last transfer.
  DWORD GetStatusCode() const;
  int GetRawResponseHeader(CZTStringW& out) const;
  // The value of a response header (first match, case-sensitive name);
  // trimmed of blanks when trim is nonzero. 0 when missing or empty.
  int QueryInfo(LPCWSTR name, CZTStringW& out, int trim) const;
  int QueryInfo(LPCWSTR name, DWORD& value) const;
  int QueryInfo(LPCWSTR name, int& value) const;  // value: 1 when the number is nonzero
  // A value of exactly 2 * length hexadecimal digits, decoded into data.
  int QueryInfo(LPCWSTR name, BYTE* data, DWORD length) const;
  int GetDownloadedFilePath(CZTStringW& out) const;
  // The memory destination's bytes; 0 when nothing was received. The block
  // lives until the next start or the object's end.
  int GetDownloadedBuffer(const BYTE** data, DWORD* length) const;
  // Content-Disposition's file name, else the name of the URL's path.
  int GetResponseFileName(CZTStringW& out) const;
  // Last-Modified as a date (fixed columns, English names).
  int GetLastModifyTime(SYSTEMTIME* time) const;
  // Copies the downloaded file to dest, replacing it, and with deleteSource
  // removes the downloaded file once copied. After a status other than
  // 200/206 the downloaded file is deleted first, so nothing is copied.
  // 1 when copied.
  int MoveDownloadFile(LPCWSTR dest, int deleteSource);

  // Stops the worker (waiting up to 5000 ms) without a completion.
  void CancelDownload();
  // The next attempt of the current transfer (the message loop calls it).
  int ReConnect();
  // The folder for temporary download files, set once per process.
  static void InitDownloadTempDirectory(LPCWSTR dir);

  void OnConnect(int success, unsigned socket) override;

 protected:
  DWORD Run() override;

 private:
  friend class nimbic::http::internal::HttpUIProxyAccess;
  std::unique_ptr<nimbic::http::internal::DownloadState> state_;
};
