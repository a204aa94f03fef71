/*
 * Holds at most one buffer component and offers it as an ordinary value class over either buffer
 * interface. The component is created on first need by GetInterface, which the writing methods go
 * through, while the reading methods take an empty holder as it is and create nothing. Copying
 * duplicates the bytes into the holder's own component; moving hands the component over.
 */
#include <nimbic/data/zt_buffer.h>

#include <memory>
#include <type_traits>
#include <utility>

#include <nimbic/base/zt_string.h>

#include "data/data_factory.h"

namespace nimbic::data {

template <class Itf>
BasicZTBuffer<Itf>::BasicZTBuffer(const BYTE* pcBuf, UINT uSize) {
  CopyFrom(pcBuf, uSize);
}

template <class Itf>
BasicZTBuffer<Itf>::BasicZTBuffer(UINT uSize) {
  Resize(uSize);
}

template <class Itf>
BasicZTBuffer<Itf>::BasicZTBuffer(Itf* pBuf) {
  *this = pBuf;
}

template <class Itf>
BasicZTBuffer<Itf>::BasicZTBuffer(const BasicZTBuffer& other) {
  *this = other.p_;
}

template <class Itf>
BasicZTBuffer<Itf>::BasicZTBuffer(BasicZTBuffer&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}

template <class Itf>
BasicZTBuffer<Itf>::~BasicZTBuffer() {
  Release();
}

template <class Itf>
BasicZTBuffer<Itf>& BasicZTBuffer<Itf>::operator=(Itf* pBuf) {
  // Besides self-assignment this covers null assigned to an empty holder; past it, a null argument
  // means there is a component to drop.
  if (pBuf == p_) return *this;
  if (!pBuf) {
    Release();
  } else if (Itf* self = GetInterface()) {
    self->CopyFromZTBuffer(pBuf);
  }
  return *this;
}

template <class Itf>
BasicZTBuffer<Itf>& BasicZTBuffer<Itf>::operator=(const BasicZTBuffer& other) {
  return *this = other.p_;
}

template <class Itf>
BasicZTBuffer<Itf>& BasicZTBuffer<Itf>::operator=(BasicZTBuffer&& other) noexcept {
  // addressof is required: operator& is overloaded here and would release the buffer of other
  // before it could be taken.
  if (this != std::addressof(other)) {
    Release();
    p_ = std::exchange(other.p_, nullptr);
  }
  return *this;
}

template <class Itf>
void BasicZTBuffer<Itf>::CopyFrom(const BYTE* pcBuf, UINT uSize) {
  if (Itf* self = GetInterface()) self->CopyFrom(pcBuf, uSize);
}

template <class Itf>
void BasicZTBuffer<Itf>::CopyFrom(const CZTStringW& text) {
  // Two bytes for each UTF-16 unit, so a length of 3 copies 6 bytes.
  CopyFrom(reinterpret_cast<const BYTE*>(text.GetString()), static_cast<UINT>(text.GetLength()) * 2);
}

template <class Itf>
BYTE* BasicZTBuffer<Itf>::Append(const BYTE* pcBuf, UINT uSize) {
  if (Itf* self = GetInterface()) self->Append(pcBuf, uSize, nullptr);
  // Asked for after the append, since growing may move the block; pointers from earlier calls must
  // not be kept.
  return GetData();
}

template <class Itf>
void BasicZTBuffer<Itf>::Attach(BYTE* pcBuf, UINT uSize) {
  if (Itf* self = GetInterface()) self->Attach(pcBuf, uSize);
}

template <class Itf>
BYTE* BasicZTBuffer<Itf>::Resize(UINT uSize) {
  Itf* self = GetInterface();
  if (!self) return nullptr;
  self->Resize(uSize, nullptr);
  return GetData();
}

template <class Itf>
BYTE* BasicZTBuffer<Itf>::GetData() const {
  BYTE* data = nullptr;
  if (p_) p_->GetNativeBuf(&data);
  return data;
}

template <class Itf>
UINT BasicZTBuffer<Itf>::GetSize() const {
  UINT size = 0;
  if (p_) p_->GetSize(&size);
  return size;
}

template <class Itf>
int BasicZTBuffer<Itf>::Compare(Itf* pBuf) const {
  // Also two empty holders. Without a component a holder sorts before one that has a component,
  // even one of size 0.
  if (pBuf == p_) return 0;
  if (!pBuf) return 1;
  if (!p_) return -1;
  INT result = 0;
  p_->CompareZTBuffer(pBuf, &result);
  return result;
}

template <class Itf>
Itf* BasicZTBuffer<Itf>::GetInterface() {
  if (!p_) p_ = NewBufferOf<Itf>();
  return p_;
}

template <class Itf>
void BasicZTBuffer<Itf>::Release() {
  // The member is cleared before the release, so a second call finds null and does nothing.
  if (Itf* p = std::exchange(p_, nullptr)) p->Release();
}

template <class Itf>
Itf** BasicZTBuffer<Itf>::operator&() {
  // The caller will overwrite the pointer as an output argument, so the old reference has to go
  // first. Taking the address therefore empties the holder.
  Release();
  return &p_;
}

// The member bodies are visible only here, so a further interface type needs its own instantiation
// line.
template class BasicZTBuffer<IZTBuffer>;
template class BasicZTBuffer<IZTSSOBuffer>;

}  // namespace nimbic::data
