// CZTHttpDownload's worker: builds the request head, sends the request and
// its body as the socket takes them, and runs the read pass whenever the
// response has bytes, until the transfer ends or is cancelled.
#include <nimbic/http/http_download.h>

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nimbic/log/zt_log.h>
#include <nimbic/platform/tick_count.h>

#include "http/download_state.h"
#include "http/http_form.h"
#include "http/http_head.h"

namespace nimbic::http::internal {

// Run calls this for each attempt, so it reflects what earlier ones left: if the writer of a GET
// already holds 400 bytes, range_from is 400 and the request resumes there.
std::string DownloadState::BuildRequestHead() {
  RequestHeadInput in;
  in.method = method;
  in.path = ToUtf8(path);
  in.host = ToUtf8(host);
  in.port = port;
  in.if_modified_since_line = if_modified_since;
  if (method == "GET" && writer) in.range_from = writer->GetLength();
  if (!cookie) cookie = std::make_unique<CHttpCookieReadWriter>(instance_id);
  CZTStringW cookies;
  // A cookie line longer than kCookieLineMax is left out whole, not cut.
  if (cookie->GetCookie(url.c_str(), cookies) && cookies.GetLength() > 0 &&
      cookies.GetLength() <= static_cast<int>(kCookieLineMax)) {
    in.cookie = ToUtf8(std::u16string_view(cookies.GetString(), static_cast<size_t>(cookies.GetLength())));
  }
  in.extra_lines = extra_headers;
  in.multipart = multipart;
  in.boundary = boundary;
  in.form_prolog = form_prolog + binary_part;
  in.body_length = reader ? reader->total_length() : 0;
  return nimbic::http::BuildRequestHead(in);
}

namespace {

// The phases move forward only, from head through an optional body to the tail. kDone also follows
// a failed send, and it stops Run from asking for POLLOUT.
enum class SendPhase { kHead, kBody, kTail, kDone };

// Sends what the socket takes now; false when the connection failed for
// sending (the read side then tells what the server did).
bool SendSome(DownloadState& s, int fd, const std::string& head, size_t& headSent, const std::string& tail,
              size_t& tailSent, SendPhase& phase) {
  // Sends until the socket would block. Progress through head and tail lives in the caller's
  // counters and progress through the body in the reader, so a later call picks up where this one
  // stopped.
  for (;;) {
    const BYTE* piece = nullptr;
    DWORD pieceLength = 0;
    switch (phase) {
      case SendPhase::kHead:
        if (headSent == head.size()) {
          phase = s.reader && s.reader->total_length() > 0 ? SendPhase::kBody : SendPhase::kTail;
          continue;
        }
        piece = reinterpret_cast<const BYTE*>(head.data() + headSent);
        pieceLength = static_cast<DWORD>(head.size() - headSent);
        break;
      case SendPhase::kBody:
        if (s.reader->IsEnd() || !s.reader->GetData(&piece, &pieceLength) || pieceLength == 0) {
          phase = SendPhase::kTail;
          continue;
        }
        break;
      case SendPhase::kTail:
        if (tailSent == tail.size()) {
          phase = SendPhase::kDone;
          continue;
        }
        piece = reinterpret_cast<const BYTE*>(tail.data() + tailSent);
        pieceLength = static_cast<DWORD>(std::min<size_t>(tail.size() - tailSent, kReaderPieceSize));
        break;
      case SendPhase::kDone:
        return true;
    }
    // Without MSG_NOSIGNAL a send on a connection the peer has closed could raise SIGPIPE, which
    // ends the process by default.
    const ssize_t sent = send(fd, piece, pieceLength, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      ZTLOG(1, kLogTag, u"Id[%u] send Fail errno[%d]", s.instance_id, errno);
      phase = SendPhase::kDone;
      return false;
    }
    const DWORD count = static_cast<DWORD>(sent);
    if (phase == SendPhase::kHead) {
      headSent += count;
    } else if (phase == SendPhase::kBody) {
      // send may take part of a piece: of 4096 bytes it may accept 1000, and then the reader moves
      // on by 1000.
      s.reader->Skip(count);
      if (s.method == "POST") s.PostProgress(s.reader->position(), s.reader->total_length());
    } else {
      tailSent += count;
    }
  }
}

// Unsigned subtraction survives the tick count's wrap: from 4294967290 to 10 gives 16.
DWORD Elapsed(DWORD since) { return GetTickCount() - since; }

}  // namespace

}  // namespace nimbic::http::internal

