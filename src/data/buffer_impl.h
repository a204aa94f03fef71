// The byte buffer components behind IZTBuffer and IZTSSOBuffer. Both share
// BasicBufferImpl, which owns one malloc-family block and its growth rule;
// they differ only in IsEmpty and the interface they answer.
#pragma once

#include <nimbic/data/buffer_interfaces.h>
#include <nimbic/platform/ids.h>

#include "com/com_object.h"

namespace nimbic::data {

template <class Itf>
class BasicBufferImpl : public nimbic::com::ComRoot, public DispatchNotImpl<Itf> {
 public:
  HRESULT Empty() override;
  HRESULT Resize(UINT uSize, BYTE** ppcBuf) override;
  HRESULT GetAt(UINT uIndex, BYTE* pcValue) override;
  HRESULT SetAt(UINT uIndex, BYTE cValue) override;
  HRESULT GetNativeBuf(BYTE** ppcBuf) override;
  HRESULT GetSize(UINT* puSize) override;
  HRESULT CopyFrom(const BYTE* pcBuf, UINT uSize) override;
  HRESULT CopyFromZTBuffer(Itf* pBuf) override;
  HRESULT Attach(BYTE* pcBuf, UINT uSize) override;
  HRESULT Detach(BYTE** ppcBuf) override;
  HRESULT Compare(const BYTE* pcBuf, UINT uSize, INT* pnResult) override;
  HRESULT CompareZTBuffer(Itf* pBuf, INT* pnResult) override;
  HRESULT Append(const BYTE* pcBuf, UINT uSize, BYTE** ppcBufNew) override;
  HRESULT AppendZTBuffer(Itf* pBuf, BYTE** ppcBufNew) override;
  HRESULT SetAllocBase(UINT uSize) override;

 protected:
  BasicBufferImpl() = default;
  ~BasicBufferImpl();

  bool HasBlock() const { return data_ != nullptr; }

 private:
  // Non-virtual bodies shared by the methods that take another buffer.
  void DoEmpty();
  HRESULT DoCopyFrom(const BYTE* pcBuf, UINT uSize);
  HRESULT DoAppend(const BYTE* pcBuf, UINT uSize, BYTE** ppcBufNew);
  // Growth rule to n bytes; the size becomes n. When n exceeds the capacity
  // a new zero-filled block replaces the data block (the caller fills its
  // first `keep` bytes) and the old block goes to *old for the caller to
  // copy from and free; else *old is null. Memory short → E_OUTOFMEMORY
  // with nothing changed.
  HRESULT Grow(UINT n, UINT keep, BYTE** old);

  BYTE* data_ = nullptr;
  UINT size_ = 0;
  UINT capacity_ = 0;
  UINT step_ = 1;
};

extern template class BasicBufferImpl<IZTBuffer>;
extern template class BasicBufferImpl<IZTSSOBuffer>;

class CZTBufferImpl : public BasicBufferImpl<IZTBuffer> {
 public:
  void* QueryImpl(REFIID riid) {
    if (riid == IID_IZTBuffer || riid == IID_IDispatch) return static_cast<IZTBuffer*>(this);
    return nullptr;
  }
  HRESULT IsEmpty(BOOL* pbEmpty) override {
    if (!pbEmpty) return E_POINTER;
    *pbEmpty = HasBlock() ? 0 : 1;
    return S_OK;
  }
};

class CZTSSOBufferImpl : public BasicBufferImpl<IZTSSOBuffer> {
 public:
  void* QueryImpl(REFIID riid) {
    if (riid == IID_IZTSSOBuffer || riid == IID_IDispatch) return static_cast<IZTSSOBuffer*>(this);
    return nullptr;
  }
  HRESULT IsEmpty() override { return HasBlock() ? S_FALSE : S_OK; }
};

}  // namespace nimbic::data
