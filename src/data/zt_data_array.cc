// Storage of the typed array: growth, the Add, Insert and Set families,
// removal, moves and the getters.
#include "data/zt_data_array.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <nimbic/module/ids.h>
#include <nimbic/platform/com_ptr.h>

#include "data/buffer_bytes.h"
#include "data/data_factory.h"
#include "log/log_call.h"

namespace nimbic::data {
namespace {

constexpr std::uint64_t kMaxCapacity = 0xFFFFFFFFu;

// Makers of a new element's slot (see AddValue).
struct InlineValue {
  Slot value;
  bool operator()(Slot* s) const {
    *s = value;
    return true;
  }
};

// Int64 and Double count as an 8-byte block while held.
struct WideValue {
  Slot value;
  BYTE kind;
  bool operator()(Slot* s) const {
    AccountInlineValue(kind);
    *s = value;
    return true;
  }
};

struct BytesValue {
  const void* data;
  UINT size;
  bool operator()(Slot* s) const {
    if (!data && size) return false;
    Bytes* b = NewBytes(data, size);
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

struct GuidValue {
  const GUID& guid;
  bool operator()(Slot* s) const {
    GUID* g = NewGuid(guid);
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
BytesValue TextValue(LPCWSTR text) {
  const std::size_t n = text ? std::char_traits<char16_t>::length(text) : 0;
  if (n > kMaxCapacity / 2) return {nullptr, 0xFFFFFFFFu};  // NewBytes refuses it
  return {text, static_cast<UINT>(n * 2)};
}

BytesValue BufValue(IZTBuffer* buf) {
  const BufferBytes b = BytesOf(buf);
  return {b.data, b.size};
}
TypedBytesValue TypedBufValue(IZTBuffer* buf, UINT subtype) {
  const BufferBytes b = BytesOf(buf);
  return {subtype, b.data, b.size};
}

}  // namespace

IZTArray* NewArray() {
  auto obj = module::MakeComObject<CZTDataArray>();
  return obj ? static_cast<IZTArray*>(obj.Detach()) : nullptr;
}

CZTDataArray::CZTDataArray() { Account(kContainerBytes); }

// Values are released while the object is still whole: a release may call
// back into the array.
void CZTDataArray::FinalRelease() { FreeAll(); }

CZTDataArray::~CZTDataArray() {
  std::free(slots_);
  Account(-kContainerBytes);
}

void* CZTDataArray::QueryImpl(REFIID riid) {
  if (riid == IID_IZTArray || riid == IID_IZTArrayRead || riid == IID_IDispatch) return static_cast<IZTArray*>(this);
  if (riid == IID_IZTChangeObject) return static_cast<IZTChangeObject*>(this);
  if (riid == IID_IZTDocSource) return static_cast<IZTDocSource*>(this);
  return nullptr;
}

void CZTDataArray::FreeAll() {
  if (type_ >= ZT_DATA_TYPE_BOOL && type_ <= ZT_DATA_TYPE_INT) {
    count_ = 0;  // inline values own nothing
    return;
  }
  if (type_ == ZT_DATA_TYPE_INT64 || type_ == ZT_DATA_TYPE_DOUBLE) {
    Account(-8 * static_cast<std::int64_t>(count_));
    count_ = 0;
    return;
  }
  // Each value is taken out before it is freed, from the end: releasing an
  // object may reach back into this array and see only live elements.
  while (count_) {
    const Slot value = slots_[--count_];
    FreeValue(type_, value);
  }
}

HRESULT CZTDataArray::Resize(std::uint64_t capacity) {
  if (capacity > kMaxCapacity) return E_OUTOFMEMORY;
  auto* grown = static_cast<Slot*>(std::realloc(slots_, capacity * sizeof(Slot)));
  if (!grown) return E_OUTOFMEMORY;
  slots_ = grown;
  capacity_ = static_cast<UINT>(capacity);
  return S_OK;
}

HRESULT CZTDataArray::Grow() {
  if (capacity_ == kMaxCapacity) return E_OUTOFMEMORY;
  const std::uint64_t next = std::uint64_t{capacity_} + kGrowStep;
  return Resize(next < kMaxCapacity ? next : kMaxCapacity);
}

HRESULT CZTDataArray::Reserve(UINT uSize) {
  if (uSize <= capacity_) return S_OK;
  const std::uint64_t want = (std::uint64_t{uSize} + kGrowStep - 1) / kGrowStep * kGrowStep;
  return Resize(want < kMaxCapacity ? want : kMaxCapacity);
}

template <class Make>
HRESULT CZTDataArray::AddValue(BYTE kind, Make&& make) {
  HRESULT hr = PrepareAppend(kind);
  if (FAILED(hr)) return hr;
  Slot value;
  if (!make(&value)) return E_OUTOFMEMORY;
  CommitAppend(kind, value);
  return S_OK;
}

template <class Make>
HRESULT CZTDataArray::InsertValue(UINT uIndex, BYTE kind, Make&& make) {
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
  FreeValue(kind, old);
  return S_OK;
}

// The three families share their makers; each method is one line.
#define NIMBIC_ARRAY_STORE(Name, Kind, Maker, ...)                                                          \
  HRESULT CZTDataArray::Add##Name(__VA_ARGS__) { return AddValue(Kind, Maker); }                            \
  HRESULT CZTDataArray::Insert##Name(UINT uIndex, __VA_ARGS__) { return InsertValue(uIndex, Kind, Maker); } \
  HRESULT CZTDataArray::Set##Name(UINT uIndex, __VA_ARGS__) { return SetValue(uIndex, Kind, Maker); }

NIMBIC_ARRAY_STORE(Bool, ZT_DATA_TYPE_BOOL, InlineValue{BoolSlot(bValue)}, BOOL bValue)
NIMBIC_ARRAY_STORE(Byte, ZT_DATA_TYPE_BYTE, InlineValue{cValue}, BYTE cValue)
NIMBIC_ARRAY_STORE(Char, ZT_DATA_TYPE_CHAR, InlineValue{CharSlot(cValue)}, CHAR cValue)
NIMBIC_ARRAY_STORE(Word, ZT_DATA_TYPE_WORD, InlineValue{wValue}, WORD wValue)
NIMBIC_ARRAY_STORE(Short, ZT_DATA_TYPE_SHORT, InlineValue{ShortSlot(sValue)}, SHORT sValue)
NIMBIC_ARRAY_STORE(DWord, ZT_DATA_TYPE_DWORD, InlineValue{dwValue}, DWORD dwValue)
NIMBIC_ARRAY_STORE(Int, ZT_DATA_TYPE_INT, InlineValue{U32Slot(static_cast<std::uint32_t>(nValue))}, INT nValue)
NIMBIC_ARRAY_STORE(Int64, ZT_DATA_TYPE_INT64, (WideValue{static_cast<Slot>(llValue), ZT_DATA_TYPE_INT64}),
                   LONGLONG llValue)
NIMBIC_ARRAY_STORE(Double, ZT_DATA_TYPE_DOUBLE, (WideValue{DoubleSlot(dValue), ZT_DATA_TYPE_DOUBLE}), DOUBLE dValue)
NIMBIC_ARRAY_STORE(Guid, ZT_DATA_TYPE_GUID, GuidValue{guid}, REFGUID guid)
NIMBIC_ARRAY_STORE(Str, ZT_DATA_TYPE_STR, TextValue(value), LPCWSTR value)
NIMBIC_ARRAY_STORE(Buf, ZT_DATA_TYPE_BUF, BufValue(pBuf), IZTBuffer* pBuf)
#undef NIMBIC_ARRAY_STORE

// Kinds whose argument must not be null.
#define NIMBIC_ARRAY_STORE_NONNULL(Name, Kind, Arg, Maker, ...)  \
  HRESULT CZTDataArray::Add##Name(__VA_ARGS__) {                 \
    if (!Arg) return E_INVALIDARG;                               \
    return AddValue(Kind, Maker);                                \
  }                                                              \
  HRESULT CZTDataArray::Insert##Name(UINT uIndex, __VA_ARGS__) { \
    if (!Arg) return E_INVALIDARG;                               \
    return InsertValue(uIndex, Kind, Maker);                     \
  }                                                              \
  HRESULT CZTDataArray::Set##Name(UINT uIndex, __VA_ARGS__) {    \
    if (!Arg) return E_INVALIDARG;                               \
    return SetValue(uIndex, Kind, Maker);                        \
  }

NIMBIC_ARRAY_STORE_NONNULL(BufTyped, ZT_DATA_TYPE_BUFTYPED, pBuf, TypedBufValue(pBuf, uType), IZTBuffer* pBuf,
                           UINT uType)
NIMBIC_ARRAY_STORE_NONNULL(Interface, ZT_DATA_TYPE_INTERFACE, pUnk, RefValue<IUnknown>{pUnk}, REFIID, IUnknown* pUnk)
NIMBIC_ARRAY_STORE_NONNULL(Data, ZT_DATA_TYPE_DATA, pData, RefValue<IZTData>{pData}, IZTData* pData)
NIMBIC_ARRAY_STORE_NONNULL(Array, ZT_DATA_TYPE_ARRAY, pArray, RefValue<IZTArray>{pArray}, IZTArray* pArray)
#undef NIMBIC_ARRAY_STORE_NONNULL

// The New variants create the object into the out pointer first; the caller
// keeps that reference whatever the store answers.
#define NIMBIC_ARRAY_STORE_NEW(Name, Type, Create)                \
  HRESULT CZTDataArray::AddNew##Name(Type** pp) {                 \
    if (!pp) return E_INVALIDARG;                                 \
    *pp = Create();                                               \
    return *pp ? Add##Name(*pp) : E_INVALIDARG;                   \
  }                                                               \
  HRESULT CZTDataArray::InsertNew##Name(UINT uIndex, Type** pp) { \
    if (!pp) return E_INVALIDARG;                                 \
    *pp = Create();                                               \
    return *pp ? Insert##Name(uIndex, *pp) : E_INVALIDARG;        \
  }                                                               \
  HRESULT CZTDataArray::SetNew##Name(UINT uIndex, Type** pp) {    \
    if (!pp) return E_INVALIDARG;                                 \
    *pp = Create();                                               \
    return *pp ? Set##Name(uIndex, *pp) : E_INVALIDARG;           \
  }

