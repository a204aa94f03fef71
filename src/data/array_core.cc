// Storage of the typed array, shared by both families: growth, the Add and
// Insert families, removal, moves and the getters.

#include <cstdlib>
#include <cstring>
#include <string>

#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "data/array_values.h"
#include "data/buffer_bytes.h"
#include "data/data_factory.h"
#include "data/sso_data_array.h"
#include "log/log_call.h"

namespace nimbic::data {


template <class F>
ArrayCore<F>::ArrayCore() {
  // Charges the object itself; the destructor returns the same amount.
  AccountIf<kAccounted>(kContainerBytes);
}

// Values are released while the object is still whole: a release may call
// back into the array.
template <class F>
void ArrayCore<F>::FinalRelease() {
  FreeAll();
}

template <class F>
ArrayCore<F>::~ArrayCore() {
  // Only the slot storage is left here, since FinalRelease has already freed the values. An array
  // that never grew has a null slots_, which free accepts.
  std::free(slots_);
  AccountIf<kAccounted>(-kContainerBytes);
}


// Empties the array but keeps type_, slots_ and capacity_. An emptied array therefore still
// refuses elements of another kind, and refills without allocating until the old capacity is used
// up.
template <class F>
void ArrayCore<F>::FreeAll() {
  // A range test on the type numbers: a kind numbered between BOOL and INT is taken to own nothing
  // and to carry no byte charge.
  if (type_ >= ZT_DATA_TYPE_BOOL && type_ <= ZT_DATA_TYPE_INT) {
    count_ = 0;  // inline values own nothing
    return;
  }
  if (type_ == ZT_DATA_TYPE_INT64 || type_ == ZT_DATA_TYPE_DOUBLE) {
    // These values also sit inline but are charged 8 bytes each, so 5 elements give back 40 in one
    // step.
    AccountIf<kAccounted>(-8 * static_cast<std::int64_t>(count_));
    count_ = 0;
    return;
  }
  // Each value is taken out before it is freed, from the end: releasing an
  // object may reach back into this array and see only live elements.
  while (count_) {
    const Slot value = slots_[--count_];
    FreeValue<kAccounted>(type_, value);
  }
}

template <class F>
HRESULT ArrayCore<F>::Resize(std::uint64_t capacity) {
  if (capacity > kMaxArrayCapacity) return E_OUTOFMEMORY;
  // The result goes to a separate pointer because a failed realloc leaves the old block valid, and
  // slots_ must go on pointing to it. On success the block may have moved, so slot pointers taken
  // earlier are no longer usable.
  auto* grown = static_cast<Slot*>(std::realloc(slots_, capacity * sizeof(Slot)));
  if (!grown) return E_OUTOFMEMORY;
  slots_ = grown;
  capacity_ = static_cast<UINT>(capacity);
  return S_OK;
}

template <class F>
HRESULT ArrayCore<F>::Grow() {
  // Capacity rises by a fixed step, 0 to 32 to 64, with the last step cut to the maximum; at the
  // maximum the append is refused. The sum is made in 64 bits so that it cannot wrap.
  if (capacity_ == kMaxArrayCapacity) return E_OUTOFMEMORY;
  const std::uint64_t next = std::uint64_t{capacity_} + kGrowStep;
  return Resize(next < kMaxArrayCapacity ? next : kMaxArrayCapacity);
}

template <class F>
HRESULT ArrayCore<F>::ReserveSlots(UINT uSize) {
  if (uSize <= capacity_) return S_OK;
  // Rounds up to a whole step: 33 gives (33 + 31) / 32 * 32 = 64, while 32 stays 32. Capacity is
  // never reduced here, as smaller requests returned above.
  const std::uint64_t want = (std::uint64_t{uSize} + kGrowStep - 1) / kGrowStep * kGrowStep;
  return Resize(want < kMaxArrayCapacity ? want : kMaxArrayCapacity);
}

template <class F>
template <class Make>
HRESULT ArrayCore<F>::AddValue(BYTE kind, Make&& make) {
  // The order matters: kind and room are checked first, then the value is made, then it is
  // committed. If the maker fails, count_ and type_ are unchanged, so a failed first add does not
  // fix the element type; only the capacity may have grown.
  HRESULT hr = PrepareAppend(kind);
  if (FAILED(hr)) return hr;
  Slot value;
  if (!make(&value)) return E_OUTOFMEMORY;
  CommitAppend(kind, value);
  return S_OK;
}

template <class F>
template <class Make>
HRESULT ArrayCore<F>::InsertValue(UINT uIndex, BYTE kind, Make&& make) {
  // The count before the append is also the index at which the new element lands.
  const UINT oldCount = count_;
  HRESULT hr = AddValue(kind, make);
  // An index at or past the old end is not an error: the element simply stays where it was
  // appended.
  if (FAILED(hr) || uIndex >= oldCount) return hr;
  const Slot value = slots_[oldCount];
  // Inserting x at 1 into a, b, c first appends it: a, b, c, x. Moving 3 - 1 = 2 slots up gives a,
  // b, b, c, and storing x gives a, x, b, c. The ranges overlap, hence memmove.
  std::memmove(slots_ + uIndex + 1, slots_ + uIndex, (oldCount - uIndex) * sizeof(Slot));
  slots_[uIndex] = value;
  return S_OK;
}


// Defines the Add and Insert pair for one kind. The parameter list comes last, as the variadic
// part, because it may contain commas; Maker is an expression that can use those parameter names.
#define NIMBIC_ARRAY_ADD(Name, Kind, Maker, ...)                                          \
  template <class F>                                                                      \
  HRESULT ArrayCore<F>::Add##Name(__VA_ARGS__) {                                          \
    return AddValue(Kind, Maker);                                                         \
  }                                                                                       \
  template <class F>                                                                      \
  HRESULT ArrayCore<F>::Insert##Name(UINT uIndex, __VA_ARGS__) {                          \
    return InsertValue(uIndex, Kind, Maker);                                              \
  }
