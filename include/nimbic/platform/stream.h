// Byte streams: the IStream subset the library reads and writes through,
// and an in-memory implementation.
#pragma once

#include <nimbic/export.h>
#include <nimbic/platform/unknown.h>

inline constexpr IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULONGLONG cbSize;
};

struct ISequentialStream : IUnknown {
  // Reads up to cb bytes; *read gets the count. S_FALSE when fewer than cb.
  virtual HRESULT Read(void* buffer, ULONG cb, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG cb, ULONG* written) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  virtual HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) = 0;
  virtual HRESULT SetSize(ULONGLONG size) = 0;
  virtual HRESULT CopyTo(IStream* dest, ULONGLONG cb, ULONGLONG* read, ULONGLONG* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULONGLONG offset, ULONGLONG cb, DWORD type) = 0;
  virtual HRESULT UnlockRegion(ULONGLONG offset, ULONGLONG cb, DWORD type) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** stream) = 0;

 protected:
  ~IStream() = default;
};

// Creates an empty growable in-memory stream with one reference.
NIMBIC_API HRESULT CreateMemoryStream(IStream** stream);
