// Storage of the typed array: growth, the Add and Insert families, removal,
// moves and the getters of both families; the general Set family.

#include <cstdlib>
#include <cstring>
#include <string>

#include <nimbic/platform/ids.h>
#include <nimbic/platform/com_ptr.h>

#include "data/buffer_bytes.h"
#include "data/data_factory.h"
#include "data/sso_data_array.h"
#include "data/zt_data_array.h"
#include "log/log_call.h"

namespace nimbic::data {
namespace {

constexpr std::uint64_t kMaxCapacity = 0xFFFFFFFFu;

// Makers of a new element's slot (see AddValue); kAccount: the family
// accounts owned values.
struct InlineValue {
  Slot value;
  bool operator()(Slot* s) const {
    *s = value;
    return true;
  }
};

// Int64 and Double count as an 8-byte block while held.
template <bool kAccount>
struct WideValue {
  Slot value;
  BYTE kind;
  bool operator()(Slot* s) const {
    AccountInlineValue<kAccount>(kind);
    *s = value;
    return true;
  }
};

template <bool kAccount>
struct BytesValue {
  const void* data;
  UINT size;
  bool operator()(Slot* s) const {
    if (!data && size) return false;
    Bytes* b = NewBytes<kAccount>(data, size);
    *s = PtrSlot(b);
    return b != nullptr;
  }
};

struct TypedBytesValue {
  UINT subtype;
  const void* data;
  UINT size;
  bool operator()(Slot* s) const {
    Bytes* b = NewTypedBytes(subtype, data, size);
    *s = PtrSlot(b);
    return b != nullptr;
  }
};

template <bool kAccount>
struct GuidValue {
  const GUID& guid;
  bool operator()(Slot* s) const {
    GUID* g = NewGuid<kAccount>(guid);
    *s = PtrSlot(g);
    return g != nullptr;
  }
};

template <class T>
struct RefValue {
  T* object;
  bool operator()(Slot* s) const {
    object->AddRef();
    *s = PtrSlot(object);
    return true;
  }
};

// The text up to its first zero unit; null is empty.
template <bool kAccount>
BytesValue<kAccount> TextValue(LPCWSTR text) {
  const std::size_t n = text ? std::char_traits<char16_t>::length(text) : 0;
  if (n > kMaxCapacity / 2) return {nullptr, 0xFFFFFFFFu};  // NewBytes refuses it
  return {text, static_cast<UINT>(n * 2)};
}

template <bool kAccount, class Buf>
BytesValue<kAccount> BufValue(Buf* buf) {
  const BufferBytes b = BytesOf(buf);
  return {b.data, b.size};
}
TypedBytesValue TypedBufValue(IZTBuffer* buf, UINT subtype) {
  const BufferBytes b = BytesOf(buf);
  return {subtype, b.data, b.size};
}

}  // namespace

IZTArray* NewArray() {
  auto obj = com::MakeComObject<CZTDataArray>();
  return obj ? static_cast<IZTArray*>(obj.Detach()) : nullptr;
}

IZTSSOArray* NewSSOArray() {
  auto obj = com::MakeComObject<CZTSSODataArray>();
  return obj ? static_cast<IZTSSOArray*>(obj.Detach()) : nullptr;
}

template <class F>
ArrayCore<F>::ArrayCore() {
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
  std::free(slots_);
  AccountIf<kAccounted>(-kContainerBytes);
}

void* CZTDataArray::QueryImpl(REFIID riid) {
  if (riid == IID_IZTArray || riid == IID_IZTArrayRead || riid == IID_IDispatch) return static_cast<IZTArray*>(this);
  if (riid == IID_IZTChangeObject) return static_cast<IZTChangeObject*>(this);
  if (riid == IID_IZTDocSource) return static_cast<IZTDocSource*>(this);
  return nullptr;
}

void* CZTSSODataArray::QueryImpl(REFIID riid) {
  if (riid == IID_IZTSSOArray || riid == IID_IZTSSOArrayRead || riid == IID_IDispatch)
    return static_cast<IZTSSOArray*>(this);
  if (riid == IID_IZTDocSource) return static_cast<IZTDocSource*>(this);
  return nullptr;
}

template <class F>
void ArrayCore<F>::FreeAll() {
  if (type_ >= ZT_DATA_TYPE_BOOL && type_ <= ZT_DATA_TYPE_INT) {
    count_ = 0;  // inline values own nothing
    return;
  }
  if (type_ == ZT_DATA_TYPE_INT64 || type_ == ZT_DATA_TYPE_DOUBLE) {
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
  if (capacity > kMaxCapacity) return E_OUTOFMEMORY;
  auto* grown = static_cast<Slot*>(std::realloc(slots_, capacity * sizeof(Slot)));
  if (!grown) return E_OUTOFMEMORY;
  slots_ = grown;
  capacity_ = static_cast<UINT>(capacity);
  return S_OK;
}

template <class F>
HRESULT ArrayCore<F>::Grow() {
  if (capacity_ == kMaxCapacity) return E_OUTOFMEMORY;
  const std::uint64_t next = std::uint64_t{capacity_} + kGrowStep;
  return Resize(next < kMaxCapacity ? next : kMaxCapacity);
}

template <class F>
HRESULT ArrayCore<F>::ReserveSlots(UINT uSize) {
  if (uSize <= capacity_) return S_OK;
  const std::uint64_t want = (std::uint64_t{uSize} + kGrowStep - 1) / kGrowStep * kGrowStep;
  return Resize(want < kMaxCapacity ? want : kMaxCapacity);
}

template <class F>
template <class Make>
HRESULT ArrayCore<F>::AddValue(BYTE kind, Make&& make) {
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
  const UINT oldCount = count_;
  HRESULT hr = AddValue(kind, make);
  if (FAILED(hr) || uIndex >= oldCount) return hr;
  const Slot value = slots_[oldCount];
  std::memmove(slots_ + uIndex + 1, slots_ + uIndex, (oldCount - uIndex) * sizeof(Slot));
  slots_[uIndex] = value;
  return S_OK;
}

template <class Make>
HRESULT CZTDataArray::SetValue(UINT uIndex, BYTE kind, Make&& make) {
  if (uIndex >= count_) {
    log::LogCall(u"ZTData\\Array", __LINE__, u"CZTDataArray::BaseSetXXX", 2, u"Assert", u"Out of range");
    return E_INVALIDARG;
  }
  if (type_ != kind) return ZT_E_TYPE_DIFFERS;
  Slot value;
  if (!make(&value)) return E_OUTOFMEMORY;
  const Slot old = slots_[uIndex];
  slots_[uIndex] = value;
  dirty_ = true;
  FreeValue<kAccounted>(kind, old);
  return S_OK;
}

// The kinds both families store, as X(Name, Kind, Maker, parameters...).
// Parameter and maker names resolve in the class being defined: Buffer,
// Data, Array and kAccounted are the family's.
#define NIMBIC_ARRAY_KINDS(X)                                                                                  \
  X(Bool, ZT_DATA_TYPE_BOOL, InlineValue{BoolSlot(bValue)}, BOOL bValue)                                       \
  X(Byte, ZT_DATA_TYPE_BYTE, InlineValue{cValue}, BYTE cValue)                                                 \
  X(Char, ZT_DATA_TYPE_CHAR, InlineValue{CharSlot(cValue)}, CHAR cValue)                                       \
  X(Word, ZT_DATA_TYPE_WORD, InlineValue{wValue}, WORD wValue)                                                 \
  X(Short, ZT_DATA_TYPE_SHORT, InlineValue{ShortSlot(sValue)}, SHORT sValue)                                   \
  X(DWord, ZT_DATA_TYPE_DWORD, InlineValue{dwValue}, DWORD dwValue)                                            \
  X(Int, ZT_DATA_TYPE_INT, InlineValue{U32Slot(static_cast<std::uint32_t>(nValue))}, INT nValue)               \
  X(Int64, ZT_DATA_TYPE_INT64, (WideValue<kAccounted>{static_cast<Slot>(llValue), ZT_DATA_TYPE_INT64}),        \
    LONGLONG llValue)                                                                                          \
  X(Guid, ZT_DATA_TYPE_GUID, GuidValue<kAccounted>{guid}, REFGUID guid)                                        \
  X(Str, ZT_DATA_TYPE_STR, TextValue<kAccounted>(value), LPCWSTR value)                                        \
  X(Buf, ZT_DATA_TYPE_BUF, BufValue<kAccounted>(pBuf), Buffer* pBuf)

// Kinds whose argument must not be null, as X(Name, Kind, Argument, Maker,
// parameters...).
#define NIMBIC_ARRAY_NONNULL_KINDS(X)                                                      \
  X(Interface, ZT_DATA_TYPE_INTERFACE, pUnk, RefValue<IUnknown>{pUnk}, REFIID, IUnknown* pUnk) \
  X(Data, ZT_DATA_TYPE_DATA, pData, RefValue<Data>{pData}, Data* pData)                    \
  X(Array, ZT_DATA_TYPE_ARRAY, pArray, RefValue<Array>{pArray}, Array* pArray)

#define NIMBIC_ARRAY_ADD(Name, Kind, Maker, ...)                                          \
  template <class F>                                                                      \
  HRESULT ArrayCore<F>::Add##Name(__VA_ARGS__) {                                          \
    return AddValue(Kind, Maker);                                                         \
  }                                                                                       \
  template <class F>                                                                      \
  HRESULT ArrayCore<F>::Insert##Name(UINT uIndex, __VA_ARGS__) {                          \
    return InsertValue(uIndex, Kind, Maker);                                              \
  }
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
#define NIMBIC_ARRAY_SET(Name, Kind, Maker, ...) \
  HRESULT CZTDataArray::Set##Name(UINT uIndex, __VA_ARGS__) { return SetValue(uIndex, Kind, Maker); }
