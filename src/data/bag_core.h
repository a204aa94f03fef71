// BagCore<Family>: the property bag shared by both data families, an
// ordered list of named, typed fields. Names are interned (compared by
// pointer); values live in 64-bit slots (see value_slot.h). The bag writes
// and reads its binary document itself. CZTData (zt_data.h) and CZTSSOData
// (sso_data.h) add what only their family has.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nimbic/data/data_interfaces.h>
#include <nimbic/platform/unknown.h>

#include "com/com_object.h"
#include "data/data_family.h"
#include "data/doc_writer.h"
#include "data/field_index.h"
#include "data/name_table.h"
#include "data/value_slot.h"

namespace nimbic::data {

template <class F>
class BagCore : public nimbic::com::ComRoot,
                public F::DataBase,
                public IDebugAssert,
                public IZTDocSource {
 public:
  using DataRead = typename F::DataRead;
  using Data = typename F::Data;
  using ArrayRead = typename F::ArrayRead;
  using Array = typename F::Array;
  using Buffer = typename F::Buffer;
  static constexpr bool kAccounted = F::kAccounted;
  static constexpr UINT kBlock = F::kBagBlock;
  static constexpr UINT kMaxFields = F::kMaxFields;
  static_assert(kMaxFields - 1 <= FieldIndex::kMaxPosition);

  // Frees the values while the object is still whole: releasing one may
  // run code that calls back into this bag.
  void FinalRelease() { Clear(); }

  // Slots of the capacity, in blocks of kBlock.
  UINT CapacitySlots() const { return capacity_ * kBlock; }

  // Reading (IZTDataRead, IZTSSODataRead)
  HRESULT GetBool(LPCWSTR name, BOOL* pbValue) override {
    UINT i;
    HRESULT hr = Lookup(name, ZT_DATA_TYPE_BOOL, pbValue, &i);
    if (FAILED(hr)) return hr;
    *pbValue = SlotU32(values_[i]) != 0;
    return S_OK;
  }
  HRESULT GetByte(LPCWSTR name, BYTE* pcValue) override { return GetInline(name, ZT_DATA_TYPE_BYTE, pcValue); }
  HRESULT GetChar(LPCWSTR name, CHAR* pcValue) override { return GetInline(name, ZT_DATA_TYPE_CHAR, pcValue); }
  HRESULT GetWord(LPCWSTR name, WORD* pwValue) override { return GetInline(name, ZT_DATA_TYPE_WORD, pwValue); }
  HRESULT GetShort(LPCWSTR name, SHORT* psValue) override { return GetInline(name, ZT_DATA_TYPE_SHORT, psValue); }
  HRESULT GetDWord(LPCWSTR name, DWORD* pdwValue) override { return GetInline(name, ZT_DATA_TYPE_DWORD, pdwValue); }
  HRESULT GetInt(LPCWSTR name, INT* pnValue) override { return GetInline(name, ZT_DATA_TYPE_INT, pnValue); }
  HRESULT GetInt64(LPCWSTR name, LONGLONG* pllValue) override {
    UINT i;
    HRESULT hr = Lookup(name, ZT_DATA_TYPE_INT64, pllValue, &i);
    if (FAILED(hr)) return hr;
    *pllValue = static_cast<LONGLONG>(values_[i]);
    return S_OK;
  }
  HRESULT GetStr(LPCWSTR name, BSTR* pbstrValue) override;
  HRESULT GetBuf(LPCWSTR name, Buffer** ppBuf) override;
  HRESULT GetDataRead(LPCWSTR name, DataRead** ppData) override;
  HRESULT GetArrayRead(LPCWSTR name, ArrayRead** ppArray) override;
  HRESULT GetGuid(LPCWSTR name, GUID* pGuid) override;
  HRESULT GetInterface(LPCWSTR name, REFIID riid, IUnknown** ppUnk) override;
  HRESULT GetDoc(Buffer** ppDoc) override;
  HRESULT CopyTo(Data* target) override;
  HRESULT IsFieldType(LPCWSTR name, BYTE cType) override;
  HRESULT GetFieldCount(UINT* puCount) override;
  HRESULT GetFieldName(UINT uIndex, BSTR* pbstrName) override;
  HRESULT FieldType(LPCWSTR name, BYTE* pcType) override;
  HRESULT Equal(DataRead* other) override;

  // Writing (IZTData, IZTSSOData)
  HRESULT SetBool(LPCWSTR name, BOOL bValue) override { return StoreInline(name, ZT_DATA_TYPE_BOOL, BoolSlot(bValue)); }
  HRESULT SetByte(LPCWSTR name, BYTE cValue) override { return StoreInline(name, ZT_DATA_TYPE_BYTE, cValue); }
  HRESULT SetChar(LPCWSTR name, CHAR cValue) override { return StoreInline(name, ZT_DATA_TYPE_CHAR, CharSlot(cValue)); }
  HRESULT SetWord(LPCWSTR name, WORD wValue) override { return StoreInline(name, ZT_DATA_TYPE_WORD, wValue); }
  HRESULT SetShort(LPCWSTR name, SHORT sValue) override { return StoreInline(name, ZT_DATA_TYPE_SHORT, ShortSlot(sValue)); }
  HRESULT SetDWord(LPCWSTR name, DWORD dwValue) override { return StoreInline(name, ZT_DATA_TYPE_DWORD, dwValue); }
  HRESULT SetInt(LPCWSTR name, INT nValue) override {
    return StoreInline(name, ZT_DATA_TYPE_INT, U32Slot(static_cast<std::uint32_t>(nValue)));
  }
  HRESULT SetStr(LPCWSTR name, LPCWSTR value) override;
  HRESULT SetBuf(LPCWSTR name, Buffer* pBuf) override;
  HRESULT SetInterface(LPCWSTR name, REFIID riid, IUnknown* pUnk) override;
  HRESULT SetNewData(LPCWSTR name, Data** ppData) override;
  HRESULT SetData(LPCWSTR name, Data* pData) override;
  HRESULT SetNewArray(LPCWSTR name, Array** ppArray) override;
  HRESULT SetArray(LPCWSTR name, Array* pArray) override;
  HRESULT SetGuid(LPCWSTR name, REFGUID guid) override;
  HRESULT SetInt64(LPCWSTR name, LONGLONG llValue) override {
    return Store(name, ZT_DATA_TYPE_INT64, [&](Slot* s) {
      *s = static_cast<Slot>(llValue);
      AccountInlineValue<kAccounted>(ZT_DATA_TYPE_INT64);
      return true;
    });
  }
  HRESULT SetDoc(Buffer* pDoc) override;
  HRESULT SetDoc2(UINT uSize, BYTE* pcDoc) override;
  HRESULT GetData(LPCWSTR name, Data** ppData) override;
  HRESULT GetArray(LPCWSTR name, Array** ppArray) override;
  HRESULT RemoveAField(LPCWSTR name, BYTE cType) override;

  // IDebugAssert
  HRESULT SetDebugAssert(BYTE bEnable) override {
    debug_ = bEnable != 0;
    return S_OK;
  }

  bool DebugAssertEnabled() const { return debug_; }

  // IZTDocSource
  HRESULT WriteDoc(DocWriter& w) override;
  HRESULT ReadDoc(UINT uSize, BYTE* pcDoc) override { return SetDoc2(uSize, pcDoc); }

  // Frees every value; the capacity stays.
  void Clear();

 protected:
  BagCore();
  ~BagCore();

  void MarkDirty() {
    if constexpr (F::kTracksChanges) dirty_ = true;
  }

  // Past this many fields the bag keeps a hash index of its names; it
  // drops it again at half as many.
  static constexpr UINT kIndexAbove = 32;

  // Index of the interned name among the fields, or -1.
  int IndexOf(const InternedName* n) const { return index_.Active() ? index_.Find(n) : ScanFor(n); }
  // IndexOf by a scan of the name pointers, eight at a time.
  int ScanFor(const InternedName* n) const {
    const InternedName* const* names = names_;
    UINT i = 0;
#if defined(__SSE2__)
    static_assert(sizeof(void*) == 8);
    const __m128i key = _mm_set1_epi64x(static_cast<long long>(reinterpret_cast<std::uintptr_t>(n)));
    for (; i + 8 <= count_; i += 8) {
      const auto* p = reinterpret_cast<const __m128i*>(names + i);
      __m128i e0 = _mm_cmpeq_epi32(_mm_loadu_si128(p), key);
      __m128i e1 = _mm_cmpeq_epi32(_mm_loadu_si128(p + 1), key);
      __m128i e2 = _mm_cmpeq_epi32(_mm_loadu_si128(p + 2), key);
      __m128i e3 = _mm_cmpeq_epi32(_mm_loadu_si128(p + 3), key);
      // A pointer matches when both of its 32-bit halves do.
      e0 = _mm_and_si128(e0, _mm_shuffle_epi32(e0, 0xB1));
      e1 = _mm_and_si128(e1, _mm_shuffle_epi32(e1, 0xB1));
      e2 = _mm_and_si128(e2, _mm_shuffle_epi32(e2, 0xB1));
      e3 = _mm_and_si128(e3, _mm_shuffle_epi32(e3, 0xB1));
      if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(e0, e1), _mm_or_si128(e2, e3)))) break;
    }
