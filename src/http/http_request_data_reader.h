// CHttpRequestDataReader: the body of a POST, from a file or from the
// reader's own copy of a caller's bytes, handed out in pieces of at most
// 1024 bytes. The position moves only by what was really sent (Skip).
#pragma once

#include <cstdio>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/platform/types.h>

namespace nimbic::http {

inline constexpr DWORD kReaderPieceSize = 1024;

class CHttpRequestDataReader {
 public:
  explicit CHttpRequestDataReader(DWORD instanceId);
  ~CHttpRequestDataReader();
  CHttpRequestDataReader(const CHttpRequestDataReader&) = delete;
  CHttpRequestDataReader& operator=(const CHttpRequestDataReader&) = delete;

  // False for a missing or empty path, a file that does not open, is no
  // regular file, is empty or is over 4 GiB; the reader keeps its previous
  // source then.
  bool SetFileName(LPCWSTR path);
  // False for missing bytes or length 0.
  bool SetBuffer(const BYTE* data, DWORD length);
  // The next piece at the position (valid until the next call); false at the
  // end or when the file gives no byte.
  bool GetData(const BYTE** data, DWORD* length);
  // False (nothing changed) when count would pass the total length.
  bool Skip(DWORD count);
  bool IsEnd() const { return position_ == total_length_; }
  void Rewind() { position_ = 0; }
  DWORD total_length() const { return total_length_; }
  DWORD position() const { return position_; }

 private:
  void CloseFile();

  DWORD kind_ = 0;  // 0 file, 1 memory
  DWORD total_length_ = 0;
  DWORD position_ = 0;
  CZTStringW path_;
  std::FILE* file_ = nullptr;
  BYTE read_buffer_[kReaderPieceSize];
  std::vector<BYTE> block_;
  [[maybe_unused]] DWORD instance_id_;  // for log lines; the reader has none yet
};

}  // namespace nimbic::http
