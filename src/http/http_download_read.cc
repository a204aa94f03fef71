// The read pass of a transfer: taking the response off the socket, cutting
// off and analysing its head, the body framing, and storing the body.
#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <nimbic/log/zt_log.h>

#include "http/download_state.h"
#include "http/http_head.h"
#include "http/http_url.h"

namespace nimbic::http::internal {

// One recv per call. While response_head is empty the bytes pile up in recv_buffer until the head
// is whole; after that each pass hands its bytes to WriteConentData and leaves the buffer free. On
// kFailed, Run looks at reconnect and error_code for what comes next.
ReadResult DownloadState::ReadData() {
  if (!recv_buffer) {
    recv_buffer = std::make_unique<BYTE[]>(recv_capacity + 1);
    std::memset(recv_buffer.get(), 0, recv_capacity + 1);
    recv_used = 0;
  }
  recv_filled = false;
  // Straight into the free space: 0 is the server's close, EAGAIN nothing yet.
  const DWORD room = recv_capacity - recv_used;
  // room is at least 1 here: a buffer filled without a complete head fails below, and later passes
  // empty it. With a room of 0, recv would return 0 and look like the server's close.
  const ssize_t got = recv(socket, recv_buffer.get() + recv_used, room, MSG_DONTWAIT);
  if (got == 0) {
    ZTLOG(3, kLogTag, u"Id[%u] ioctlsocket dwLen = 0 Server Close TCP", instance_id);
    return ReadResult::kClosed;
  }
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReadResult::kMore;
    ZTLOG(3, kLogTag, u"Id[%u] recv[%d] Server Close TCP dwLastError[%u]", instance_id, static_cast<int>(got),
          static_cast<DWORD>(errno));
    return ReadResult::kClosed;
  }
  recv_filled = static_cast<DWORD>(got) == room;
  recv_used += static_cast<DWORD>(got);

  const BYTE* body = recv_buffer.get();
  DWORD bodyLength = recv_used;
  if (response_head.empty()) {
    if (recv_used < 4) return ReadResult::kMore;
    const size_t headEnd = FindHeadEnd(recv_buffer.get(), recv_used);
    if (headEnd == 0) {
      if (recv_used >= recv_capacity) {
        ZTLOG(1, kLogTag, u"Id[%u] before [%u] not recv Head Complete,let it Error", instance_id, recv_capacity);
        return ReadResult::kFailed;
      }
      return ReadResult::kMore;
    }
    response_head = FromUtf8(std::string_view(reinterpret_cast<const char*>(recv_buffer.get()), headEnd));
    ZTLOG(3, kLogTag, u"Id[%u] Recv the Http Head \r\n[\r\n%s]", instance_id, MaskSecrets(response_head).c_str());
    if (response_head.empty()) {
      ZTLOG(1, kLogTag, u"Id[%u] strResponseHead Is Empty let is error", instance_id);
      return ReadResult::kFailed;
    }
    if (!AnalyseResponseData()) return ReadResult::kFailed;
    std::u16string lengthText;
    // A length of 0 has no body to wait for, so the transfer ends without a call to
    // WriteConentData. A figure past 32 bits that wraps to 0 cannot get here, because
    // GetContentInfoFromHead has refused it.
    if (!chunked && QueryHeader(response_head, u"Content-Length", lengthText, true) &&
        LeadingDecimal(lengthText) == 0) {
      ZTLOG(3, kLogTag, u"Id[%u] strResponseHead Content-Length=0,Complete", instance_id);
      recv_used = 0;
      return ReadResult::kComplete;
    }
    // headEnd is both the length of the head and the offset of the first body byte: with 1000
    // bytes received and a headEnd of 300, 700 bytes of body are already here.
    body = recv_buffer.get() + headEnd;
    bodyLength = recv_used - static_cast<DWORD>(headEnd);
  }
  recv_used = 0;
  bool complete = false;
  if (bodyLength > 0) {
    if (!WriteConentData(body, bodyLength, &complete)) return ReadResult::kFailed;
    if (method == "GET" && (event_mask & 0x10) && writer) PostProgress(writer->GetLength(), content_length);
  }
  return complete ? ReadResult::kComplete : ReadResult::kMore;
}

