// CZTDataArray: what only the general family's array has: the Set family,
// the Double and BufTyped kinds and change tracking.
#include "data/zt_data_array.h"

#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "data/array_values.h"
#include "data/data_factory.h"
#include "log/log_call.h"

namespace nimbic::data {

IZTArray* NewArray() {
  // The caller receives the object's first reference through Detach, or null when none could be
  // made.
  auto obj = com::MakeComObject<CZTDataArray>();
  return obj ? static_cast<IZTArray*>(obj.Detach()) : nullptr;
}

void* CZTDataArray::QueryImpl(REFIID riid) {
  // The read interface and IDispatch are answered with the IZTArray pointer, as its bases; the
  // other interfaces lie at their own addresses in the object.
  if (riid == IID_IZTArray || riid == IID_IZTArrayRead || riid == IID_IDispatch) return static_cast<IZTArray*>(this);
  if (riid == IID_IZTChangeObject) return static_cast<IZTChangeObject*>(this);
  if (riid == IID_IZTDocSource) return static_cast<IZTDocSource*>(this);
  return nullptr;
}

// Common path of the Set methods: replaces an existing element with the value that make builds. It
// never appends, so with 3 elements only indexes 0 to 2 are accepted, and the kind must equal the
// array's one element kind.
template <class Make>
HRESULT CZTDataArray::SetValue(UINT uIndex, BYTE kind, Make&& make) {
  if (uIndex >= count_) {
    log::LogCall(u"ZTData\\Array", __LINE__, u"CZTDataArray::BaseSetXXX", 2, u"Assert", u"Out of range");
    return E_INVALIDARG;
  }
  if (type_ != kind) return ZT_E_TYPE_DIFFERS;
  Slot value;
  // The new value is built before the slot is touched, so a failure here leaves the old element in
  // place.
  if (!make(&value)) return E_OUTOFMEMORY;
  const Slot old = slots_[uIndex];
  slots_[uIndex] = value;
  dirty_ = true;
  // Freed last: releasing an object can run code outside the library, and by then the slot already
  // holds the new value.
  FreeValue<kAccounted>(kind, old);
  return S_OK;
}

// Generates one setter. The variable arguments are its parameters after the index, which lets a
// setter take more than one; Maker is an expression over those parameters.
#define NIMBIC_ARRAY_SET(Name, Kind, Maker, ...) \
  HRESULT CZTDataArray::Set##Name(UINT uIndex, __VA_ARGS__) { return SetValue(uIndex, Kind, Maker); }
// As above, but a null Arg is refused before Maker is evaluated.
#define NIMBIC_ARRAY_SET_NONNULL(Name, Kind, Arg, Maker, ...)   \
  HRESULT CZTDataArray::Set##Name(UINT uIndex, __VA_ARGS__) {   \
    if (!Arg) return E_INVALIDARG;                              \
    return SetValue(uIndex, Kind, Maker);                       \
  }
// The kind lists supply the shared setters. In the Double line the maker stands in parentheses
// because the comma inside its braces would otherwise split it into two macro arguments.
NIMBIC_ARRAY_KINDS(NIMBIC_ARRAY_SET)
NIMBIC_ARRAY_NONNULL_KINDS(NIMBIC_ARRAY_SET_NONNULL)
NIMBIC_ARRAY_SET(Double, ZT_DATA_TYPE_DOUBLE, (WideValue<kAccounted>{DoubleSlot(dValue), ZT_DATA_TYPE_DOUBLE}),
                 DOUBLE dValue)
NIMBIC_ARRAY_SET_NONNULL(BufTyped, ZT_DATA_TYPE_BUFTYPED, pBuf, TypedBufValue(pBuf, uType), IZTBuffer* pBuf,
                         UINT uType)
#undef NIMBIC_ARRAY_SET
#undef NIMBIC_ARRAY_SET_NONNULL

HRESULT CZTDataArray::SetNewData(UINT uIndex, IZTData** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = NewBag();
  // The new bag stays with the caller through pp, to be filled after it is in the array. If no bag
  // could be made, pp receives null and the answer is E_INVALIDARG.
  return *pp ? SetData(uIndex, *pp) : E_INVALIDARG;
}
HRESULT CZTDataArray::SetNewArray(UINT uIndex, IZTArray** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = NewArray();
  return *pp ? SetArray(uIndex, *pp) : E_INVALIDARG;
}

