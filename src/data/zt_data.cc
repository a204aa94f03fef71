#include "data/zt_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <nimbic/module/ids.h>
#include <nimbic/platform/bstr.h>

#include "data/buffer_bytes.h"
#include "data/data_factory.h"
#include "log/log_call.h"

namespace nimbic::data {

IZTData* NewBag() {
  auto bag = nimbic::module::MakeComObject<CZTData>();
  return bag ? static_cast<IZTData*>(bag.Detach()) : nullptr;
}

CZTData::CZTData() {
  Account(kContainerBytes);
  g_liveBags.fetch_add(1, std::memory_order_relaxed);
}

CZTData::~CZTData() {
  Clear();
  Account(-kBagSlotBytes * 8 * capacity_);
  std::free(names_);
  Account(-kContainerBytes);
  g_liveBags.fetch_sub(1, std::memory_order_relaxed);
}

void* CZTData::QueryImpl(REFIID riid) {
  if (riid == IID_IZTData || riid == IID_IZTDataRead || riid == IID_IDispatch) return static_cast<IZTData*>(this);
  if (riid == IID_IZTChangeObject) return static_cast<IZTChangeObject*>(this);
  if (riid == IID_IDebugAssert) return static_cast<IDebugAssert*>(this);
  if (riid == IID_IZTDocSource) return static_cast<IZTDocSource*>(this);
  return nullptr;
}

// --- storage -----------------------------------------------------------------


HRESULT CZTData::Grow(UINT uSize, bool geometric) {
  if (uSize >= kReserveLimit) {
    nimbic::log::LogCall(u"ZTData\\Data", __LINE__, u"CZTData::Reserve", 2, u"Assert", u"too big size...");
    return E_INVALIDARG;
  }
  const UINT have = capacity_ * 8u;
  if (uSize <= have) return S_OK;
  const UINT slots = (uSize + 7) & ~7u;
  if (slots > allocated_) {
    UINT alloc = slots;
    if (geometric) alloc = std::max(slots, std::min(allocated_ * 2, (kMaxFields + 7) & ~7u));
    if (!Allocate(alloc)) return E_OUTOFMEMORY;
  }
  Account(kBagSlotBytes * (slots - have));
  capacity_ = static_cast<WORD>(slots / 8);
  return S_OK;
}

bool CZTData::Allocate(UINT alloc) {
  // One block holding the three parallel arrays: names, values, types.
  void* block = std::calloc(alloc, sizeof(void*) + sizeof(Slot) + 1);
  if (!block) return false;
  auto* names = static_cast<const InternedName**>(block);
  auto* values = reinterpret_cast<Slot*>(names + alloc);
  auto* types = reinterpret_cast<BYTE*>(values + alloc);
  if (count_) {
    std::memcpy(names, names_, count_ * sizeof *names);
    std::memcpy(values, values_, count_ * sizeof *values);
    std::memcpy(types, types_, count_);
  }
  std::free(names_);
  names_ = names;
  values_ = values;
  types_ = types;
  allocated_ = alloc;
  return true;
}

void CZTData::ReserveStorage(UINT fields) {
  fields = std::min<UINT>(fields, kMaxFields);
  const UINT alloc = (fields + 7) & ~7u;
  if (alloc > allocated_) Allocate(alloc);  // best effort: Store grows as usual otherwise
}

HRESULT CZTData::GrowForStore() {
  HRESULT hr = Grow(count_ + 1u, true);
  if (FAILED(hr)) {
    nimbic::log::LogCall(u"ZTData\\Data", __LINE__, u"CZTData::BaseSetXXX", 2, u"Assert",
                         u"Internal Reserve FAILED");
  }
  return hr;
}

void CZTData::Clear() {
  if (!count_) return;
  dirty_ = true;
  while (count_) {
    const UINT i = --count_;
    const BYTE type = types_[i];
    const Slot value = values_[i];
    names_[i] = nullptr;
    types_[i] = 0;
    values_[i] = 0;
    FreeValue(type, value);
  }
}

HRESULT CZTData::RemoveAField(LPCWSTR name, BYTE cType) {
  if (!name) return E_INVALIDARG;
  const InternedName* n = FindName(name);
  const int found = n ? IndexOf(n) : -1;
  if (found < 0) return S_FALSE;
  const UINT i = static_cast<UINT>(found);
  if (cType && types_[i] != cType) return ZT_E_TYPE_DIFFERS;
  const BYTE type = types_[i];
  const Slot value = values_[i];
  const UINT tail = count_ - i - 1;
  std::memmove(names_ + i, names_ + i + 1, tail * sizeof *names_);
  std::memmove(values_ + i, values_ + i + 1, tail * sizeof *values_);
  std::memmove(types_ + i, types_ + i + 1, tail);
  const UINT last = --count_;
  names_[last] = nullptr;
  types_[last] = 0;
  values_[last] = 0;
  dirty_ = true;
  FreeValue(type, value);
  return S_OK;
}

// --- reading -----------------------------------------------------------------

HRESULT CZTData::GetStr(LPCWSTR name, BSTR* pbstrValue) {
  UINT i;
  HRESULT hr = Lookup(name, ZT_DATA_TYPE_STR, pbstrValue, &i);
  if (FAILED(hr)) return hr;
  const Bytes* b = SlotBytes(values_[i]);
  BSTR s = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(b->data()), b->size / 2);
  if (!s) return E_OUTOFMEMORY;
  *pbstrValue = s;
  return S_OK;
}