#define NIMBIC_ARRAY_SET_NONNULL(Name, Kind, Arg, Maker, ...)   \
  HRESULT CZTDataArray::Set##Name(UINT uIndex, __VA_ARGS__) {   \
    if (!Arg) return E_INVALIDARG;                              \
    return SetValue(uIndex, Kind, Maker);                       \
  }

NIMBIC_ARRAY_KINDS(NIMBIC_ARRAY_ADD)
NIMBIC_ARRAY_NONNULL_KINDS(NIMBIC_ARRAY_ADD_NONNULL)
NIMBIC_ARRAY_KINDS(NIMBIC_ARRAY_SET)
NIMBIC_ARRAY_NONNULL_KINDS(NIMBIC_ARRAY_SET_NONNULL)
NIMBIC_ARRAY_SET(Double, ZT_DATA_TYPE_DOUBLE, (WideValue<kAccounted>{DoubleSlot(dValue), ZT_DATA_TYPE_DOUBLE}),
                 DOUBLE dValue)
NIMBIC_ARRAY_SET_NONNULL(BufTyped, ZT_DATA_TYPE_BUFTYPED, pBuf, TypedBufValue(pBuf, uType), IZTBuffer* pBuf,
                         UINT uType)
#undef NIMBIC_ARRAY_ADD
#undef NIMBIC_ARRAY_ADD_NONNULL
#undef NIMBIC_ARRAY_SET
#undef NIMBIC_ARRAY_SET_NONNULL
#undef NIMBIC_ARRAY_KINDS
#undef NIMBIC_ARRAY_NONNULL_KINDS

