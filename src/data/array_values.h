// How the typed array makes a new element's slot: one maker per kind of
// value, shared by the Add and Insert family of both families and the Set
// family of the general one, and the list of kinds both families store.
#pragma once

#include <cstdint>
#include <string>

#include "data/buffer_bytes.h"
#include "data/value_slot.h"

namespace nimbic::data {

// Elements an array holds at most.
inline constexpr std::uint64_t kMaxArrayCapacity = 0xFFFFFFFFu;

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
  if (n > kMaxArrayCapacity / 2) return {nullptr, 0xFFFFFFFFu};  // NewBytes refuses it
  return {text, static_cast<UINT>(n * 2)};
}

template <bool kAccount, class Buf>
BytesValue<kAccount> BufValue(Buf* buf) {
  const BufferBytes b = BytesOf(buf);
  return {b.data, b.size};
}
inline TypedBytesValue TypedBufValue(IZTBuffer* buf, UINT subtype) {
  const BufferBytes b = BytesOf(buf);
  return {subtype, b.data, b.size};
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

}  // namespace nimbic::data