// True means that the head was accepted and body handling can go on. False ends the attempt,
// though not in every case as an error: a 304 and a redirect without Location also return false,
// with error_code naming the outcome, and a set reconnect asks Run for another attempt.
bool DownloadState::AnalyseResponseData() {
  reconnect = false;
  DWORD code = 0;
  const size_t lineEnd = response_head.find(u'\n');
  const std::u16string statusLine =
      response_head.substr(0, lineEnd == std::u16string::npos ? response_head.size() : lineEnd);
  switch (ParseStatusCode(response_head, code)) {
    case StatusLineResult::kNoHttp:
      ZTLOG(1, kLogTag, u"Id[%u] Error Analyse Code Head [%s] not find HTTP", instance_id, statusLine.c_str());
      return false;
    case StatusLineResult::kNoTwoSpaces:
      ZTLOG(1, kLogTag, u"Id[%u] Error Analyse Code Head [%s] not two space", instance_id, statusLine.c_str());
      return false;
    case StatusLineResult::kOk:
      break;
  }
  status_code = code;
  switch (code) {
    case 200:
      // A whole body in answer to a Range request replaces what was held.
      if (method == "GET" && writer && writer->GetLength() > 0) {
        ZTLOG(3, kLogTag, u"Id[%u] Status 200 for Range, Set Recv File 0 Length", instance_id);
        // Held bytes would count against the new body: with 400 held and a Content-Length of 1000,
        // WriteConentData would append just 600 bytes of it.
        if (!writer->SetLength0()) {
          error_code = kHttpCompleteStoreFail;
          return false;
        }
      }
      return GetContentInfoFromHead();
    case 206:
      return GetContentInfoFromHead();
    case 302:
    case 303:
    case 307: {
      std::u16string location;
      if (!QueryHeader(response_head, u"Location", location, true) || location.empty()) {
        ZTLOG(1, kLogTag, u"Id[%u] Redirection [%u] without Location, Complete", instance_id, code);
        error_code = kHttpCompleteSuccess;
        return false;
      }
      const std::u16string next = ResolveLocation(url, location);
      // ReConnect leaves redirect_count alone and ResetTransfer clears it, so a redirect loop ends
      // after kMaxRedirects hops, even though retry_count starts over at each.
      if (++redirect_count > kMaxRedirects) {
        ZTLOG(1, kLogTag, u"Id[%u] Redirection count[%d] > [%d],FAIL URL[%s]", instance_id, redirect_count,
              kMaxRedirects, next.c_str());
        error_code = kHttpCompleteFail;
        return false;
      }
      if (!IsHttpUrl(next)) {
        ZTLOG(1, kLogTag, u"Id[%u] Redirection URL[%s] not http,FAIL", instance_id, next.c_str());
        error_code = kHttpCompleteFail;
        return false;
      }
      ZTLOG(3, kLogTag, u"Id[%u] Redirection URL[%s]-->URL[%s]", instance_id, url.c_str(), next.c_str());
      // ReConnect cracks url again, so storing the target here is what sends the next attempt
      // there.
      url = next;
      retry_count = 0;
      reconnect = true;
      return false;
    }
    case 304:
      error_code = kHttpCompleteNotModified;
      return false;
    case 401:
    case 402:
      error_code = kHttpCompleteDenied;
      return false;
    case 404:
      error_code = kHttpCompleteNotFound;
      return false;
    case 416:
      // Emptying the writer makes range_from 0 in BuildRequestHead, so the next request no longer
      // resumes from the refused offset. ReConnect then raises the count of 2 to 3.
      if (retry_count < kMaxRetries) {
        if (writer) writer->SetLength0();
        ZTLOG(3, kLogTag, u"Id[%u] Set Recv File 0 Length", instance_id);
        retry_count = 2;
        reconnect = true;
      } else {
        error_code = kHttpCompleteFail;
      }
      return false;
    case 503:
      error_code = kHttpCompleteUnavailable;
      return false;
    default:
      error_code = kHttpCompleteFail;
      return false;
  }
}