// The general family's own kinds.
HRESULT CZTDataArray::AddDouble(DOUBLE dValue) {
  return AddValue(ZT_DATA_TYPE_DOUBLE, WideValue<kAccounted>{DoubleSlot(dValue), ZT_DATA_TYPE_DOUBLE});
}
HRESULT CZTDataArray::InsertDouble(UINT uIndex, DOUBLE dValue) {
  return InsertValue(uIndex, ZT_DATA_TYPE_DOUBLE, WideValue<kAccounted>{DoubleSlot(dValue), ZT_DATA_TYPE_DOUBLE});
}
HRESULT CZTDataArray::AddBufTyped(IZTBuffer* pBuf, UINT uType) {
  if (!pBuf) return E_INVALIDARG;
  return AddValue(ZT_DATA_TYPE_BUFTYPED, TypedBufValue(pBuf, uType));
}
HRESULT CZTDataArray::InsertBufTyped(UINT uIndex, IZTBuffer* pBuf, UINT uType) {
  if (!pBuf) return E_INVALIDARG;
  return InsertValue(uIndex, ZT_DATA_TYPE_BUFTYPED, TypedBufValue(pBuf, uType));
}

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

HRESULT CZTDataArray::SetNewData(UINT uIndex, IZTData** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = NewBag();
  return *pp ? SetData(uIndex, *pp) : E_INVALIDARG;
}
HRESULT CZTDataArray::SetNewArray(UINT uIndex, IZTArray** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = NewArray();
  return *pp ? SetArray(uIndex, *pp) : E_INVALIDARG;
}