HRESULT CZTData::GetBuf(LPCWSTR name, IZTBuffer** ppBuf) {
  UINT i;
  HRESULT hr = Lookup(name, ZT_DATA_TYPE_BUF, ppBuf, &i);
  if (FAILED(hr)) return hr;
  const Bytes* b = SlotBytes(values_[i]);
  IZTBuffer* buf = NewBufferWithBytes(b->data(), b->size);
  if (!buf) return E_OUTOFMEMORY;
  *ppBuf = buf;
  return S_OK;
}

HRESULT CZTData::GetBufTyped(LPCWSTR name, IZTBuffer** ppBuf, UINT* puType) {
  UINT i;
  HRESULT hr = Lookup(name, ZT_DATA_TYPE_BUFTYPED, &i);
  if (FAILED(hr)) return hr;
  return ReadTypedBytes(SlotBytes(values_[i]), ppBuf, puType);
}

template <class Out, class Stored>
HRESULT CZTData::GetChild(LPCWSTR name, BYTE type, Out** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  UINT i;
  HRESULT hr = Lookup(name, type, &i);
  if (FAILED(hr)) return hr;
  Stored* child = SlotPtr<Stored>(values_[i]);
  if (child) child->AddRef();
  *out = child;
  return S_OK;
}

HRESULT CZTData::GetDataRead(LPCWSTR name, IZTDataRead** ppData) {
  return GetChild<IZTDataRead, IZTData>(name, ZT_DATA_TYPE_DATA, ppData);
}
HRESULT CZTData::GetData(LPCWSTR name, IZTData** ppData) {
  return GetChild<IZTData, IZTData>(name, ZT_DATA_TYPE_DATA, ppData);
}
HRESULT CZTData::GetArrayRead(LPCWSTR name, IZTArrayRead** ppArray) {
  return GetChild<IZTArrayRead, IZTArray>(name, ZT_DATA_TYPE_ARRAY, ppArray);
}
HRESULT CZTData::GetArray(LPCWSTR name, IZTArray** ppArray) {
  return GetChild<IZTArray, IZTArray>(name, ZT_DATA_TYPE_ARRAY, ppArray);
}

HRESULT CZTData::GetGuid(LPCWSTR name, GUID* pGuid) {
  UINT i;
  HRESULT hr = Lookup(name, ZT_DATA_TYPE_GUID, pGuid, &i);
  if (FAILED(hr)) return hr;
  *pGuid = *SlotPtr<const GUID>(values_[i]);
  return S_OK;
}

HRESULT CZTData::GetInterface(LPCWSTR name, REFIID riid, IUnknown** ppUnk) {
  UINT i;
  HRESULT hr = Lookup(name, ZT_DATA_TYPE_INTERFACE, &i);
  if (FAILED(hr)) {
    if (ppUnk) *ppUnk = nullptr;
    return hr;
  }
  IUnknown* object = SlotPtr<IUnknown>(values_[i]);
  if (object) return object->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
  if (!ppUnk) return E_FAIL;
  *ppUnk = nullptr;
  return S_OK;
}