NIMBIC_ARRAY_STORE_NEW(Data, IZTData, NewBag)
NIMBIC_ARRAY_STORE_NEW(Array, IZTArray, NewArray)
#undef NIMBIC_ARRAY_STORE_NEW

HRESULT CZTDataArray::RemoveAt(UINT uIndex) {
  if (uIndex >= count_) return E_FAIL;
  const Slot old = slots_[uIndex];
  std::memmove(slots_ + uIndex, slots_ + uIndex + 1, (count_ - uIndex - 1) * sizeof(Slot));
  --count_;
  dirty_ = true;
  FreeValue(type_, old);
  return S_OK;
}

HRESULT CZTDataArray::RemoveAll() {
  // An array that holds its own last reference is freed only at the end.
  ComPtr<IZTArray> keepAlive(this);
  if (count_) dirty_ = true;
  FreeAll();
  return S_OK;
}

HRESULT CZTDataArray::MoveElement(UINT uFrom, UINT uTo) {
  if (uFrom >= count_ || uTo >= count_) return E_INVALIDARG;
  if (uFrom == uTo) return S_OK;
  const Slot moved = slots_[uFrom];
  if (uFrom < uTo) {
    std::memmove(slots_ + uFrom, slots_ + uFrom + 1, (uTo - uFrom) * sizeof(Slot));
  } else {
    std::memmove(slots_ + uTo + 1, slots_ + uTo, (uFrom - uTo) * sizeof(Slot));
  }
  slots_[uTo] = moved;
  dirty_ = true;
  return S_OK;
}