#else
    for (; i + 8 <= count_; i += 8) {
      const bool hit = (names[i] == n) | (names[i + 1] == n) | (names[i + 2] == n) | (names[i + 3] == n) |
                       (names[i + 4] == n) | (names[i + 5] == n) | (names[i + 6] == n) | (names[i + 7] == n);
      if (hit) break;
    }
#endif
    for (; i < count_; ++i)
      if (names[i] == n) return static_cast<int>(i);
    return -1;
  }
  // S_OK with *index, or E_INVALIDARG / ZT_E_FIELD_NOT_FOUND / ZT_E_TYPE_DIFFERS.
  HRESULT Lookup(LPCWSTR name, BYTE type, UINT* index) const {
    if (!name) return E_INVALIDARG;
    const InternedName* n = FindName(name);
    if (!n) return ZT_E_FIELD_NOT_FOUND;
    const int i = IndexOf(n);
    if (i < 0) return ZT_E_FIELD_NOT_FOUND;
    if (type && types_[i] != type) return ZT_E_TYPE_DIFFERS;
    *index = static_cast<UINT>(i);
    return S_OK;
  }
  // Lookup for a getter: a null output is E_INVALIDARG.
  HRESULT Lookup(LPCWSTR name, BYTE type, const void* out, UINT* index) const {
    return out ? Lookup(name, type, index) : E_INVALIDARG;
  }
  template <class T>
  HRESULT GetInline(LPCWSTR name, BYTE type, T* out) {
    UINT i;
    HRESULT hr = Lookup(name, type, out, &i);
    if (FAILED(hr)) return hr;
    *out = static_cast<T>(SlotU32(values_[i]));
    return S_OK;
  }

  // Room for one more field (Reserve(count + 1)); the general family logs
  // when refused.
  HRESULT RoomForOne() {
    if (count_ < kMaxFields && count_ < capacity_ * kBlock) return S_OK;
    if (count_ < kMaxFields && count_ < allocated_) {
      // The next block of the storage (which comes in whole blocks): what
      // Grow(count_ + 1) does there.
      AccountIf<kAccounted>(kBagSlotBytes * kBlock);
      ++capacity_;
      return S_OK;
    }
    return GrowForStore();
  }
  HRESULT GrowForStore();
  // Storage for alloc slots (the accounted capacity stays); false when
  // memory is short.
  bool Allocate(UINT alloc);
  // Storage for a document's fields ahead of reading them, so the reader
  // does not reallocate; the accounted capacity still grows field by field.
  void ReserveStorage(UINT fields);
  // Reserve; geometric also over-allocates the storage (not the accounted
  // capacity) so that appending stays linear.
  HRESULT Grow(UINT uSize, bool geometric);

  // Store: make(Slot*) builds the value (false: out of memory) only once the
  // field is known to be storable, so a failed Set allocates nothing.
  template <class Make>
  HRESULT Store(LPCWSTR name, BYTE type, Make&& make) {
    if (!name) return E_INVALIDARG;
    HRESULT hr = RoomForOne();
    if (FAILED(hr)) return hr;
    const InternedName* n = InternName(name);
    if (!n) return E_OUTOFMEMORY;
    const int i = IndexOf(n);
    if (i >= 0 && types_[i] != type) return ZT_E_TYPE_DIFFERS;
    Slot value;
    if (!make(&value)) return E_OUTOFMEMORY;
    if (i >= 0) {
      Replace(static_cast<UINT>(i), value);
    } else {
      Append(n, type, value);
    }
    return S_OK;
  }
  HRESULT StoreInline(LPCWSTR name, BYTE type, Slot value) {
    return Store(name, type, [value](Slot* s) {
      *s = value;
      return true;
    });
  }
  HRESULT StoreBytes(LPCWSTR name, BYTE type, const void* p, UINT n);
  // Takes the byte string; freed when the store fails.
  HRESULT StoreOwnedBytes(LPCWSTR name, BYTE type, Bytes* b) {
    const HRESULT hr = Store(name, type, [b](Slot* s) {
      *s = PtrSlot(b);
      return true;
    });
    if (FAILED(hr)) FreeValue<kAccounted>(type, PtrSlot(b));
    return hr;
  }
  // Holds one reference to the object (null allowed).
  template <class T>
  HRESULT StoreObject(LPCWSTR name, BYTE type, T* object) {
    return Store(name, type, [object](Slot* s) {
      if (object) object->AddRef();
      *s = PtrSlot(object);
      return true;
    });
  }
  void Append(const InternedName* n, BYTE type, Slot value) {
    names_[count_] = n;
    types_[count_] = type;
    values_[count_] = value;
    ++count_;
    MarkDirty();
    if (count_ > kIndexAbove || index_.Active()) IndexAppended(n);
  }
  // Adds the last field to the index, building or growing it.
  void IndexAppended(const InternedName* n);
  void Replace(UINT i, Slot value) {
    const Slot old = values_[i];
    values_[i] = value;
    MarkDirty();
    FreeValue<kAccounted>(types_[i], old);
  }

  // The nested object of a Data or Array field, with a reference, or null
  // with the lookup's code.
  template <class Out, class Stored>
  HRESULT GetChild(LPCWSTR name, BYTE type, Out** out);
  // own: the target when it is one of the library's bags.
  HRESULT CopyField(UINT i, Data* target, BagCore* own);
  // Store of a field read from a document.
  // pending: the read values not yet accounted, added before a replaced
  // value is freed.
  HRESULT StoreRead(const InternedName* n, BYTE type, Slot value, AccountBatch<kAccounted>& pending);

  const InternedName** names_ = nullptr;
  Slot* values_ = nullptr;
  BYTE* types_ = nullptr;
  FieldIndex index_;  // active past kIndexAbove fields, unless memory is short
  UINT allocated_ = 0;  // slots in the storage block
  WORD count_ = 0;
  typename F::BlockCount capacity_ = 0;  // (accounted) capacity, in blocks of kBlock slots
  bool dirty_ = false;    // unused by families without change tracking
  bool debug_ = F::kDebugAtCreation;
  bool writing_ = false;  // WriteDoc runs on this bag
  bool copying_ = false;  // CopyTo runs on this bag
  bool filling_ = false;  // a CopyTo writes into this bag
};

extern template class BagCore<GeneralFamily>;
extern template class BagCore<SSOFamily>;

}  // namespace nimbic::data