HRESULT CZTData::IsFieldType(LPCWSTR name, BYTE cType) {
  BYTE type = 0;
  if (const InternedName* n = name ? FindName(name) : nullptr) {
    const int i = IndexOf(n);
    if (i >= 0) type = types_[i];
  }
  return type == cType ? S_OK : S_FALSE;
}

HRESULT CZTData::FieldType(LPCWSTR name, BYTE* pcType) {
  if (!pcType) return E_INVALIDARG;
  UINT i;
  HRESULT hr = Lookup(name, 0, &i);
  *pcType = SUCCEEDED(hr) ? types_[i] : 0;
  return hr;
}

HRESULT CZTData::GetFieldCount(UINT* puCount) {
  if (!puCount) return E_INVALIDARG;
  *puCount = count_;
  return S_OK;
}

HRESULT CZTData::GetFieldName(UINT uIndex, BSTR* pbstrName) {
  if (!pbstrName) return E_INVALIDARG;
  if (uIndex >= count_) return E_FAIL;
  const InternedName* n = names_[uIndex];
  BSTR s = SysAllocStringLen(n->text(), n->length);
  if (!s) return E_OUTOFMEMORY;
  *pbstrName = s;
  return S_OK;
}

// --- writing -----------------------------------------------------------------

HRESULT CZTData::StoreBytes(LPCWSTR name, BYTE type, const void* p, UINT n) {
  return Store(name, type, [&](Slot* s) {
    Bytes* b = NewBytes(p, n);
    *s = PtrSlot(b);
    return b != nullptr;
  });
}

HRESULT CZTData::SetStr(LPCWSTR name, LPCWSTR value) {
  UINT units = 0;
  if (value)
    while (value[units]) ++units;
  return StoreBytes(name, ZT_DATA_TYPE_STR, value, units * 2);
}

HRESULT CZTData::SetBuf(LPCWSTR name, IZTBuffer* pBuf) {
  const BufferBytes b = BytesOf(pBuf);
  return StoreBytes(name, ZT_DATA_TYPE_BUF, b.data, b.size);
}

HRESULT CZTData::SetBufTyped(LPCWSTR name, IZTBuffer* pBuf, UINT uType) {
  if (!name || !pBuf) return E_INVALIDARG;
  const BufferBytes bytes = BytesOf(pBuf);
  return Store(name, ZT_DATA_TYPE_BUFTYPED, [&](Slot* s) {
    Bytes* b = NewTypedBytes(uType, bytes.data, bytes.size);
    *s = PtrSlot(b);
    return b != nullptr;
  });
}

HRESULT CZTData::SetGuid(LPCWSTR name, REFGUID guid) {
  return Store(name, ZT_DATA_TYPE_GUID, [&](Slot* s) {
    GUID* g = NewGuid(guid);
    *s = PtrSlot(g);
    return g != nullptr;
  });
}

HRESULT CZTData::SetInterface(LPCWSTR name, REFIID, IUnknown* pUnk) {
  return StoreObject(name, ZT_DATA_TYPE_INTERFACE, pUnk);
}

HRESULT CZTData::SetData(LPCWSTR name, IZTData* pData) {
  if (!pData) return S_OK;
  return StoreObject(name, ZT_DATA_TYPE_DATA, pData);
}

HRESULT CZTData::SetArray(LPCWSTR name, IZTArray* pArray) {
  if (!pArray) return E_INVALIDARG;  // a null array could not be written to a document
  return StoreObject(name, ZT_DATA_TYPE_ARRAY, pArray);
}

HRESULT CZTData::SetNewData(LPCWSTR name, IZTData** ppData) {
  if (!ppData) return E_INVALIDARG;
  *ppData = nullptr;
  auto bag = nimbic::module::MakeComObject<CZTData>();
  if (!bag) return E_OUTOFMEMORY;
  bag->debug_ = debug_;
  HRESULT hr = SetData(name, bag.Get());
  if (FAILED(hr)) return hr;
  *ppData = bag.Detach();
  return S_OK;
}

HRESULT CZTData::SetNewArray(LPCWSTR name, IZTArray** ppArray) {
  if (!ppArray) return E_INVALIDARG;
  *ppArray = nullptr;
  IZTArray* array = NewArray();
  if (!array) return E_OUTOFMEMORY;
  HRESULT hr = SetArray(name, array);
  if (FAILED(hr)) {
    array->Release();
    return hr;
  }
  *ppArray = array;
  return S_OK;
}

}  // namespace nimbic::data
