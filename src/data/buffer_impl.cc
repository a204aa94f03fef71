/*
 * Keeps a resizable run of bytes in one malloc-family block, with separate size and capacity.
 * Resize, copy and append go through Grow, which may swap in a new block but hands the old one
 * back, so the caller can still copy from it before freeing it. That order lets a source pointer
 * lie inside the buffer's own block. Methods that take another buffer read it through its
 * interface with BytesOf and then share the raw-pointer code.
 */
#include "data/buffer_impl.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "data/buffer_bytes.h"
#include "data/data_factory.h"

namespace nimbic::data {
namespace {

}  // namespace

template <class Itf>
BasicBufferImpl<Itf>::~BasicBufferImpl() {
  std::free(data_);
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::Grow(UINT n, UINT keep, BYTE** old) {
  *old = nullptr;
  if (n > capacity_) {
    // Rounds n up to a multiple of step_: n = 10 with a step of 8 gives 16. The sum is done in 64
    // bits so it cannot wrap. The spare bytes past n start as zero, because calloc is used unless
    // the caller fills the whole capacity.
    std::uint64_t cap = (std::uint64_t{n} + step_ - 1) / step_ * step_;
    if (cap > UINT32_MAX) cap = UINT32_MAX;  // still >= n
    // Zero-filled, except when the caller overwrites every byte.
    auto* block = static_cast<BYTE*>(keep == cap ? std::malloc(cap) : std::calloc(cap, 1));
    if (!block) return E_OUTOFMEMORY;
    *old = data_;
    data_ = block;
    capacity_ = static_cast<UINT>(cap);
  }
  // Within the capacity only the size changes; nothing is allocated, cleared or given back.
  size_ = n;
  return S_OK;
}

template <class Itf>
void BasicBufferImpl<Itf>::DoEmpty() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::Empty() {
  DoEmpty();
  return S_OK;
}

// Size 0 frees the block and leaves *ppcBuf unwritten.
template <class Itf>
HRESULT BasicBufferImpl<Itf>::Resize(UINT uSize, BYTE** ppcBuf) {
  if (uSize == 0) {
    DoEmpty();
    return S_OK;
  }
  // Must be computed before Grow, which overwrites size_.
  const UINT keep = std::min(size_, uSize);
  BYTE* old;
  HRESULT hr = Grow(uSize, keep, &old);
  if (FAILED(hr)) return hr;
  if (old) {
    std::memcpy(data_, old, keep);
    std::free(old);
  }
  if (ppcBuf) *ppcBuf = data_;
  return S_OK;
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::GetAt(UINT uIndex, BYTE* pcValue) {
  if (!pcValue || uIndex >= size_) return E_FAIL;
  *pcValue = data_[uIndex];
  return S_OK;
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::SetAt(UINT uIndex, BYTE cValue) {
  if (uIndex >= size_) return E_FAIL;
  data_[uIndex] = cValue;
  return S_OK;
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::GetNativeBuf(BYTE** ppcBuf) {
  if (!ppcBuf) return E_FAIL;
  *ppcBuf = data_;
  return S_OK;
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::GetSize(UINT* puSize) {
  if (!puSize) return E_FAIL;
  *puSize = size_;
  return S_OK;
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::DoCopyFrom(const BYTE* pcBuf, UINT uSize) {
  // Copying from the start of the own block changes nothing, whatever uSize says. This also covers
  // a buffer copied from itself.
  if (pcBuf == data_) return S_OK;
  if (!pcBuf || uSize == 0) {
    DoEmpty();
    return S_OK;
  }
  BYTE* old;
  HRESULT hr = Grow(uSize, uSize, &old);
  if (FAILED(hr)) return hr;
  if (old) {
    std::memcpy(data_, pcBuf, uSize);  // pcBuf may lie in the old block, still alive
    std::free(old);
  } else {
    // The block was kept, so pcBuf may point into it and overlap the destination.
    std::memmove(data_, pcBuf, uSize);
  }
  return S_OK;
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::CopyFrom(const BYTE* pcBuf, UINT uSize) {
  return DoCopyFrom(pcBuf, uSize);
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::CopyFromZTBuffer(Itf* pBuf) {
  if (!pBuf) return E_FAIL;
  const BufferBytes other = BytesOf(pBuf);
  return DoCopyFrom(other.data, other.size);
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::Attach(BYTE* pcBuf, UINT uSize) {
  // Attaching the block already held is refused, since DoEmpty would free it first. A null pointer
  // on an empty buffer matches too and fails.
  if (pcBuf == data_) return E_FAIL;
  DoEmpty();
  // A null block or a zero size is not taken: the caller keeps the block.
  if (pcBuf && uSize) {
    data_ = pcBuf;
    // The capacity is exactly the attached size, so the next growth moves to a new block and
    // releases this one with free; it must therefore come from the malloc family.
    size_ = capacity_ = uSize;
  }
  return S_OK;
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::Detach(BYTE** ppcBuf) {
  // Without an output nobody would own the block, so it is freed.
  if (ppcBuf) *ppcBuf = std::exchange(data_, nullptr);
  // After a handover data_ is null, so this frees nothing and only resets the counts.
  DoEmpty();
  return S_OK;
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::Compare(const BYTE* pcBuf, UINT uSize, INT* pnResult) {
  if (!pnResult) return E_FAIL;
  if (!pcBuf) uSize = 0;
  const UINT n = std::min(size_, uSize);
  // With no common bytes either pointer may be null, so memcmp is not called.
  int r = n ? std::memcmp(data_, pcBuf, n) : 0;
  // When the common bytes match, the shorter side sorts first: {1, 2} against {1, 2, 3} gives -1.
  if (r == 0) r = size_ < uSize ? -1 : (size_ > uSize ? 1 : 0);
  *pnResult = r < 0 ? -1 : (r > 0 ? 1 : 0);
  return S_OK;
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::CompareZTBuffer(Itf* pBuf, INT* pnResult) {
  if (!pBuf) return E_FAIL;
  const BufferBytes other = BytesOf(pBuf);
  return BasicBufferImpl::Compare(other.data, other.size, pnResult);
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::DoAppend(const BYTE* pcBuf, UINT uSize, BYTE** ppcBufNew) {
  // Appending nothing succeeds without writing *ppcBufNew.
  if (!pcBuf || uSize == 0) return S_OK;
  const UINT oldSize = size_;
  if (uSize > UINT32_MAX - oldSize) return E_OUTOFMEMORY;  // 32-bit sizes
  BYTE* old;
  // Both parts of the new block get overwritten, so keep is the full new size, which spares the
  // zero fill when no rounding is added.
  HRESULT hr = Grow(oldSize + uSize, oldSize + uSize, &old);
  if (FAILED(hr)) return hr;
  if (old) {
    std::memcpy(data_, old, oldSize);
    std::memcpy(data_ + oldSize, pcBuf, uSize);  // before the old block is freed
    std::free(old);
  } else {
    std::memmove(data_ + oldSize, pcBuf, uSize);
  }
  if (ppcBufNew) *ppcBufNew = data_;
  return S_OK;
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::Append(const BYTE* pcBuf, UINT uSize, BYTE** ppcBufNew) {
  return DoAppend(pcBuf, uSize, ppcBufNew);
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::AppendZTBuffer(Itf* pBuf, BYTE** ppcBufNew) {
  if (!pBuf) return E_FAIL;
  const BufferBytes other = BytesOf(pBuf);
  return DoAppend(other.data, other.size, ppcBufNew);
}

template <class Itf>
HRESULT BasicBufferImpl<Itf>::SetAllocBase(UINT uSize) {
  // Grow divides by step_, so zero is refused. A new step leaves the current block as it is and
  // counts from the next growth.
  if (uSize == 0) return E_FAIL;
  step_ = uSize;
  return S_OK;
}

// These match the extern template declarations in the header, which keep other files from
// instantiating the classes themselves.
template class BasicBufferImpl<IZTBuffer>;
template class BasicBufferImpl<IZTSSOBuffer>;

IZTBuffer* NewBuffer() {
  return static_cast<IZTBuffer*>(nimbic::com::MakeComObject<CZTBufferImpl>().Detach());
}

IZTSSOBuffer* NewSSOBuffer() {
  return static_cast<IZTSSOBuffer*>(nimbic::com::MakeComObject<CZTSSOBufferImpl>().Detach());
}

}  // namespace nimbic::data
