// Whole-array operations of the typed array: deep copy and comparison by
// document (both families), change tracking over the tree below a general
// array.
#include <cstring>
#include <string>

#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "data/data_factory.h"
#include "data/sso_data_array.h"
#include "data/zt_data_array.h"

namespace nimbic::data {

template <class F>
HRESULT ArrayCore<F>::Equal(ArrayRead* other) {
  return SameDocument(*this, other);
}

template <class F>
HRESULT ArrayCore<F>::CopyTo(Array* target) {
  if (!target) return E_POINTER;
  if (copying_) return E_FAIL;  // the tree contains this array
  DepthGuard depth(DepthGuard::kCopy);
  if (depth.TooDeep()) return E_FAIL;
  ScopedFlag scope(copying_);
  // Indexes, not pointers: appending to a target that is this array moves
  // the slots. The elements there were at the start, as long as they are
  // still there (a foreign target or object may remove them meanwhile).
  const UINT n = count_;
  for (UINT i = 0; i < n && i < count_; ++i) {
    HRESULT hr = CopyElement(i, target);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Appends element i to target; the Add results are not checked. Fails only
// for a short typed buffer or a nested copy that fails.
template <class F>
HRESULT ArrayCore<F>::CopyElement(UINT i, Array* target) {
  const Slot v = slots_[i];
  switch (type_) {
    case ZT_DATA_TYPE_BOOL:
      target->AddBool(static_cast<BOOL>(SlotU32(v)));
      break;
    case ZT_DATA_TYPE_BYTE:
      target->AddByte(static_cast<BYTE>(v));
      break;
    case ZT_DATA_TYPE_CHAR:
      target->AddChar(static_cast<CHAR>(v));
      break;
    case ZT_DATA_TYPE_WORD:
      target->AddWord(static_cast<WORD>(v));
      break;
    case ZT_DATA_TYPE_SHORT:
      target->AddShort(static_cast<SHORT>(v));
      break;
    case ZT_DATA_TYPE_DWORD:
      target->AddDWord(SlotU32(v));
      break;
    case ZT_DATA_TYPE_INT:
      target->AddInt(static_cast<INT>(SlotU32(v)));
      break;
    case ZT_DATA_TYPE_INT64:
      target->AddInt64(static_cast<LONGLONG>(v));
      break;
    case ZT_DATA_TYPE_DOUBLE:
      if constexpr (F::kMaxType >= ZT_DATA_TYPE_DOUBLE) target->AddDouble(SlotDouble(v));
      break;
    case ZT_DATA_TYPE_GUID: {
      const GUID g = *SlotPtr<const GUID>(v);
      target->AddGuid(g);
      break;
    }
    case ZT_DATA_TYPE_STR: {
      const Bytes* b = SlotBytes(v);
      std::u16string text(b->size / 2, u'\0');
      if (!text.empty()) std::memcpy(text.data(), b->data(), text.size() * 2);
      target->AddStr(text.c_str());
      break;
    }
    case ZT_DATA_TYPE_BUF: {
      const Bytes* b = SlotBytes(v);
      ComPtr<Buffer> buf = ComPtr<Buffer>::Adopt(NewBufferWithBytes<Buffer>(b->data(), b->size));
      if (buf) target->AddBuf(buf.Get());
      break;
    }
    case ZT_DATA_TYPE_BUFTYPED:
      if constexpr (F::kMaxType >= ZT_DATA_TYPE_BUFTYPED) {
        ComPtr<IZTBuffer> buf;
        UINT subtype = 0;
        const HRESULT hr = ReadTypedBytes(SlotBytes(v), &buf, &subtype);
        if (hr == E_FAIL) return hr;  // shorter than its subtype
        if (buf) target->AddBufTyped(buf.Get(), subtype);
      }
      break;
    case ZT_DATA_TYPE_INTERFACE:
      target->AddInterface(IID_IUnknown, SlotPtr<IUnknown>(v));
      break;
    case ZT_DATA_TYPE_DATA: {
      // Hold the element: the Add may drop the array's last other reference.
      ComPtr<Data> child(SlotPtr<Data>(v));
      ComPtr<Data> copy;
      if (SUCCEEDED(target->AddNewData(&copy))) return child->CopyTo(copy.Get());
      break;
    }
    case ZT_DATA_TYPE_ARRAY: {
      ComPtr<Array> child(SlotPtr<Array>(v));
      ComPtr<Array> copy;
      if (SUCCEEDED(target->AddNewArray(&copy))) return child->CopyTo(copy.Get());
      break;
    }
    default:
      break;
  }
  return S_OK;
}

#define NIMBIC_ARRAY_COPY(F)                                \
  template HRESULT ArrayCore<F>::Equal(F::ArrayRead*);      \
  template HRESULT ArrayCore<F>::CopyTo(F::Array*);         \
  template HRESULT ArrayCore<F>::CopyElement(UINT, F::Array*);
NIMBIC_ARRAY_COPY(GeneralFamily)
NIMBIC_ARRAY_COPY(SSOFamily)
#undef NIMBIC_ARRAY_COPY


}  // namespace nimbic::data
