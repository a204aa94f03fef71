// CHttpChunker: decodes a chunked response body fed in pieces split at any
// byte, writing the chunks' data to the destination and collecting the
// trailer section (at most 2048 bytes) when one is announced. A body split
// anywhere decodes to the same bytes and the same result; bytes after the
// body's end are ignored.
#pragma once

#include <nimbic/base/zt_string.h>
#include <nimbic/platform/types.h>

namespace nimbic::http {

class CHttpResponseDataWriter;

class CHttpChunker {
 public:
  enum State : DWORD {
    WAIT_HEXSIZE = 0,
    WAIT_LINEEND = 1,
    WAIT_DATA = 2,
    WAIT_DATAEND = 3,
    WAIT_TRAILER = 4,
  };
  static constexpr DWORD kMaxSizeDigits = 16;
  static constexpr DWORD kTrailerCapacity = 2048;

  explicit CHttpChunker(DWORD instanceId);

  // Feeds one piece. *complete (may be null) tells whether the body has
  // ended. False for missing bytes, length 0, a missing writer, a bad size
  // line (no digit, more than 16 digits, a value over 32 bits), a failed
  // write or a trailer section over 2048 bytes; after a failure every call
  // fails.
  bool Decode(bool withTrailer, const BYTE* data, DWORD length, CHttpResponseDataWriter* writer,
              bool* complete);
  // The trailer bytes collected, as UTF-8 text; false when none (also for an
  // empty trailer section).
  bool GetTrailer(CZTStringW& out) const;
  State state() const { return state_; }

 private:
  // Each consumes from *data/*length what its state needs; false fails.
  bool GetHexSize(bool withTrailer, const BYTE*& data, DWORD& length);
  bool SkipLineEnd(const BYTE*& data, DWORD& length);
  bool ReadData(const BYTE*& data, DWORD& length, CHttpResponseDataWriter* writer);
  bool ReadTrailer(const BYTE*& data, DWORD& length);

  State state_ = WAIT_HEXSIZE;
  char size_text_[kMaxSizeDigits + 1] = {};
  DWORD digit_count_ = 0;
  DWORD chunk_size_ = 0;
  DWORD remaining_ = 0;
  BYTE previous_ = 0;
  char trailer_[kTrailerCapacity + 1] = {};
  DWORD trailer_length_ = 0;
  DWORD instance_id_;
  bool complete_ = false;
  bool failed_ = false;
};

}  // namespace nimbic::http