// The same pair for kinds that refuse null. The null test comes before the kind check, so a null
// argument gives E_INVALIDARG even when the array holds another kind.
#define NIMBIC_ARRAY_ADD_NONNULL(Name, Kind, Arg, Maker, ...)                             \
  template <class F>                                                                      \
  HRESULT ArrayCore<F>::Add##Name(__VA_ARGS__) {                                          \
    if (!Arg) return E_INVALIDARG;                                                        \
    return AddValue(Kind, Maker);                                                         \
  }                                                                                       \
  template <class F>                                                                      \
  HRESULT ArrayCore<F>::Insert##Name(UINT uIndex, __VA_ARGS__) {                          \
    if (!Arg) return E_INVALIDARG;                                                        \
    return InsertValue(uIndex, Kind, Maker);                                              \
  }

NIMBIC_ARRAY_KINDS(NIMBIC_ARRAY_ADD)
NIMBIC_ARRAY_NONNULL_KINDS(NIMBIC_ARRAY_ADD_NONNULL)
#undef NIMBIC_ARRAY_ADD
#undef NIMBIC_ARRAY_ADD_NONNULL
#undef NIMBIC_ARRAY_KINDS
#undef NIMBIC_ARRAY_NONNULL_KINDS

// The New variants create the object into the out pointer first; the caller
// keeps that reference whatever the store answers. The bag and array are
// of the family (NewChild*).
#define NIMBIC_ARRAY_ADD_NEW(Name)                                    \
  template <class F>                                                  \
  HRESULT ArrayCore<F>::AddNew##Name(Name** pp) {                     \
    if (!pp) return E_INVALIDARG;                                     \
    *pp = NewChild##Name();                                           \
    return *pp ? Add##Name(*pp) : E_INVALIDARG;                       \
  }                                                                   \
  template <class F>                                                  \
  HRESULT ArrayCore<F>::InsertNew##Name(UINT uIndex, Name** pp) {     \
    if (!pp) return E_INVALIDARG;                                     \
    *pp = NewChild##Name();                                           \
    return *pp ? Insert##Name(uIndex, *pp) : E_INVALIDARG;            \
  }
NIMBIC_ARRAY_ADD_NEW(Data)
NIMBIC_ARRAY_ADD_NEW(Array)
#undef NIMBIC_ARRAY_ADD_NEW


template <class F>
HRESULT ArrayCore<F>::RemoveAt(UINT uIndex) {
  // A bad index gives E_FAIL here, whereas MoveElement and the getters answer E_INVALIDARG.
  if (uIndex >= count_) return E_FAIL;
  const Slot old = slots_[uIndex];
  // Closes the gap: with 5 elements and index 1, 5 - 1 - 1 = 3 slots move down. For the last
  // element the length is 0.
  std::memmove(slots_ + uIndex, slots_ + uIndex + 1, (count_ - uIndex - 1) * sizeof(Slot));
  --count_;
  MarkDirty();
  // Freed last, from the saved copy: releasing an object may call back into this array, which by
  // then has its new count and order.
  FreeValue<kAccounted>(type_, old);
  return S_OK;
}

