/*
 * Decodes a chunked HTTP body with a state machine that can pause after any byte. Decode
 * dispatches on state_, and each step advances the same data and length, so one piece can pass
 * through several states. Size line, data and the line end after it repeat until a size of zero,
 * which ends the body at once or leads on to the trailer. Partial digits, the last byte seen and
 * the trailer so far are kept in members between calls, and a failed step latches failed_.
 */
#include "http/http_chunker.h"

#include <algorithm>
#include <cstring>

#include <nimbic/log/zt_log.h>
#include <nimbic/util/convert.h>

#include "http/http_response_data_writer.h"

namespace nimbic::http {

namespace {

constexpr const WCHAR* kTag = u"HttpDownload";
// Hexadecimal digits past the leading zeros that still fit in 32 bits.
constexpr DWORD kMaxSignificantDigits = 8;

bool IsHexDigit(BYTE b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f'); }

}  // namespace

CHttpChunker::CHttpChunker(DWORD instanceId) : instance_id_(instanceId) {}

bool CHttpChunker::Decode(bool withTrailer, const BYTE* data, DWORD length, CHttpResponseDataWriter* writer,
                          bool* complete) {
  // Set ahead of the checks, so that a refused call still reports whether the body had ended.
  if (complete != nullptr) *complete = complete_;
  if (failed_ || data == nullptr || length == 0 || writer == nullptr) return false;
  while (length > 0 && !complete_) {
    bool ok = true;
    switch (state_) {
      case WAIT_HEXSIZE:
        ok = GetHexSize(withTrailer, data, length);
        break;
      case WAIT_LINEEND:
        // Everything up to CR LF is dropped, so a chunk extension such as ";x=1" after the size is
        // ignored.
        if (SkipLineEnd(data, length)) state_ = WAIT_DATA;
        break;
      case WAIT_DATA:
        ok = ReadData(data, length, writer);
        break;
      case WAIT_DATAEND:
        if (SkipLineEnd(data, length)) {
          // chunk_size_ still holds the size of the chunk just ended, while remaining_ is down to
          // 0. Zero marks the last chunk, whose size line is ended here and not in WAIT_LINEEND.
          if (chunk_size_ != 0) {
            ZTLOG(4, kTag, u"Chunker go to Next WAIT_HEXSIZE");
            state_ = WAIT_HEXSIZE;
          } else {
            ZTLOG(3, kTag, u"Chunker go to WAIT_TRAILER");
            state_ = WAIT_TRAILER;
          }
        }
        break;
      case WAIT_TRAILER:
        ok = ReadTrailer(data, length);
        break;
    }
    if (!ok) {
      failed_ = true;
      return false;
    }
  }
  if (complete != nullptr) *complete = complete_;
  return true;
}

bool CHttpChunker::GetHexSize(bool withTrailer, const BYTE*& data, DWORD& length) {
  while (length > 0 && IsHexDigit(*data)) {
    if (digit_count_ == kMaxSizeDigits) {
      ZTLOG(1, kTag, u"Id[%u] Chunker HexDigit > MAXNUM_SIZE[%d]", instance_id_, static_cast<int>(kMaxSizeDigits));
      return false;
    }
    size_text_[digit_count_++] = static_cast<char>(*data);
    ++data;
    --length;
  }
  if (length == 0) return true;  // the size may go on in the next piece
  if (digit_count_ == 0) {
    ZTLOG(1, kTag, u"Id[%u] Chunker HexDigitLen = 0 [%d]", instance_id_, static_cast<int>(*data));
    return false;
  }
  // Zeros in front do not count against the 32 bits: "0000000010" has ten digits but only two
  // significant ones, and gives 16.
  DWORD leadingZeros = 0;
  while (leadingZeros < digit_count_ && size_text_[leadingZeros] == '0') ++leadingZeros;
  if (digit_count_ - leadingZeros > kMaxSignificantDigits) {
    const CZTStringW digits(tagEN{}, size_text_, static_cast<int>(digit_count_));
    ZTLOG(1, kTag, u"Id[%u] Chunker HexSize[%s] > MAX DWORD,FAIL", instance_id_, digits.GetString());
    return false;
  }
  char text[kMaxSizeDigits + 3] = "0x";
  std::memcpy(text + 2, size_text_, digit_count_);
  DWORD value = 0;
  Util::Convert::StringToDWordA(text, value);
  chunk_size_ = value;
  remaining_ = value;
  ZTLOG(4, kTag, u"Id[%u] Chunker HexDigitLen = [%u]", instance_id_, digit_count_);
  digit_count_ = 0;
  std::memset(size_text_, 0, sizeof size_text_);
  if (value > 0) {
    state_ = WAIT_LINEEND;
  } else if (withTrailer) {
    state_ = WAIT_DATAEND;
  } else {
    // Without a trailer the body ends as soon as a byte follows the zero; the rest of the piece is
    // left unread.
    complete_ = true;
  }
  return true;
}

bool CHttpChunker::SkipLineEnd(const BYTE*& data, DWORD& length) {
  while (length > 0) {
    const BYTE b = *data;
    ++data;
    --length;
    // previous_ remembers a CR that ended the last piece, so a CR LF split between two calls is
    // still found. Clearing it on a match lets the next search start afresh.
    if (b == '\n' && previous_ == '\r') {
      previous_ = 0;
      return true;
    }
    previous_ = b;
  }
  return false;
}

bool CHttpChunker::ReadData(const BYTE*& data, DWORD& length, CHttpResponseDataWriter* writer) {
  // remaining_ is above zero here, because a zero size does not lead to WAIT_DATA. With 10 bytes
  // left and a piece of 4, 4 are written and 6 stay for the next call.
  const DWORD n = std::min(length, remaining_);
  if (!writer->Write(data, n)) {
    ZTLOG(1, kTag, u"Id[%u] Error Chunker Write Fail,dwLen=[%u]", instance_id_, n);
    return false;
  }
  data += n;
  length -= n;
  remaining_ -= n;
  if (remaining_ == 0) state_ = WAIT_DATAEND;
  return true;
}

// Takes trailer bytes up to the end of the section, so that the bytes after
// the body never count against the capacity.
bool CHttpChunker::ReadTrailer(const BYTE*& data, DWORD& length) {
  // A section of exactly 2048 bytes still fits. The next byte fails it, also when that byte comes
  // in a later call, where room is 0.
  const DWORD room = kTrailerCapacity - trailer_length_;
  DWORD used = 0;
  while (used < length && used < room) {
    trailer_[trailer_length_++] = static_cast<char>(data[used++]);
    // CR LF right at the start means there are no trailer fields; the two bytes are dropped so
    // that GetTrailer returns false.
    const bool emptySection = trailer_length_ == 2 && std::memcmp(trailer_, "\r\n", 2) == 0;
    if (emptySection || (trailer_length_ >= 4 && std::memcmp(trailer_ + trailer_length_ - 4, "\r\n\r\n", 4) == 0)) {
      if (emptySection) {
        trailer_length_ = 0;
        std::memset(trailer_, 0, sizeof trailer_);
      }
      complete_ = true;
      ZTLOG(3, kTag, u"Find \r\n\r\n,Trailer End,bComplete[%d]", 1);
      data += length;
      length = 0;
      return true;
    }
  }
  if (used < length) {
    ZTLOG(1, kTag, u"Id[%u] Error Chunker dwToReadData[%u] > m_dwTrailerBufTotalLen[%u],Let bComplete", instance_id_,
          length, kTrailerCapacity);
    trailer_length_ = 0;
    std::memset(trailer_, 0, sizeof trailer_);
    return false;
  }
  data += length;
  length = 0;
  return true;
}

bool CHttpChunker::GetTrailer(CZTStringW& out) const {
  if (trailer_length_ == 0) return false;
  out = Util::Convert::Utf8ToWS(trailer_, static_cast<int>(trailer_length_));
  return true;
}

}  // namespace nimbic::http