// The general family's own kinds.
HRESULT CZTDataArray::AddDouble(DOUBLE dValue) {
  return AddValue(ZT_DATA_TYPE_DOUBLE, WideValue<kAccounted>{DoubleSlot(dValue), ZT_DATA_TYPE_DOUBLE});
}
HRESULT CZTDataArray::InsertDouble(UINT uIndex, DOUBLE dValue) {
  return InsertValue(uIndex, ZT_DATA_TYPE_DOUBLE, WideValue<kAccounted>{DoubleSlot(dValue), ZT_DATA_TYPE_DOUBLE});
}
HRESULT CZTDataArray::AddBufTyped(IZTBuffer* pBuf, UINT uType) {
  // Tested first because the maker is built from pBuf before AddValue is entered.
  if (!pBuf) return E_INVALIDARG;
  return AddValue(ZT_DATA_TYPE_BUFTYPED, TypedBufValue(pBuf, uType));
}
HRESULT CZTDataArray::InsertBufTyped(UINT uIndex, IZTBuffer* pBuf, UINT uType) {
  if (!pBuf) return E_INVALIDARG;
  return InsertValue(uIndex, ZT_DATA_TYPE_BUFTYPED, TypedBufValue(pBuf, uType));
}

HRESULT CZTDataArray::GetDouble(UINT uIndex, DOUBLE* pdValue) {
  if (!pdValue) return E_INVALIDARG;
  HRESULT hr = S_OK;
  // Find returns null for a refused index or kind and leaves the reason in hr.
  const Slot* s = Find(uIndex, ZT_DATA_TYPE_DOUBLE, &hr);
  if (!s) return hr;
  *pdValue = SlotDouble(*s);
  return S_OK;
}

HRESULT CZTDataArray::GetBufTyped(UINT uIndex, IZTBuffer** ppBuf, UINT* puType) {
  HRESULT hr = S_OK;
  const Slot* s = Find(uIndex, ZT_DATA_TYPE_BUFTYPED, &hr);
  if (!s) return hr;
  return ReadTypedBytes(SlotBytes(*s), ppBuf, puType);
}

// --- change tracking -----------------------------------------------------------

HRESULT CZTDataArray::SetChanged(BOOL bChanged) {
  if (busy_) return E_FAIL;
  // The scope object resets busy_ on each return path below. While it is set, an array reached
  // again through its own children answers E_FAIL.
  ScopedFlag scope(busy_);
  dirty_ = bChanged != 0;
  HRESULT hr = S_OK;
  // All elements share one kind, so a single test decides for the whole array whether the slots
  // are objects.
  if (!HoldsChildren()) return hr;
  for (UINT i = 0; i < count_; ++i) {
    ComPtr<IZTChangeObject> child;
    if (SUCCEEDED(ChildAt(i)->QueryInterface(IID_IZTChangeObject, child.AsOut()))) hr = child->SetChanged(bChanged);
  }
  return hr;
}

HRESULT CZTDataArray::IsChanged(BOOL bClear, BOOL* pbChanged) {
  if (busy_) return E_FAIL;
  HRESULT hr = S_OK;
  BOOL changed = dirty_ ? 1 : 0;
  {
    // The inner block ends this scope before the SetChanged call below, which would answer E_FAIL
    // if busy_ were still set.
    ScopedFlag scope(busy_);
    if (!changed && HoldsChildren()) {
      for (UINT i = 0; i < count_; ++i) {
        ComPtr<IZTChangeObject> child;
        if (FAILED(ChildAt(i)->QueryInterface(IID_IZTChangeObject, child.AsOut()))) continue;
        BOOL childChanged = 0;
        hr = child->IsChanged(bClear, &childChanged);
        if (SUCCEEDED(hr) && childChanged) {
          changed = 1;
          // One changed child settles the answer. With bClear, the children after it are cleared
          // by SetChanged below.
          break;
        }
      }
    }
  }
  if (pbChanged) *pbChanged = changed;
  if (bClear) return SetChanged(0);
  return hr;
}

}  // namespace nimbic::data