template <class F>
HRESULT ArrayCore<F>::RemoveAll() {
  // An array that holds its own last reference is freed only at the end.
  ComPtr<Array> keepAlive(this);
  // Must come before FreeAll, which sets count_ to 0. Clearing an array that is already empty does
  // not mark it changed.
  if (count_) MarkDirty();
  FreeAll();
  return S_OK;
}

template <class F>
HRESULT ArrayCore<F>::MoveElement(UINT uFrom, UINT uTo) {
  if (uFrom >= count_ || uTo >= count_) return E_INVALIDARG;
  // Returns before MarkDirty, so a move onto itself is not recorded as a change.
  if (uFrom == uTo) return S_OK;
  // The slot is moved as raw bits, so ownership goes with it and no reference count changes.
  const Slot moved = slots_[uFrom];
  // uTo is the element's final index. In a, b, c, d, moving 0 to 2 shifts b and c down and gives
  // b, c, a, d; moving 3 to 1 shifts b and c up and gives a, d, b, c.
  if (uFrom < uTo) {
    std::memmove(slots_ + uFrom, slots_ + uFrom + 1, (uTo - uFrom) * sizeof(Slot));
  } else {
    std::memmove(slots_ + uTo + 1, slots_ + uTo, (uFrom - uTo) * sizeof(Slot));
  }
  slots_[uTo] = moved;
  MarkDirty();
  return S_OK;
}

// Getters: index, then kind; the output is written only on success.
#define NIMBIC_ARRAY_GET_INLINE(Owner, Name, Kind, Type, Expr) \
  Owner::Get##Name(UINT uIndex, Type* p) {                     \
    if (!p) return E_INVALIDARG;                          \
    HRESULT hr = S_OK;                                    \
    const Slot* s = Find(uIndex, Kind, &hr);              \
    if (!s) return hr;                                    \
    const Slot v = *s;                                    \
    *p = (Expr);                                          \
    return S_OK;                                          \
  }

// Supplies the template header, return type and class, so that a getter macro only has to add
// ::Get and the name.
#define NIMBIC_ARRAY_CORE template <class F> HRESULT ArrayCore<F>
// Each row narrows the 64-bit slot to its own type, and signed kinds regain their sign that way:
// low bits 0xFFFF read as -1 for a SHORT and 65535 for a WORD. GUID differs, as its slot holds a
// pointer and the GUID is copied out.
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Bool, ZT_DATA_TYPE_BOOL, BOOL, SlotU32(v) != 0 ? 1 : 0)
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Byte, ZT_DATA_TYPE_BYTE, BYTE, static_cast<BYTE>(v))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Char, ZT_DATA_TYPE_CHAR, CHAR, static_cast<CHAR>(v))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Word, ZT_DATA_TYPE_WORD, WORD, static_cast<WORD>(v))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Short, ZT_DATA_TYPE_SHORT, SHORT, static_cast<SHORT>(v))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, DWord, ZT_DATA_TYPE_DWORD, DWORD, SlotU32(v))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Int, ZT_DATA_TYPE_INT, INT, static_cast<INT>(SlotU32(v)))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Int64, ZT_DATA_TYPE_INT64, LONGLONG, static_cast<LONGLONG>(v))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Guid, ZT_DATA_TYPE_GUID, GUID, *SlotPtr<const GUID>(v))
#undef NIMBIC_ARRAY_GET_INLINE

// Object getters hand out the element itself with one added reference.
#define NIMBIC_ARRAY_GET_OBJECT(Name, Kind, Type, Stored)   \
  NIMBIC_ARRAY_CORE::Get##Name(UINT uIndex, Type** pp) {    \
    if (!pp) return E_INVALIDARG;                           \
    HRESULT hr = S_OK;                                      \
    const Slot* s = Find(uIndex, Kind, &hr);                \
    if (!s) return hr;                                      \
    Stored* obj = SlotPtr<Stored>(*s);                      \
    obj->AddRef();                                          \
    *pp = obj;                                              \
    return S_OK;                                            \
  }

