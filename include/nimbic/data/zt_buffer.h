// CZTBuffer and CZTSSOBuffer: value classes owning one buffer component,
// created on first write. Assignment and copying copy bytes, never share.
#pragma once

#include <nimbic/data/buffer_interfaces.h>
#include <nimbic/export.h>

class CZTStringW;

namespace nimbic::data {

// Shared body of both value classes over their buffer interface.
template <class Itf>
class NIMBIC_API BasicZTBuffer {
 public:
  BasicZTBuffer() = default;
  BasicZTBuffer(const BYTE* pcBuf, UINT uSize);  // a copy of the bytes
  explicit BasicZTBuffer(UINT uSize);            // uSize zero bytes
  BasicZTBuffer(Itf* pBuf);                      // a copy of pBuf's bytes
  BasicZTBuffer(const BasicZTBuffer& other);
  BasicZTBuffer(BasicZTBuffer&& other) noexcept;
  ~BasicZTBuffer();

  // The same pointer → nothing; null → empty; else a copy of its bytes.
  BasicZTBuffer& operator=(Itf* pBuf);
  BasicZTBuffer& operator=(const BasicZTBuffer& other);
  BasicZTBuffer& operator=(BasicZTBuffer&& other) noexcept;

  void CopyFrom(const BYTE* pcBuf, UINT uSize);
  // The string's UTF-16 units without the terminator.
  void CopyFrom(const CZTStringW& text);
  // The new data pointer.
  BYTE* Append(const BYTE* pcBuf, UINT uSize);
  // Takes ownership of a malloc-family block.
  void Attach(BYTE* pcBuf, UINT uSize);
  BYTE* Resize(UINT uSize);

  // Null and 0 while no component is held; these never create one.
  BYTE* GetData() const;
  UINT GetSize() const;
  bool IsEmpty() const { return GetSize() == 0; }

  // Same pointer → 0; other null → 1; own empty → -1; else the byte order.
  int Compare(Itf* pBuf) const;
  int Compare(const BasicZTBuffer& other) const { return Compare(other.p_); }
  bool operator==(const BasicZTBuffer& other) const { return Compare(other.p_) == 0; }

  // The interface, creating an empty component if none is held.
  Itf* GetInterface();
  operator Itf*() { return GetInterface(); }
  Itf* operator->() { return GetInterface(); }
  // The held pointer without creating a component (may be null).
  Itf* Peek() const { return p_; }
  void Release();
  // Out-parameter slot; releases the held component first.
  Itf** operator&();

 private:
  Itf* p_ = nullptr;
};

extern template class NIMBIC_API BasicZTBuffer<IZTBuffer>;
extern template class NIMBIC_API BasicZTBuffer<IZTSSOBuffer>;

}  // namespace nimbic::data

using CZTBuffer = nimbic::data::BasicZTBuffer<IZTBuffer>;
using CZTSSOBuffer = nimbic::data::BasicZTBuffer<IZTSSOBuffer>;