template <class F>
HRESULT ArrayCore<F>::RemoveAt(UINT uIndex) {
  if (uIndex >= count_) return E_FAIL;
  const Slot old = slots_[uIndex];
  std::memmove(slots_ + uIndex, slots_ + uIndex + 1, (count_ - uIndex - 1) * sizeof(Slot));
  --count_;
  MarkDirty();
  FreeValue<kAccounted>(type_, old);
  return S_OK;
}

template <class F>
HRESULT ArrayCore<F>::RemoveAll() {
  // An array that holds its own last reference is freed only at the end.
  ComPtr<Array> keepAlive(this);
  if (count_) MarkDirty();
  FreeAll();
  return S_OK;
}

template <class F>
HRESULT ArrayCore<F>::MoveElement(UINT uFrom, UINT uTo) {
  if (uFrom >= count_ || uTo >= count_) return E_INVALIDARG;
  if (uFrom == uTo) return S_OK;
  const Slot moved = slots_[uFrom];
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

#define NIMBIC_ARRAY_CORE template <class F> HRESULT ArrayCore<F>
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Bool, ZT_DATA_TYPE_BOOL, BOOL, SlotU32(v) != 0 ? 1 : 0)
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Byte, ZT_DATA_TYPE_BYTE, BYTE, static_cast<BYTE>(v))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Char, ZT_DATA_TYPE_CHAR, CHAR, static_cast<CHAR>(v))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Word, ZT_DATA_TYPE_WORD, WORD, static_cast<WORD>(v))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Short, ZT_DATA_TYPE_SHORT, SHORT, static_cast<SHORT>(v))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, DWord, ZT_DATA_TYPE_DWORD, DWORD, SlotU32(v))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Int, ZT_DATA_TYPE_INT, INT, static_cast<INT>(SlotU32(v)))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Int64, ZT_DATA_TYPE_INT64, LONGLONG, static_cast<LONGLONG>(v))
NIMBIC_ARRAY_GET_INLINE(NIMBIC_ARRAY_CORE, Guid, ZT_DATA_TYPE_GUID, GUID, *SlotPtr<const GUID>(v))
NIMBIC_ARRAY_GET_INLINE(HRESULT CZTDataArray, Double, ZT_DATA_TYPE_DOUBLE, DOUBLE, SlotDouble(v))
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
  IUnknown* obj = SlotPtr<IUnknown>(*s);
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
  Buffer* buf = NewBufferWithBytes<Buffer>(b->data(), b->size);
  if (!buf) return E_OUTOFMEMORY;
  *ppBuf = buf;
  return S_OK;
}

HRESULT CZTDataArray::GetBufTyped(UINT uIndex, IZTBuffer** ppBuf, UINT* puType) {
  HRESULT hr = S_OK;
  const Slot* s = Find(uIndex, ZT_DATA_TYPE_BUFTYPED, &hr);
  if (!s) return hr;
  return ReadTypedBytes(SlotBytes(*s), ppBuf, puType);
}

template <class F>
HRESULT ArrayCore<F>::GetType(UINT uIndex, BYTE* pcType) {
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

template class ArrayCore<GeneralFamily>;
template class ArrayCore<SSOFamily>;

}  // namespace nimbic::data
