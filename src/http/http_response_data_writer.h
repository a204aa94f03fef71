// CHttpResponseDataWriter: where a response body goes, a file (through a
// 10240-byte write cache) or a memory block (at most 102400000 bytes). Made
// for one transfer; the worker writes, the caller's thread sets it up and
// reads the results while no transfer runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/platform/types.h>

namespace nimbic::http {

inline constexpr DWORD kDestMemory = 0;
inline constexpr DWORD kDestFile = 1;
inline constexpr DWORD kWriterCacheSize = 10240;
inline constexpr DWORD kMemoryDestLimit = 102400000;

class CHttpResponseDataWriter {
 public:
  explicit CHttpResponseDataWriter(DWORD instanceId);
  ~CHttpResponseDataWriter();
  CHttpResponseDataWriter(const CHttpResponseDataWriter&) = delete;
  CHttpResponseDataWriter& operator=(const CHttpResponseDataWriter&) = delete;

  // kDestMemory, or kDestFile at path (null or empty: a new temporary file,
  // in the download folder when one is set), opened for appending.
  bool SetDest(DWORD kind, LPCWSTR path);
  bool Write(const BYTE* data, DWORD length);
  // Writes the cached bytes at the end of the file.
  bool Flush();
  // Writes what is cached, then closes the file; the path stays.
  void Close();
  // Memory: bytes held; file: the file's size plus the cached bytes (kept
  // as a count while the file is open).
  DWORD GetLength() const;
  bool SetLength0();
  // Memory: the body is expected to be length bytes; the first write then
  // sets aside storage for it (at most the memory limit). The capacity the
  // limits are measured against is not changed.
  void ReserveFor(DWORD length) { expected_length_ = length; }
  bool GetFilePath(CZTStringW& out) const;
  // False when an output is missing, there is no block or no byte arrived.
  bool GetBuffer(const BYTE** data, DWORD* length) const;
  DWORD kind() const { return kind_; }

 private:
  bool WriteMemory(const BYTE* data, DWORD length);
  bool WriteFile(const BYTE* data, DWORD length);
  bool WriteCache();

  DWORD kind_ = kDestFile;
  CZTStringW path_;
  std::FILE* file_ = nullptr;
  std::vector<BYTE> cache_;  // reserved on the first write
  DWORD cache_length_ = 0;
  std::uint64_t file_length_ = 0;  // bytes in the open file
  std::vector<BYTE> block_;  // storage; grows geometrically
  DWORD block_capacity_ = 0;  // the capacity the limits are measured against
  DWORD block_length_ = 0;
  DWORD expected_length_ = 0;
  DWORD instance_id_;
};

// The process-wide folder for temporary download files: the first call with
// a non-empty folder sets it (true), later calls keep it (false). Both log.
// Safe from any thread.
bool SetDownloadTempDirectory(LPCWSTR dir);
CZTStringW DownloadTempDirectory();
// Forgets the folder, so that the next call sets it again.
void ResetDownloadTempDirectoryForTesting();

}  // namespace nimbic::http
