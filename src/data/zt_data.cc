// CZTData: what only the general family's bag has: the BufTyped kind and
// change tracking over the tree below it.
#include "data/zt_data.h"

#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "data/buffer_bytes.h"
#include "data/data_factory.h"

namespace nimbic::data {

IZTData* NewBag() {
  // Detach passes the new object's reference to the caller, who must release it.
  auto bag = nimbic::com::MakeComObject<CZTData>();
  return bag ? static_cast<IZTData*>(bag.Detach()) : nullptr;
}

void* CZTData::QueryImpl(REFIID riid) {
  // Each base has its own address within the object, so the cast picks the pointer that fits the
  // interface asked for. Null means not supported.
  if (riid == IID_IZTData || riid == IID_IZTDataRead || riid == IID_IDispatch) return static_cast<IZTData*>(this);
  if (riid == IID_IZTChangeObject) return static_cast<IZTChangeObject*>(this);
  if (riid == IID_IDebugAssert) return static_cast<IDebugAssert*>(this);
  if (riid == IID_IZTDocSource) return static_cast<IZTDocSource*>(this);
  return nullptr;
}

HRESULT CZTData::GetBufTyped(LPCWSTR name, IZTBuffer** ppBuf, UINT* puType) {
  UINT i;
  HRESULT hr = Lookup(name, ZT_DATA_TYPE_BUFTYPED, &i);
  if (FAILED(hr)) return hr;
  // Both outputs are optional, so a caller may ask for the subtype alone.
  return ReadTypedBytes(SlotBytes(values_[i]), ppBuf, puType);
}

HRESULT CZTData::SetBufTyped(LPCWSTR name, IZTBuffer* pBuf, UINT uType) {
  if (!name || !pBuf) return E_INVALIDARG;
  const BufferBytes bytes = BytesOf(pBuf);
  return Store(name, ZT_DATA_TYPE_BUFTYPED, [&](Slot* s) {
    // The subtype takes the first 4 bytes of the value: subtype 7 with 3 bytes of data is stored
    // with size 7, as 07 00 00 00 and then the data. Returning false tells Store that no value was
    // made.
    Bytes* b = NewTypedBytes(uType, bytes.data, bytes.size);
    *s = PtrSlot(b);
    return b != nullptr;
  });
}

// --- change tracking -----------------------------------------------------------

HRESULT CZTData::SetChanged(BOOL bChanged) {
  // A bag can be reached again through its own children. The flag ends such a cycle with E_FAIL
  // instead of endless recursion.
  if (busy_) return E_FAIL;
  busy_ = true;
  dirty_ = bChanged != 0;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count_; ++i) {
    // The type must be checked before the cast: for inline kinds the slot holds the value itself,
    // not a pointer.
    if (types_[i] != ZT_DATA_TYPE_DATA && types_[i] != ZT_DATA_TYPE_ARRAY) continue;
    auto* child = SlotPtr<IUnknown>(values_[i]);
    ComPtr<IZTChangeObject> tracked;
    if (child && SUCCEEDED(child->QueryInterface(IID_IZTChangeObject, tracked.AsOut())) && tracked)
      hr = tracked->SetChanged(bChanged);
  }
  busy_ = false;
  return hr;
}

HRESULT CZTData::IsChanged(BOOL bClear, BOOL* pbChanged) {
  if (busy_) return E_FAIL;
  busy_ = true;
  BOOL changed = dirty_ ? TRUE : FALSE;
  HRESULT hr = S_OK;
  // The search stops at the first change found, and a bag that is dirty itself asks no child.
  for (UINT i = 0; !changed && i < count_; ++i) {
    if (types_[i] != ZT_DATA_TYPE_DATA && types_[i] != ZT_DATA_TYPE_ARRAY) continue;
    auto* child = SlotPtr<IUnknown>(values_[i]);
    ComPtr<IZTChangeObject> tracked;
    if (!child || FAILED(child->QueryInterface(IID_IZTChangeObject, tracked.AsOut())) || !tracked) continue;
    BOOL childChanged = FALSE;
    hr = tracked->IsChanged(bClear, &childChanged);
    if (SUCCEEDED(hr) && childChanged) changed = TRUE;
  }
  if (pbChanged) *pbChanged = changed;
  busy_ = false;
  // busy_ has to be false by now, or SetChanged would refuse. This pass also clears the children
  // the search above never reached.
  if (bClear) return SetChanged(FALSE);
  return hr;
}

}  // namespace nimbic::data