// Getters: index, then kind; the output is written only on success.
#define NIMBIC_ARRAY_GET_INLINE(Name, Kind, Type, Expr)   \
  HRESULT CZTDataArray::Get##Name(UINT uIndex, Type* p) { \
    if (!p) return E_INVALIDARG;                          \
    HRESULT hr = S_OK;                                    \
    const Slot* s = Find(uIndex, Kind, &hr);              \
    if (!s) return hr;                                    \
    const Slot v = *s;                                    \
    *p = (Expr);                                          \
    return S_OK;                                          \
  }

NIMBIC_ARRAY_GET_INLINE(Bool, ZT_DATA_TYPE_BOOL, BOOL, SlotU32(v) != 0 ? 1 : 0)
NIMBIC_ARRAY_GET_INLINE(Byte, ZT_DATA_TYPE_BYTE, BYTE, static_cast<BYTE>(v))
NIMBIC_ARRAY_GET_INLINE(Char, ZT_DATA_TYPE_CHAR, CHAR, static_cast<CHAR>(v))
NIMBIC_ARRAY_GET_INLINE(Word, ZT_DATA_TYPE_WORD, WORD, static_cast<WORD>(v))
NIMBIC_ARRAY_GET_INLINE(Short, ZT_DATA_TYPE_SHORT, SHORT, static_cast<SHORT>(v))
NIMBIC_ARRAY_GET_INLINE(DWord, ZT_DATA_TYPE_DWORD, DWORD, SlotU32(v))
NIMBIC_ARRAY_GET_INLINE(Int, ZT_DATA_TYPE_INT, INT, static_cast<INT>(SlotU32(v)))
NIMBIC_ARRAY_GET_INLINE(Int64, ZT_DATA_TYPE_INT64, LONGLONG, static_cast<LONGLONG>(v))
NIMBIC_ARRAY_GET_INLINE(Double, ZT_DATA_TYPE_DOUBLE, DOUBLE, SlotDouble(v))
NIMBIC_ARRAY_GET_INLINE(Guid, ZT_DATA_TYPE_GUID, GUID, *SlotPtr<const GUID>(v))
#undef NIMBIC_ARRAY_GET_INLINE

