// The byte buffer interfaces: IZTBuffer for the general data family and
// IZTSSOBuffer, with the same slots, for the SSO family. Both are dual.
#pragma once

#include <nimbic/platform/unknown.h>

#define NIMBIC_ZT_BUFFER_SLOTS(Self)                                                          \
  virtual HRESULT Empty() = 0;                                                                \
  /* 0 empties (ppcBuf untouched); else grows to uSize keeping the bytes. */                  \
  virtual HRESULT Resize(UINT uSize, BYTE** ppcBuf) = 0;                                      \
  virtual HRESULT GetAt(UINT uIndex, BYTE* pcValue) = 0;                                      \
  virtual HRESULT SetAt(UINT uIndex, BYTE cValue) = 0;                                        \
  /* The data pointer (null when empty), valid until the next change of size. */              \
  virtual HRESULT GetNativeBuf(BYTE** ppcBuf) = 0;                                            \
  virtual HRESULT GetSize(UINT* puSize) = 0;                                                  \
  virtual HRESULT CopyFrom(const BYTE* pcBuf, UINT uSize) = 0;                                \
  virtual HRESULT CopyFromZTBuffer(Self* pBuf) = 0;                                           \
  /* Takes ownership of a malloc-family block. */                                             \
  virtual HRESULT Attach(BYTE* pcBuf, UINT uSize) = 0;                                        \
  /* Hands the block out (free it with free()); the buffer becomes empty. */                  \
  virtual HRESULT Detach(BYTE** ppcBuf) = 0;                                                  \
  /* Unsigned byte order, then length: -1, 0 or 1. */                                         \
  virtual HRESULT Compare(const BYTE* pcBuf, UINT uSize, INT* pnResult) = 0;                  \
  virtual HRESULT CompareZTBuffer(Self* pBuf, INT* pnResult) = 0;                             \
  virtual HRESULT Append(const BYTE* pcBuf, UINT uSize, BYTE** ppcBufNew) = 0;                \
  virtual HRESULT AppendZTBuffer(Self* pBuf, BYTE** ppcBufNew) = 0;                           \
  /* Allocation step of later growth (capacity rounds up to a multiple). */                   \
  virtual HRESULT SetAllocBase(UINT uSize) = 0;

struct IZTBuffer : IDispatch {
  // Writes 1 when there is no data block, else 0.
  virtual HRESULT IsEmpty(BOOL* pbEmpty) = 0;
  NIMBIC_ZT_BUFFER_SLOTS(IZTBuffer)

 protected:
  ~IZTBuffer() = default;
};

struct IZTSSOBuffer : IDispatch {
  // S_OK when there is no data block, S_FALSE when there is one.
  virtual HRESULT IsEmpty() = 0;
  NIMBIC_ZT_BUFFER_SLOTS(IZTSSOBuffer)

 protected:
  ~IZTSSOBuffer() = default;
};

#undef NIMBIC_ZT_BUFFER_SLOTS
