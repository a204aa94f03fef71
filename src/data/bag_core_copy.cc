// CopyTo and Equal of the property bag, shared by both families.
#include <string>

#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "data/data_factory.h"
#include "data/sso_data.h"
#include "data/zt_data.h"

namespace nimbic::data {

template <class F>
HRESULT BagCore<F>::CopyTo(Data* target) {
  if (target == static_cast<Data*>(this)) return S_OK;
  if (!target) return E_FAIL;
  // A bag already being copied (the tree contains it) or being filled by a
  // copy (the target lies inside the source) would grow with the copy.
  if (copying_ || filling_) return E_FAIL;
  // Bounded whatever the target does with the new children.
  DepthGuard depth(DepthGuard::kCopy);
  if (depth.TooDeep()) return E_FAIL;
  ScopedFlag copying(copying_);
  auto* own = dynamic_cast<BagCore*>(target);
  const bool wasFilling = own && own->filling_;
  if (own) own->filling_ = true;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count_ && SUCCEEDED(hr); ++i) hr = CopyField(i, target, own);
  if (own) own->filling_ = wasFilling;
  return FAILED(hr) ? hr : S_OK;
}

// Copies field i. Everything the copy needs is taken from this bag before
// the target is touched, since the target may reach back into this bag.
template <class F>
HRESULT BagCore<F>::CopyField(UINT i, Data* target, BagCore* own) {
  LPCWSTR name = names_[i]->text();  // interned names live until unload
  const BYTE type = types_[i];
  const Slot v = values_[i];
  if (IsOwnedBytes(type) && own) {
    // One of the library's own bags takes a copy of the bytes directly,
    // without a temporary text or buffer. The copy is made before the
    // target's old field is released, which may reach back into this bag.
    const Bytes* b = SlotBytes(v);
    UINT n = b->size;
    if (type == ZT_DATA_TYPE_STR) {
      // SetStr semantics: whole units up to the first zero unit.
      const BYTE* p = b->data();
      UINT units = 0;
      while (units < n / 2 && (p[2 * units] | p[2 * units + 1])) ++units;
      n = units * 2;
    }
    const bool shortTyped = type == ZT_DATA_TYPE_BUFTYPED && n < 4;
    Bytes* copy = shortTyped ? nullptr : NewBytes<kAccounted>(b->data(), n);
    own->RemoveAField(name, 0);
    if (!copy) return type == ZT_DATA_TYPE_BUFTYPED ? E_FAIL : S_OK;
    const HRESULT hr = own->StoreOwnedBytes(name, type, copy);
    return type == ZT_DATA_TYPE_BUFTYPED && FAILED(hr) ? E_FAIL : S_OK;
  }
  switch (type) {
    case ZT_DATA_TYPE_STR: {
      const Bytes* b = SlotBytes(v);
      std::u16string text(reinterpret_cast<const char16_t*>(b->data()), b->size / 2);
      target->RemoveAField(name, 0);
      target->SetStr(name, text.c_str());
      return S_OK;
    }
    case ZT_DATA_TYPE_BUF: {
      const Bytes* b = SlotBytes(v);
      ComPtr<Buffer> buf = ComPtr<Buffer>::Adopt(NewBufferWithBytes<Buffer>(b->data(), b->size));
      target->RemoveAField(name, 0);
      if (buf) target->SetBuf(name, buf.Get());
      return S_OK;
    }
    case ZT_DATA_TYPE_BUFTYPED:
      if constexpr (F::kMaxType >= ZT_DATA_TYPE_BUFTYPED) {
        const Bytes* b = SlotBytes(v);
        ComPtr<IZTBuffer> buf;
        UINT subtype = 0;
        const HRESULT got = ReadTypedBytes(b, &buf, &subtype);
        target->RemoveAField(name, 0);
        if (FAILED(got) || FAILED(target->SetBufTyped(name, buf.Get(), subtype))) return E_FAIL;
      }
      return S_OK;
    case ZT_DATA_TYPE_INTERFACE: {
      ComPtr<IUnknown> object(SlotPtr<IUnknown>(v));
      target->RemoveAField(name, 0);
      target->SetInterface(name, IID_IUnknown, object.Get());
      return S_OK;
    }
    case ZT_DATA_TYPE_DATA: {
      ComPtr<Data> child(SlotPtr<Data>(v));
      target->RemoveAField(name, 0);
      ComPtr<Data> copy;
      if (FAILED(target->SetNewData(name, &copy)) || !copy) return S_OK;
      return child->CopyTo(copy.Get());
    }
    case ZT_DATA_TYPE_ARRAY: {
      ComPtr<Array> child(SlotPtr<Array>(v));
      target->RemoveAField(name, 0);
      ComPtr<Array> copy;
      if (FAILED(target->GetArray(name, &copy)) || !copy) target->SetNewArray(name, &copy);
      if (!copy) return S_OK;
      return child->CopyTo(copy.Get());
    }
    case ZT_DATA_TYPE_GUID: {
      const GUID g = *SlotPtr<const GUID>(v);
      target->RemoveAField(name, 0);
      target->SetGuid(name, g);
      return S_OK;
    }
    default:
      break;
  }
  target->RemoveAField(name, 0);
  const std::uint32_t u = SlotU32(v);
  switch (type) {
    case ZT_DATA_TYPE_BOOL: target->SetBool(name, static_cast<BOOL>(u)); break;
    case ZT_DATA_TYPE_BYTE: target->SetByte(name, static_cast<BYTE>(u)); break;
    case ZT_DATA_TYPE_CHAR: target->SetChar(name, static_cast<CHAR>(u)); break;
    case ZT_DATA_TYPE_WORD: target->SetWord(name, static_cast<WORD>(u)); break;
    case ZT_DATA_TYPE_SHORT: target->SetShort(name, static_cast<SHORT>(u)); break;
    case ZT_DATA_TYPE_DWORD: target->SetDWord(name, u); break;
    case ZT_DATA_TYPE_INT: target->SetInt(name, static_cast<INT>(u)); break;
    case ZT_DATA_TYPE_INT64: target->SetInt64(name, static_cast<LONGLONG>(v)); break;
    case ZT_DATA_TYPE_DOUBLE:
      if constexpr (F::kMaxType >= ZT_DATA_TYPE_DOUBLE) target->SetDouble(name, SlotDouble(v));
      break;
    default: break;
  }
  return S_OK;
}

template <class F>
HRESULT BagCore<F>::Equal(DataRead* other) {
  if (other == static_cast<DataRead*>(this)) return S_OK;
  return SameDocument(*this, other);
}

#define NIMBIC_BAG_COPY(F)                                                   \
  template HRESULT BagCore<F>::CopyTo(F::Data*);                             \
  template HRESULT BagCore<F>::CopyField(UINT, F::Data*, BagCore<F>*);       \
  template HRESULT BagCore<F>::Equal(F::DataRead*);
NIMBIC_BAG_COPY(GeneralFamily)
NIMBIC_BAG_COPY(SSOFamily)
#undef NIMBIC_BAG_COPY


}  // namespace nimbic::data
