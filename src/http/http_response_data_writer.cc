/*
 * Takes a response body in pieces and stores it in a growing memory block, or appends it to a file
 * through a small cache. SetDest has to open the file before file writes can work; Write then goes
 * by the kind, and Flush or Close moves cached bytes to the file. While the file is open, its
 * length is the count of bytes in it plus those cached, so it is right before a flush too. The
 * process-wide temporary folder is separate state behind its own mutex, used when a file
 * destination comes without a path.
 */
#include "http/http_response_data_writer.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include <nimbic/log/zt_log.h>
#include <nimbic/util/fs.h>

namespace nimbic::http {

namespace {

constexpr const WCHAR* kTag = u"HttpDownload";

std::mutex& TempDirectoryMutex() {
  static std::mutex mutex;
  return mutex;
}

CZTStringW& TempDirectory() {
  // Allocated once and not freed, so the string stays usable while other statics are destroyed at
  // exit.
  static CZTStringW* dir = new CZTStringW();
  return *dir;
}

std::FILE* OpenPath(const CZTStringW& path, const char* mode) {
  const CZTStringA utf8(tagUTF8{}, path.GetString());
  return std::fopen(utf8.GetString(), mode);
}

// The writer keeps its own cache, so the stream writes straight through.
std::FILE* OpenUnbuffered(const CZTStringW& path, const char* mode) {
  std::FILE* f = OpenPath(path, mode);
  // WriteAll writes to the descriptor directly, so bytes waiting in a stdio buffer would reach the
  // file after later ones. setvbuf has to come before any other operation on the stream.
  if (f) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

std::uint64_t OpenFileSize(std::FILE* f) {
  struct stat st {};
  return fstat(fileno(f), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// A new temporary file name, in the download folder when one is set.
CZTStringW NewTempPath() {
  const CZTStringW temp = Util::FS::GetTempFileNameW(u"");
  if (temp.IsEmpty()) return temp;
  CZTStringW dir = DownloadTempDirectory();
  if (dir.IsEmpty()) return temp;
  // CombinePath would join with '\\', which names no folder here.
  const WCHAR last = dir[dir.GetLength() - 1];
  if (last != u'/' && last != u'\\') dir += u"/";
  return Util::FS::CombinePath(dir, Util::FS::GetFileName(temp));
}

// Writes the parts in order, adding what the file took to total; false at
// the first failure.
bool WriteAll(int fd, iovec* parts, int count, std::uint64_t& total) {
  while (count > 0) {
    const ssize_t n = writev(fd, parts, count);
    // Interrupted before any byte was taken, so the same parts are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    total += static_cast<std::uint64_t>(n);
    std::size_t left = static_cast<std::size_t>(n);
    // writev may stop anywhere. Parts taken whole are passed over and the next one is shortened:
    // with parts of 4000 and 9000 bytes and n = 5000, left falls to 1000 and the second part goes
    // on at its byte 1000 with 8000 to write.
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<BYTE*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

bool SetDownloadTempDirectory(LPCWSTR dir) {
  if (dir == nullptr || dir[0] == 0) return false;
  std::lock_guard<std::mutex> lock(TempDirectoryMutex());
  CZTStringW& current = TempDirectory();
  if (!current.IsEmpty()) {
    ZTLOG(1, kTag, u"ERROR! InitDownloadTempDirectory Have Dir, to Set[%s]", dir);
    return false;
  }
  current = dir;
  ZTLOG(3, kTag, u"InitDownloadTempDirectory = [%s]", dir);
  return true;
}

CZTStringW DownloadTempDirectory() {
  std::lock_guard<std::mutex> lock(TempDirectoryMutex());
  // The result is built before the lock is released, so the folder cannot change during the copy.
  return TempDirectory();
}

void ResetDownloadTempDirectoryForTesting() {
  std::lock_guard<std::mutex> lock(TempDirectoryMutex());
  TempDirectory().Empty();
}

CHttpResponseDataWriter::CHttpResponseDataWriter(DWORD instanceId) : instance_id_(instanceId) {}

CHttpResponseDataWriter::~CHttpResponseDataWriter() { Close(); }

bool CHttpResponseDataWriter::SetDest(DWORD kind, LPCWSTR path) {
  if (kind != kDestMemory && kind != kDestFile) return false;
  // Bytes still cached belong to the previous file and must reach it before path_ and file_
  // change.
  Close();
  kind_ = kind;
  if (kind == kDestMemory) return true;
  path_ = (path != nullptr && path[0] != 0) ? CZTStringW(path) : NewTempPath();
  file_ = path_.IsEmpty() ? nullptr : OpenUnbuffered(path_, "ab");
  if (file_ == nullptr) {
    ZTLOG(1, kTag, u"Id[%u] Open file Fail [%s]", instance_id_, path_.GetString());
    return false;
  }
  // Append mode keeps what an existing file holds, so counting starts at its size: with 5000 bytes
  // on disk, GetLength gives 5000 before the first write.
  file_length_ = OpenFileSize(file_);
  ZTLOG(3, kTag, u"Id[%u] HttpResponseDataWriter Open File [%s]", instance_id_, path_.GetString());
  return true;
}

bool CHttpResponseDataWriter::Write(const BYTE* data, DWORD length) {
  if (length == 0) return true;
  if (data == nullptr) return false;
  return kind_ == kDestMemory ? WriteMemory(data, length) : WriteFile(data, length);
}

bool CHttpResponseDataWriter::WriteMemory(const BYTE* data, DWORD length) {
  if (block_capacity_ == 0) {
    // Storage for the whole expected body at once, in whole steps of the
    // capacity, so it is never regrown; failing that, it grows as the body
    // comes.
    const std::uint64_t steps = (std::uint64_t{expected_length_} + kWriterCacheSize - 1) / kWriterCacheSize;
    const DWORD storage = static_cast<DWORD>(std::min<std::uint64_t>(steps * kWriterCacheSize, kMemoryDestLimit));
    if (storage > kWriterCacheSize) {
      try {
        block_.reserve(storage);
      } catch (const std::bad_alloc&) {
      }
    }
    try {
      block_.reserve(kWriterCacheSize);
    } catch (const std::bad_alloc&) {
      ZTLOG(1, kTag, u"Id[%u] Recv new Buf[%u] FAIL", instance_id_, kWriterCacheSize);
      return false;
    }
    block_capacity_ = kWriterCacheSize;
  }
  const std::uint64_t needed = std::uint64_t{block_length_} + length;
  if (needed > block_capacity_) {
    // The capacity grows by one step; the storage behind it doubles, so a
    // long download copies each byte a bounded number of times.
    const std::uint64_t newCapacity = std::uint64_t{block_capacity_} + kWriterCacheSize;
    // The limit is exactly 10000 steps of 10240, so the last step can be used in full.
    if (newCapacity > kMemoryDestLimit) {
      ZTLOG(1, kTag, u"Id[%u] Recv Buf Len[%u] > MAX[%d],FAIL ", instance_id_, static_cast<DWORD>(newCapacity),
            static_cast<int>(kMemoryDestLimit));
      return false;
    }
    // Skipped while storage set aside earlier still covers the new capacity.
    if (newCapacity > block_.capacity()) {
      const std::size_t doubled = std::max<std::size_t>(block_.capacity() * 2, newCapacity);
      try {
        block_.reserve(std::min<std::size_t>(doubled, kMemoryDestLimit));
      } catch (const std::bad_alloc&) {
        ZTLOG(1, kTag, u"Id[%u] Recv new Buf[%u] FAIL", instance_id_, static_cast<DWORD>(newCapacity));
        return false;
      }
    }
    block_capacity_ = static_cast<DWORD>(newCapacity);
    // One write raises the capacity by one step only, however much storage there is. With 10000 of
    // 10240 bytes used, the new capacity is 20480 and a piece of up to 10480 bytes fits.
    if (needed > block_capacity_) {
      ZTLOG(1, kTag, u"Id[%u] Error the One PK  Len[%u] > PKMAX[%d],FAIL ", instance_id_, length,
            static_cast<int>(kWriterCacheSize));
      return false;
    }
  }
  block_.insert(block_.end(), data, data + length);
  block_length_ += length;
  return true;
}

bool CHttpResponseDataWriter::WriteCache() {
  if (cache_length_ == 0) return true;
  if (file_ == nullptr) return false;
  const std::size_t written = std::fwrite(cache_.data(), 1, cache_length_, file_);
  file_length_ += written;
  const bool whole = written == cache_length_;
  // Emptied even after a short write: the bytes that got through are in the file and in
  // file_length_, and writing the cache again would duplicate them.
  cache_length_ = 0;
  return whole;
}

bool CHttpResponseDataWriter::WriteFile(const BYTE* data, DWORD length) {
  if (file_ == nullptr) return false;
  if (cache_.empty()) cache_.resize(kWriterCacheSize);
  // The subtraction cannot wrap, as cache_length_ stays within the cache size. With 9000 bytes
  // cached, a piece of 1240 is only copied, while one of 1241 sends both to the file.
  if (length <= kWriterCacheSize - cache_length_) {
    std::memcpy(cache_.data() + cache_length_, data, length);
    cache_length_ += length;
    return true;
  }
  // With an empty cache, only a piece above 10240 bytes gets here; it goes to the file without a
  // copy.
  if (cache_length_ == 0) {
    const std::size_t written = std::fwrite(data, 1, length, file_);
    file_length_ += written;
    return written == length;
  }
  // The cached bytes and then the piece, in one call where the file takes it.
  iovec parts[2] = {{cache_.data(), cache_length_}, {const_cast<BYTE*>(data), length}};
  // Emptied first because WriteAll adds the cached bytes to file_length_ itself; left in place,
  // they would be counted and later written twice.
  cache_length_ = 0;
  return WriteAll(fileno(file_), parts, 2, file_length_);
}

bool CHttpResponseDataWriter::Flush() {
  if (kind_ != kDestFile) return true;
  return WriteCache();
}

void CHttpResponseDataWriter::Close() {
  if (file_ == nullptr) return;
  WriteCache();
  std::fclose(file_);
  file_ = nullptr;
}

DWORD CHttpResponseDataWriter::GetLength() const {
  if (kind_ == kDestMemory) return block_length_;
  if (file_ != nullptr) return static_cast<DWORD>(file_length_ + cache_length_);
  // With the file closed, the size comes from the disk by path, and a file that cannot be examined
  // counts as 0.
  struct stat st {};
  std::int64_t size = 0;
  if (!path_.IsEmpty()) {
    const CZTStringA utf8(tagUTF8{}, path_.GetString());
    if (stat(utf8.GetString(), &st) == 0) size = st.st_size;
  }
  return static_cast<DWORD>(size + cache_length_);
}

bool CHttpResponseDataWriter::SetLength0() {
  if (kind_ == kDestMemory) {
    // The storage and block_capacity_ stay, so the next body reuses them and skips the first-write
    // reservation.
    block_.clear();
    block_length_ = 0;
    return true;
  }
  // Closed directly, since Close would first write cached bytes that are to be discarded.
  // Reopening with "wb" then cuts the file to nothing, even if it had been closed before.
  if (file_ != nullptr) std::fclose(file_);
  cache_length_ = 0;
  file_length_ = 0;
  file_ = path_.IsEmpty() ? nullptr : OpenUnbuffered(path_, "wb");
  if (file_ == nullptr) {
    ZTLOG(1, kTag, u"Id[%u]SetLength0 FAIL [%s]", instance_id_, path_.GetString());
    return false;
  }
  return true;
}

bool CHttpResponseDataWriter::GetFilePath(CZTStringW& out) const {
  out = kind_ == kDestFile ? path_ : CZTStringW();
  return true;
}

bool CHttpResponseDataWriter::GetBuffer(const BYTE** data, DWORD* length) const {
  // The pointer leads into the block itself, so a later write that moves the storage makes it
  // invalid.
  if (data == nullptr || length == nullptr || block_capacity_ == 0 || block_length_ == 0) return false;
  *data = block_.data();
  *length = block_length_;
  return true;
}

}  // namespace nimbic::http