// Object getters hand out the element itself with one added reference.
#define NIMBIC_ARRAY_GET_OBJECT(Name, Kind, Type, Stored)   \
  HRESULT CZTDataArray::Get##Name(UINT uIndex, Type** pp) { \
    if (!pp) return E_INVALIDARG;                           \
    HRESULT hr = S_OK;                                      \
    const Slot* s = Find(uIndex, Kind, &hr);                \
    if (!s) return hr;                                      \
    Stored* obj = SlotPtr<Stored>(*s);                      \
    obj->AddRef();                                          \
    *pp = obj;                                              \
    return S_OK;                                            \
  }

NIMBIC_ARRAY_GET_OBJECT(DataRead, ZT_DATA_TYPE_DATA, IZTDataRead, IZTData)
NIMBIC_ARRAY_GET_OBJECT(Data, ZT_DATA_TYPE_DATA, IZTData, IZTData)
NIMBIC_ARRAY_GET_OBJECT(ArrayRead, ZT_DATA_TYPE_ARRAY, IZTArrayRead, IZTArray)
NIMBIC_ARRAY_GET_OBJECT(Array, ZT_DATA_TYPE_ARRAY, IZTArray, IZTArray)
#undef NIMBIC_ARRAY_GET_OBJECT

HRESULT CZTDataArray::GetInterface(UINT uIndex, REFIID, IUnknown** ppUnk) {
  if (!ppUnk) return E_INVALIDARG;
  HRESULT hr = S_OK;
  const Slot* s = Find(uIndex, ZT_DATA_TYPE_INTERFACE, &hr);
  if (!s) return hr;
  IUnknown* obj = SlotPtr<IUnknown>(*s);
  if (obj) obj->AddRef();
  *ppUnk = obj;
  return S_OK;
}

HRESULT CZTDataArray::GetStr(UINT uIndex, BSTR* pbstrValue) {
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

HRESULT CZTDataArray::GetBuf(UINT uIndex, IZTBuffer** ppBuf) {
  if (!ppBuf) return E_INVALIDARG;
  HRESULT hr = S_OK;
  const Slot* s = Find(uIndex, ZT_DATA_TYPE_BUF, &hr);
  if (!s) return hr;
  const Bytes* b = SlotBytes(*s);
  IZTBuffer* buf = NewBufferWithBytes(b->data(), b->size);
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

HRESULT CZTDataArray::GetType(UINT uIndex, BYTE* pcType) {
  if (!pcType) return E_INVALIDARG;
  *pcType = ZT_DATA_TYPE_NONE;
  if (uIndex >= count_) return E_INVALIDARG;
  *pcType = type_;
  return S_OK;
}

HRESULT CZTDataArray::GetSize(UINT* puSize) {
  if (!puSize) return E_INVALIDARG;
  *puSize = count_;
  return S_OK;
}

}  // namespace nimbic::data
