// Storage of the property bag, shared by both families: growth, lookup,
// the getters and setters of the common kinds, removal.
#include "data/bag_core.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <nimbic/platform/bstr.h>
#include <nimbic/platform/ids.h>

#include "data/buffer_bytes.h"
#include "data/data_factory.h"
#include "data/sso_data.h"
#include "data/zt_data.h"
#include "log/log_call.h"

namespace nimbic::data {


// The container's own bytes are booked here and taken back by the destructor. Field slots are
// booked later, block by block, as capacity_ grows.
template <class F>
BagCore<F>::BagCore() {
  if constexpr (kAccounted) {
    Account(kContainerBytes);
    g_liveBags.fetch_add(1, std::memory_order_relaxed);
  }
}

template <class F>
BagCore<F>::~BagCore() {
  // Returns at once when FinalRelease has already emptied the bag. It must come before the free,
  // since it reads all three arrays.
  Clear();
  std::free(names_);
  if constexpr (kAccounted) {
    // Takes back what was booked for capacity_, not for allocated_: head room in the storage never
    // entered the statistics.
    Account(-kBagSlotBytes * kBlock * capacity_ - kContainerBytes);
    g_liveBags.fetch_sub(1, std::memory_order_relaxed);
  }
}


// --- storage -----------------------------------------------------------------


namespace {

// Rounds up to a whole number of blocks: with a block of 10, 11 gives 20 / 10 * 10 = 20, 20 stays
// 20 and 0 stays 0.
constexpr UINT RoundUp(UINT n, UINT block) { return (n + block - 1) / block * block; }

}  // namespace

// Two sizes are kept apart: capacity_ is what the statistics show, allocated_ is what the storage
// block holds, and capacity_ * kBlock must not exceed allocated_. The bag never shrinks here; a
// smaller request succeeds and changes nothing.
template <class F>
HRESULT BagCore<F>::Grow(UINT uSize, bool geometric) {
  if (uSize > kMaxFields) {
    if constexpr (F::kLogs)
      nimbic::log::LogCall(u"ZTData\\Data", __LINE__, u"CZTData::Reserve", 2, u"Assert", u"too big size...");
    return E_INVALIDARG;
  }
  const UINT have = capacity_ * kBlock;
  if (uSize <= have) return S_OK;
  const UINT slots = RoundUp(uSize, kBlock);
  if (slots > allocated_) {
    UINT alloc = slots;
    // Doubling makes repeated appends cheap. With a block of 10 and 20 slots full, a request for
    // 21 gives slots = 30 but alloc = 40; only 10 more slots are accounted, and RoomForOne later
    // takes the last block without allocating.
    if (geometric) alloc = std::max(slots, std::min(allocated_ * 2, RoundUp(kMaxFields, kBlock)));
    // The head room is optional: when it cannot be had, the slots asked for
    // will do.
    if (!Allocate(alloc) && (alloc == slots || !Allocate(slots))) return E_OUTOFMEMORY;
  }
  // Booked only once the storage is there, so a failed allocation leaves both the statistics and
  // capacity_ as they were.
  AccountIf<kAccounted>(kBagSlotBytes * (slots - have));
  capacity_ = static_cast<typename F::BlockCount>(slots / kBlock);
  return S_OK;
}

// The arrays lie in order of falling alignment, so none needs padding. names_ is the start of the
// block and the only pointer to free; values_ and types_ point into it. Every pointer into the old
// arrays is stale after a success.
template <class F>
bool BagCore<F>::Allocate(UINT alloc) {
  // One block holding the three parallel arrays: names, values, types.
  void* block = std::calloc(alloc, sizeof(void*) + sizeof(Slot) + 1);
  // Nothing has been changed yet: on failure the old block stays in use with all its fields.
  if (!block) return false;
  auto* names = static_cast<const InternedName**>(block);
  auto* values = reinterpret_cast<Slot*>(names + alloc);
  auto* types = reinterpret_cast<BYTE*>(values + alloc);
  // An empty bag may still have null arrays, which memcpy must not be given even for zero bytes.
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

template <class F>
void BagCore<F>::ReserveStorage(UINT fields) {
  // A larger request is cut to the limit instead of refused; the limit itself is enforced when the
  // fields are stored.
  fields = std::min<UINT>(fields, kMaxFields);
  const UINT alloc = RoundUp(fields, kBlock);
  if (alloc > allocated_) Allocate(alloc);  // best effort: Store grows as usual otherwise
}

template <class F>
HRESULT BagCore<F>::GrowForStore() {
  // At the field limit the request is one too many and Grow refuses it with E_INVALIDARG, so
  // count_ cannot wrap.
  HRESULT hr = Grow(count_ + 1u, true);
  if constexpr (F::kLogs) {
    if (FAILED(hr))
      nimbic::log::LogCall(u"ZTData\\Data", __LINE__, u"CZTData::BaseSetXXX", 2, u"Assert",
                           u"Internal Reserve FAILED");
  }
  return hr;
}

// Append has already counted the field, so its position is count_ - 1 and a rebuild from names_
// includes it.
template <class F>
void BagCore<F>::IndexAppended(const InternedName* n) {
  // Sized for the storage: the next rebuild comes when the storage grows.
  if (!index_.Active() || !index_.Add(n, count_ - 1u))
    index_.Rebuild(names_, count_, allocated_);  // inactive when memory is short: the bag scans
}

template <class F>
void BagCore<F>::Clear() {
  if (!count_) return;
  MarkDirty();
  index_.Reset();
  // The freed bytes leave the statistics in one update, made before each
  // object's release (which may run code that reads them) and at the end.
  std::int64_t freed = 0;
  // Each entry is unhooked before its value is freed, so code run by a release finds a consistent
  // bag and cannot reach the dying value. count_ is read anew on each pass, so fields stored by
  // such code are freed too.
  while (count_) {
    const UINT i = --count_;
    const BYTE type = types_[i];
    const Slot value = values_[i];
    names_[i] = nullptr;
    types_[i] = 0;
    values_[i] = 0;
    if (FreeValueUnaccounted<kAccounted>(type, value, &freed)) continue;
    if (freed) {
      AccountIf<kAccounted>(freed);
      freed = 0;
    }
    FreeValue<kAccounted>(type, value);
    // The release may have called back and stored fields.
    index_.Reset();
  }
  if (freed) AccountIf<kAccounted>(freed);
}

// A cType of 0 removes the field whatever its type. The fields behind it move down one place, so
// the order is kept but their indexes change.
template <class F>
HRESULT BagCore<F>::RemoveAField(LPCWSTR name, BYTE cType) {
  if (!name) return E_INVALIDARG;
  const InternedName* n = FindName(name);
  const int found = n ? IndexOf(n) : -1;
  if (found < 0) return F::kRemoveAbsent;
  const UINT i = static_cast<UINT>(found);
  if (cType && types_[i] != cType) return ZT_E_TYPE_DIFFERS;
  // Copied out first, because the moves below overwrite this entry.
  const BYTE type = types_[i];
  const Slot value = values_[i];
  // With 5 fields and i = 1, the tail is 3 entries: 2 to 4 move to 1 to 3, and slot 4 is cleared.
  const UINT tail = count_ - i - 1;
  std::memmove(names_ + i, names_ + i + 1, tail * sizeof *names_);
  std::memmove(values_ + i, values_ + i + 1, tail * sizeof *values_);
  std::memmove(types_ + i, types_ + i + 1, tail);
  const UINT last = --count_;
  names_[last] = nullptr;
  types_[last] = 0;
  values_[last] = 0;
  if (index_.Active()) {
    // The index is built above 32 fields and dropped at 16. The gap keeps a bag that hovers around
    // one size from building and dropping it again and again.
    if (count_ <= kIndexAbove / 2) {
      index_.Reset();
    } else if (index_.Slots() > std::size_t{count_} * 16) {
      // A table sized for reserved room: indexing the fields anew costs
      // less than renumbering every entry of it.
      index_.Rebuild(names_, count_, count_ * 2u);
    } else {
      index_.RemoveAt(n, i);
    }
  }
  MarkDirty();
  // Freed last: a release may call back into the bag, which by now no longer holds the field and
  // has a matching index.
  FreeValue<kAccounted>(type, value);
  return S_OK;
}

// --- reading -----------------------------------------------------------------

template <class F>
HRESULT BagCore<F>::GetStr(LPCWSTR name, BSTR* pbstrValue) {
  UINT i;
  HRESULT hr = Lookup(name, ZT_DATA_TYPE_STR, pbstrValue, &i);
  if (FAILED(hr)) return hr;
  const Bytes* b = SlotBytes(values_[i]);
  // The size is in bytes and the call wants UTF-16 units, hence the half. The caller frees the
  // string; on failure *pbstrValue is left untouched.
  BSTR s = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(b->data()), b->size / 2);
  if (!s) return E_OUTOFMEMORY;
  *pbstrValue = s;
  return S_OK;
}

template <class F>
HRESULT BagCore<F>::GetBuf(LPCWSTR name, Buffer** ppBuf) {
  UINT i;
  HRESULT hr = Lookup(name, ZT_DATA_TYPE_BUF, ppBuf, &i);
  if (FAILED(hr)) return hr;
  const Bytes* b = SlotBytes(values_[i]);
  Buffer* buf = NewBufferWithBytes<Buffer>(b->data(), b->size);
  if (!buf) return E_OUTOFMEMORY;
  *ppBuf = buf;
  return S_OK;
}


// Stored must be the type the slot was made from: the slot keeps a bare address, so the conversion
// to a base type Out has to come after the cast back. The output is nulled before the lookup, so a
// failure leaves null there.
template <class F>
template <class Out, class Stored>
HRESULT BagCore<F>::GetChild(LPCWSTR name, BYTE type, Out** out) {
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

template <class F>
HRESULT BagCore<F>::GetDataRead(LPCWSTR name, DataRead** ppData) {
  return GetChild<DataRead, Data>(name, ZT_DATA_TYPE_DATA, ppData);
}
template <class F>
HRESULT BagCore<F>::GetData(LPCWSTR name, Data** ppData) {
  return GetChild<Data, Data>(name, ZT_DATA_TYPE_DATA, ppData);
}
template <class F>
HRESULT BagCore<F>::GetArrayRead(LPCWSTR name, ArrayRead** ppArray) {
  return GetChild<ArrayRead, Array>(name, ZT_DATA_TYPE_ARRAY, ppArray);
}
template <class F>
HRESULT BagCore<F>::GetArray(LPCWSTR name, Array** ppArray) {
  return GetChild<Array, Array>(name, ZT_DATA_TYPE_ARRAY, ppArray);
}

template <class F>
HRESULT BagCore<F>::GetGuid(LPCWSTR name, GUID* pGuid) {
  UINT i;
  HRESULT hr = Lookup(name, ZT_DATA_TYPE_GUID, pGuid, &i);
  if (FAILED(hr)) return hr;
  *pGuid = *SlotPtr<const GUID>(values_[i]);
  return S_OK;
}

template <class F>
HRESULT BagCore<F>::GetInterface(LPCWSTR name, REFIID riid, IUnknown** ppUnk) {
  UINT i;
  HRESULT hr = Lookup(name, ZT_DATA_TYPE_INTERFACE, &i);
  if (FAILED(hr)) {
    if (ppUnk) *ppUnk = nullptr;
    return hr;
  }
  IUnknown* object = SlotPtr<IUnknown>(values_[i]);
  // QueryInterface supplies both the caller's reference and the result code. A field holding null,
  // which SetInterface permits, instead succeeds with a null output.
  if (object) return object->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
  if (!ppUnk) return E_FAIL;
  *ppUnk = nullptr;
  return S_OK;
}

template <class F>
HRESULT BagCore<F>::IsFieldType(LPCWSTR name, BYTE cType) {
  // An absent field or a null name counts as type 0, so asking for type 0 tests for absence.
  BYTE type = 0;
  if (const InternedName* n = name ? FindName(name) : nullptr) {
    const int i = IndexOf(n);
    if (i >= 0) type = types_[i];
  }
  return type == cType ? S_OK : S_FALSE;
}

template <class F>
HRESULT BagCore<F>::FieldType(LPCWSTR name, BYTE* pcType) {
  if (!pcType) return E_INVALIDARG;
  UINT i;
  // Type 0 lets the lookup accept every type; i is set only on success, so it is not read
  // otherwise.
  HRESULT hr = Lookup(name, 0, &i);
  *pcType = SUCCEEDED(hr) ? types_[i] : 0;
  return hr;
}

template <class F>
HRESULT BagCore<F>::GetFieldCount(UINT* puCount) {
  if (!puCount) return E_INVALIDARG;
  *puCount = count_;
  return S_OK;
}

template <class F>
HRESULT BagCore<F>::GetFieldName(UINT uIndex, BSTR* pbstrName) {
  if (!pbstrName) return E_INVALIDARG;
  // Positions follow the order of first storing, and a removal shifts the later ones down; a loop
  // that removes as it goes must allow for that.
  if (uIndex >= count_) return E_FAIL;
  const InternedName* n = names_[uIndex];
  BSTR s = SysAllocStringLen(n->text(), n->length);
  if (!s) return E_OUTOFMEMORY;
  *pbstrName = s;
  return S_OK;
}

// --- writing -----------------------------------------------------------------

template <class F>
HRESULT BagCore<F>::StoreBytes(LPCWSTR name, BYTE type, const void* p, UINT n) {
  // Store runs this maker only after the name, room and type checks, so a refused call allocates
  // no value.
  return Store(name, type, [&](Slot* s) {
    Bytes* b = NewBytes<kAccounted>(p, n);
    *s = PtrSlot(b);
    return b != nullptr;
  });
}

template <class F>
HRESULT BagCore<F>::SetStr(LPCWSTR name, LPCWSTR value) {
  // Null is stored as an empty string. The size is in bytes without the terminator: two units give
  // 4.
  UINT units = 0;
  if (value)
    while (value[units]) ++units;
  return StoreBytes(name, ZT_DATA_TYPE_STR, value, units * 2);
}

template <class F>
HRESULT BagCore<F>::SetBuf(LPCWSTR name, Buffer* pBuf) {
  const BufferBytes b = BytesOf(pBuf);
  return StoreBytes(name, ZT_DATA_TYPE_BUF, b.data, b.size);
}


template <class F>
HRESULT BagCore<F>::SetGuid(LPCWSTR name, REFGUID guid) {
  return Store(name, ZT_DATA_TYPE_GUID, [&](Slot* s) {
    GUID* g = NewGuid<kAccounted>(guid);
    *s = PtrSlot(g);
    return g != nullptr;
  });
}

template <class F>
HRESULT BagCore<F>::SetInterface(LPCWSTR name, REFIID, IUnknown* pUnk) {
  return StoreObject(name, ZT_DATA_TYPE_INTERFACE, pUnk);
}

template <class F>
HRESULT BagCore<F>::SetData(LPCWSTR name, Data* pData) {
  // Null succeeds without storing; an existing field keeps its value. SetArray also stores nothing
  // for null but returns the family's own code.
  if (!pData) return S_OK;
  return StoreObject(name, ZT_DATA_TYPE_DATA, pData);
}

template <class F>
HRESULT BagCore<F>::SetArray(LPCWSTR name, Array* pArray) {
  if (!pArray) return F::kSetNullArray;
  return StoreObject(name, ZT_DATA_TYPE_ARRAY, pArray);
}

template <class F>
HRESULT BagCore<F>::SetNewData(LPCWSTR name, Data** ppData) {
  if (!ppData) return E_INVALIDARG;
  *ppData = nullptr;
  auto bag = nimbic::com::MakeComObject<typename F::Bag>();
  if (!bag) return E_OUTOFMEMORY;
  // The nested bag takes over this bag's debug setting as it is now; later changes do not reach
  // it.
  static_cast<BagCore*>(bag.Get())->debug_ = debug_;
  HRESULT hr = SetData(name, bag.Get());
  if (FAILED(hr)) return hr;
  *ppData = bag.Detach();
  return S_OK;
}

template <class F>
HRESULT BagCore<F>::SetNewArray(LPCWSTR name, Array** ppArray) {
  if (!ppArray) return E_INVALIDARG;
  *ppArray = nullptr;
  Array* array = F::NewArrayObject();
  if (!array) return E_OUTOFMEMORY;
  HRESULT hr = SetArray(name, array);
  if (FAILED(hr)) {
    // A plain pointer here, so the creating reference must be dropped by hand; on success it
    // passes to the caller.
    array->Release();
    return hr;
  }
  *ppArray = array;
  return S_OK;
}

// The header declares these instantiations extern, so the bodies above are compiled here only. A
// further family needs a line in both places.
template class BagCore<GeneralFamily>;
template class BagCore<SSOFamily>;

}  // namespace nimbic::data