NIMBIC_ARRAY_GET_OBJECT(DataRead, ZT_DATA_TYPE_DATA, DataRead, Data)
NIMBIC_ARRAY_GET_OBJECT(Data, ZT_DATA_TYPE_DATA, Data, Data)
NIMBIC_ARRAY_GET_OBJECT(ArrayRead, ZT_DATA_TYPE_ARRAY, ArrayRead, Array)
NIMBIC_ARRAY_GET_OBJECT(Array, ZT_DATA_TYPE_ARRAY, Array, Array)
#undef NIMBIC_ARRAY_GET_OBJECT
#undef NIMBIC_ARRAY_CORE

template <class F>
HRESULT ArrayCore<F>::GetInterface(UINT uIndex, REFIID, IUnknown** ppUnk) {
  if (!ppUnk) return E_INVALIDARG;
  HRESULT hr = S_OK;
  const Slot* s = Find(uIndex, ZT_DATA_TYPE_INTERFACE, &hr);
  if (!s) return hr;
  // The interface id is ignored and no query is made: the caller gets the stored IUnknown and has
  // to ask it for anything more specific.
  IUnknown* obj = SlotPtr<IUnknown>(*s);
  // A stored null is returned as null with S_OK, so callers must test the pointer as well as the
  // result.
  if (obj) obj->AddRef();
  *ppUnk = obj;
  return S_OK;
}

template <class F>
HRESULT ArrayCore<F>::GetStr(UINT uIndex, BSTR* pbstrValue) {
  if (!pbstrValue) return E_INVALIDARG;
  HRESULT hr = S_OK;
  const Slot* s = Find(uIndex, ZT_DATA_TYPE_STR, &hr);
  if (!s) return hr;
  const Bytes* b = SlotBytes(*s);
  // The stored size is in bytes, so 10 bytes make 5 characters. The length is passed explicitly,
  // so embedded zero characters survive. The caller frees the string with SysFreeString.
  BSTR text = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(b->data()), b->size / 2);
  if (!text) return E_OUTOFMEMORY;
  *pbstrValue = text;
  return S_OK;
}

template <class F>
HRESULT ArrayCore<F>::GetBuf(UINT uIndex, Buffer** ppBuf) {
  if (!ppBuf) return E_INVALIDARG;
  HRESULT hr = S_OK;
  const Slot* s = Find(uIndex, ZT_DATA_TYPE_BUF, &hr);
  if (!s) return hr;
  const Bytes* b = SlotBytes(*s);
  // Each call builds a new buffer object, and its reference passes to the caller.
  Buffer* buf = NewBufferWithBytes<Buffer>(b->data(), b->size);
  if (!buf) return E_OUTOFMEMORY;
  *ppBuf = buf;
  return S_OK;
}


template <class F>
HRESULT ArrayCore<F>::GetType(UINT uIndex, BYTE* pcType) {
  // Unlike the value getters, this writes the output on a bad index too: it is set to
  // ZT_DATA_TYPE_NONE before the range check. An emptied array therefore reports no type for index
  // 0, although type_ is still fixed.
  if (!pcType) return E_INVALIDARG;
  *pcType = ZT_DATA_TYPE_NONE;
  if (uIndex >= count_) return E_INVALIDARG;
  *pcType = type_;
  return S_OK;
}

template <class F>
HRESULT ArrayCore<F>::GetSize(UINT* puSize) {
  if (!puSize) return E_INVALIDARG;
  *puSize = count_;
  return S_OK;
}

// The header declares both families as extern templates, so other sources link to the code
// generated here. Only members defined by this point are included; Equal, CopyTo and CopyElement
// are instantiated beside their definitions in array_core_copy.cc.
template class ArrayCore<GeneralFamily>;
template class ArrayCore<SSOFamily>;
// The general family's own kinds (zt_data_array.cc).
template HRESULT ArrayCore<GeneralFamily>::AddValue(BYTE, WideValue<GeneralFamily::kAccounted>&&);
// AddValue and InsertValue are member templates, which instantiating the class does not generate.
// A maker type used from another source needs its own pair of lines here, or the link fails.
template HRESULT ArrayCore<GeneralFamily>::InsertValue(UINT, BYTE, WideValue<GeneralFamily::kAccounted>&&);
template HRESULT ArrayCore<GeneralFamily>::AddValue(BYTE, TypedBytesValue&&);
template HRESULT ArrayCore<GeneralFamily>::InsertValue(UINT, BYTE, TypedBytesValue&&);

}  // namespace nimbic::data