// Settles the framing that WriteConentData works by: chunked, a known content_length, or neither,
// where content_length is 0 and the body lasts until the server closes. False means a size that
// does not fit 32 bits.
bool DownloadState::GetContentInfoFromHead() {
  std::u16string value;
  if (QueryHeader(response_head, u"Transfer-Encoding", value, true)) {
    std::transform(value.begin(), value.end(), value.begin(),
                   [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; });
  } else {
    value.clear();
  }
  if (value == u"chunked") {
    content_length = 0;
    chunked = true;
    std::u16string trailer;
    chunk_trailer = (QueryHeader(response_head, u"Trailer", trailer, true) && !trailer.empty()) ||
                    (QueryHeader(response_head, u"Trailers", trailer, true) && !trailer.empty());
    ZTLOG(3, kLogTag, u"Id[%u] the Content type is chunked bWithChunkTrailer[%d]", instance_id, chunk_trailer ? 1 : 0);
  } else {
    std::u16string lengthText;
    if (QueryHeader(response_head, u"Content-Length", lengthText, true) && !lengthText.empty()) {
      bool overflow = false;
      content_length = LeadingDecimal(lengthText, &overflow);
      // Destinations hold at most 2^32 - 1 bytes.
      if (overflow) {
        ZTLOG(1, kLogTag, u"Id[%u] Content-Length[%s] past 32 bits, FAIL", instance_id, lengthText.c_str());
        error_code = kHttpCompleteStoreFail;
        return false;
      }
    } else {
      ZTLOG(3, kLogTag, u"Id[%u] QueryInfo Content-Length FAIL Set Content-Length = 0", instance_id);
      content_length = 0;
    }
  }
  std::u16string range;
  if (QueryHeader(response_head, u"Content-Range", range, true)) {
    const size_t slash = range.find(u'/');
    if (slash != std::u16string::npos && slash + 1 < range.size()) {
      bool overflow = false;
      const DWORD total = LeadingDecimal(std::u16string_view(range).substr(slash + 1), &overflow);
      if (overflow) {
        ZTLOG(1, kLogTag, u"Id[%u] Content-Range[%s] past 32 bits, FAIL", instance_id, range.c_str());
        error_code = kHttpCompleteStoreFail;
        return false;
      }
      // For a resumed body Content-Length counts the part alone, while WriteConentData compares
      // with the whole. With 400 bytes held, a Content-Length of 600 and a Content-Range of bytes
      // 400-999/1000 raise content_length to 1000. An unknown total, written as *, reads as 0 and
      // changes nothing.
      if (total > content_length) {
        ZTLOG(3, kLogTag, u"Id[%u] Content-Length Change by Content-Range [%u]-->[%u]", instance_id, content_length,
              total);
        content_length = total;
      }
    }
  }
  ZTLOG(3, kLogTag, u"Id[%u] Content-Length[%u] bChunked[%d]", instance_id, content_length, chunked ? 1 : 0);

  const std::vector<std::u16string> cookies = SetCookieValues(response_head);
  if (!cookies.empty()) {
    // The object outlives reconnects, and BuildRequestHead asks the same one for the cookies of
    // the next request.
    if (!cookie) cookie = std::make_unique<CHttpCookieReadWriter>(instance_id);
    // Cookies are taken for the host that answered, never for another one.
    cookie->SetRequestUrl(url.c_str());
    for (const std::u16string& raw : cookies) cookie->SetRawCookie(raw.c_str());
  }
  return true;
}

// Stores body bytes and sets complete once the framing says the body has ended. Without a length
// or chunks complete stays false, and Run takes the server's close as the end.
bool DownloadState::WriteConentData(const BYTE* data, DWORD length, bool* complete) {
  *complete = false;
  if (!data || length == 0) {
    ZTLOG(1, kLogTag, u"WriteConentData Param Error pBuf[%u] dwLen[%u]",
          static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(data)), length);
    return false;
  }
  // With no destination chosen the body goes to a file. writer is set after SetDest succeeds, so a
  // failure leaves it null instead of half set up.
  if (!writer) {
    auto dest = std::make_unique<CHttpResponseDataWriter>(instance_id);
    if (!dest->SetDest(kDestFile, nullptr)) return false;
    writer = std::move(dest);
  }
  // The decoder is given the writer and reports the end through complete, so content_length plays
  // no part here.
  if (chunked) {
    if (!chunker) chunker = std::make_unique<CHttpChunker>(instance_id);
    return chunker->Decode(chunk_trailer, data, length, writer.get(), complete);
  }
  if (content_length > 0) {
    if (writer->kind() == kDestMemory) writer->ReserveFor(content_length);
    // Never more than the body still owed.
    const DWORD held = writer->GetLength();
    // With a content_length of 1000 and 900 held, a read of 300 bytes is cut to 100. Holding the
    // full length or more gives 0 instead of wrapping, and the body counts as complete.
    const DWORD owed = content_length > held ? content_length - held : 0;
    length = std::min(length, owed);
    if (length == 0) {
      *complete = true;
      return true;
    }
  }
  if (!writer->Write(data, length)) {
    error_code = kHttpCompleteStoreFail;
    ZTLOG(1, kLogTag, u"Id[%u] Write Content Len[%d] FAIL", instance_id, static_cast<int>(length));
    return false;
  }
  const DWORD total = writer->GetLength();
  ZTLOG(4, kLogTag, u"Id[%u] Write Content Len[%u] Suc,Writed TotalLen[%u] ContentLen[%u]", instance_id, length, total,
        content_length);
  if (content_length > 0 && total >= content_length) *complete = true;
  return true;
}

}  // namespace nimbic::http::internal
