/*
 * Hands out a request body piece by piece from a file or a copied memory block. SetFileName or
 * SetBuffer picks the source and puts the position at 0; the caller then alternates GetData and
 * Skip until IsEnd. GetData does not advance, so after a partial send the next piece starts at the
 * first unsent byte.
 */
#include "http/http_request_data_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace nimbic::http {

CHttpRequestDataReader::CHttpRequestDataReader(DWORD instanceId) : instance_id_(instanceId) {}

CHttpRequestDataReader::~CHttpRequestDataReader() { CloseFile(); }

void CHttpRequestDataReader::CloseFile() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool CHttpRequestDataReader::SetFileName(LPCWSTR path) {
  if (path == nullptr || path[0] == 0) return false;
  const CZTStringW widePath(path);
  const CZTStringA utf8(tagUTF8{}, widePath.GetString());
  // Non-blocking, so that a pipe without a writer is refused, not waited for.
  const int fd = open(utf8.GetString(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // The length is 32-bit: a larger file cannot be sent.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > 0xFFFFFFFFLL) {
    close(fd);
    return false;
  }
  std::FILE* f = fdopen(fd, "rb");
  if (f == nullptr) {
    close(fd);
    return false;
  }
  // Reached only once the new file is usable, so a failure above leaves the old source in place.
  // The stream now owns fd and closes it too.
  CloseFile();
  block_.clear();
  file_ = f;
  path_ = widePath;
  kind_ = 0;
  total_length_ = static_cast<DWORD>(st.st_size);
  position_ = 0;
  return true;
}

bool CHttpRequestDataReader::SetBuffer(const BYTE* data, DWORD length) {
  if (data == nullptr || length == 0) return false;
  block_.assign(data, data + length);
  CloseFile();
  path_.Empty();
  kind_ = 1;
  total_length_ = length;
  position_ = 0;
  return true;
}

bool CHttpRequestDataReader::GetData(const BYTE** data, DWORD* length) {
  if (data == nullptr || length == nullptr) return false;
  // Cannot wrap, because Skip keeps position_ within total_length_. With 2048 of 2500 bytes
  // skipped, 452 remain and the piece is 452 bytes.
  const DWORD remaining = total_length_ - position_;
  if (remaining == 0) return false;
  const DWORD piece = std::min(remaining, kReaderPieceSize);
  if (kind_ == 1) {
    *data = block_.data() + position_;
    *length = piece;
    return true;
  }
  // Seeking each time makes the read follow position_, which Skip and Rewind change without
  // touching the file.
  if (file_ == nullptr || std::fseek(file_, static_cast<long>(position_), SEEK_SET) != 0) return false;
  const std::size_t got = std::fread(read_buffer_, 1, piece, file_);
  if (got == 0) return false;
  *data = read_buffer_;
  *length = static_cast<DWORD>(got);
  return true;
}

bool CHttpRequestDataReader::Skip(DWORD count) {
  // Compared with what remains, because position_ + count could wrap in 32 bits.
  if (count > total_length_ - position_) return false;
  position_ += count;
  return true;
}

}  // namespace nimbic::http