// Worker thread for one attempt. The outcome goes out as a message, not as the return value, and a
// cancelled attempt posts none. The next attempt gets its worker from OnConnect.
DWORD CZTHttpDownload::Run() {
  using namespace nimbic::http::internal;
  DownloadState& s = *state_;
  const int fd = s.socket;
  const std::string head = s.BuildRequestHead();
  if (head.empty()) {
    s.CloseSocket();
    s.NotifyComplete(kHttpCompleteFail);
    return 0;
  }
  ZTLOG(3, kLogTag, u"Id[%u] Run strRqHead\r\n[\r\n%s]", s.instance_id,
        FromUtf8(nimbic::http::MaskSecrets(std::string_view(head))).c_str());

  const std::string tail = s.multipart ? nimbic::http::ClosingDelimiter(s.boundary) : std::string();
  size_t headSent = 0;
  size_t tailSent = 0;
  SendPhase phase = SendPhase::kHead;
  DWORD lastActivity = GetTickCount();
  ReadResult result = ReadResult::kMore;
  bool cancelled = false;
  s.recv_filled = false;

  while (result == ReadResult::kMore) {
    if (s.stop || QueryExitEvent()) {
      cancelled = true;
      break;
    }
    // A pass that filled the buffer likely left more behind: take it before
    // polling again.
    if (s.recv_filled) {
      result = s.ReadData();
      lastActivity = GetTickCount();
      continue;
    }
    // POLLOUT is asked for only while something is unsent. An idle connected socket is writable
    // nearly all the time, so asking later would make poll return at once and the loop spin.
    pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (phase != SendPhase::kDone ? POLLOUT : 0)), 0},
                     {s.wake_fd, POLLIN, 0}};
    // -1 waits without limit. With a limit of 30000 ms and 12000 ms since the last activity, poll
    // waits 18000 ms.
    int timeout = -1;
    if (s.receive_timeout_ms) {
      const DWORD elapsed = Elapsed(lastActivity);
      timeout = elapsed >= s.receive_timeout_ms ? 0 : static_cast<int>(s.receive_timeout_ms - elapsed);
    }
    const int count = poll(fds, s.wake_fd >= 0 ? 2 : 1, timeout);
    if (count < 0) {
      if (errno == EINTR) continue;
      ZTLOG(1, kLogTag, u"Id[%u] -1 == nCnt", s.instance_id);
      usleep(10000);
      continue;
    }
    if (count == 0) {
      ZTLOG(1, kLogTag, u"Id[%u] Recv TimeOut [%u]ms, Server Close TCP", s.instance_id, s.receive_timeout_ms);
      // A timeout is handled like a close by the server, so a sized or chunked body that stalled
      // is tried again.
      result = ReadResult::kClosed;
      break;
    }
    if (fds[1].revents) continue;  // a stop request: seen at the top
    if (phase != SendPhase::kDone && (fds[0].revents & POLLOUT)) {
      SendSome(s, fd, head, headSent, tail, tailSent, phase);
      lastActivity = GetTickCount();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      result = s.ReadData();
      lastActivity = GetTickCount();
    }
  }

  // Closed before a message goes out: after it the next attempt may begin, and OnConnect puts a
  // new descriptor into the same field.
  s.CloseSocket();
  if (cancelled) return 0;
  switch (result) {
    case ReadResult::kComplete:
      s.NotifyComplete(kHttpCompleteSuccess);
      break;
    case ReadResult::kClosed:
      // status_code is still 0 if the connection ended before a head arrived, so that case ends
      // here too, without a retry.
      if (s.status_code != 200 && s.status_code != 206) {
        s.NotifyComplete(kHttpCompleteDenied);
      } else if (s.content_length > 0 || s.chunked) {
        s.PostReconnect();
      } else {
        s.NotifyComplete(kHttpCompleteSuccess);
      }
      break;
    case ReadResult::kFailed:
      // reconnect separates a redirect or a 416 from a final failure; the status then tells those
      // two apart.
      if (!s.reconnect) {
        s.NotifyComplete(s.error_code);
      } else if (s.status_code >= 301 && s.status_code <= 399) {
        s.PostRedirect();
      } else {
        s.PostReconnect();
      }
      break;
    case ReadResult::kMore:
      break;
  }
  return 0;
}
