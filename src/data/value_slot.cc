/*
 * Creates and frees the heap values that typed slots point to: byte blocks headed by their size,
 * and GUIDs; for objects it only drops the reference. The type code passed with a slot decides how
 * it is freed, so it must match the way the value was made. Creation adds a charge to the memory
 * account and freeing takes the same amount off, so both sides must use the same kAccount.
 * FreeValue settles each value at once, while FreeValueUnaccounted gathers the charges for its
 * caller.
 */
#include "data/value_slot.h"

#include <cstdlib>
#include <new>

#include "data/data_factory.h"

namespace nimbic::data {

template <bool kAccount>
Bytes* NewBytes(const void* p, UINT n) {
  auto* b = static_cast<Bytes*>(std::malloc(sizeof(Bytes) + n));
  if (!b) return nullptr;
  b->size = n;
  if (n) std::memcpy(b->data(), p, n);
  // The extra 1 gives an empty value a charge too; FreeValue takes off size + 1 to match.
  AccountIf<kAccount>(static_cast<std::int64_t>(n) + 1);
  return b;
}

Bytes* NewTypedBytes(UINT subtype, const void* p, UINT n) {
  // The stored size is n + 4 in 32 bits. The largest n let through, 0xFFFFFFFB, gives 0xFFFFFFFF;
  // one more would wrap to 0.
  if (n > 0xFFFFFFFFu - 4) return nullptr;
  auto* b = static_cast<Bytes*>(std::malloc(sizeof(Bytes) + 4 + std::size_t{n}));
  if (!b) return nullptr;
  b->size = n + 4;
  BYTE* d = b->data();
  d[0] = static_cast<BYTE>(subtype);
  d[1] = static_cast<BYTE>(subtype >> 8);
  d[2] = static_cast<BYTE>(subtype >> 16);
  d[3] = static_cast<BYTE>(subtype >> 24);
  if (n) std::memcpy(d + 4, p, n);
  // This is the stored size plus 1: 10 payload bytes make a size of 14 and a charge of 15, which
  // FreeValue later takes off.
  Account(static_cast<std::int64_t>(n) + 5);
  return b;
}

template <class Buf>
Buf* NewBufferWithBytes(const BYTE* p, UINT n) {
  Buf* buf = NewBufferOf<Buf>();
  if (buf && n && FAILED(buf->CopyFrom(p, n))) {
    buf->Release();
    return nullptr;
  }
  return buf;
}

HRESULT ReadTypedBytes(const Bytes* b, IZTBuffer** ppBuf, UINT* puType) {
  // The first four bytes hold the subtype, so a block of exactly 4 yields an empty buffer.
  if (b->size < 4) return E_FAIL;
  if (ppBuf) {
    IZTBuffer* buf = NewBufferWithBytes<IZTBuffer>(b->data() + 4, b->size - 4);
    if (!buf) return E_OUTOFMEMORY;
    *ppBuf = buf;
  }
  // Written last, so running out of memory leaves both outputs untouched.
  if (puType) std::memcpy(puType, b->data(), 4);
  return S_OK;
}

template <bool kAccount>
GUID* NewGuid(const GUID& g) {
  auto* p = new (std::nothrow) GUID(g);
  if (p) AccountIf<kAccount>(16);
  return p;
}

template <bool kAccount>
void FreeValue(BYTE type, Slot value) {
  switch (type) {
    case ZT_DATA_TYPE_STR:
    case ZT_DATA_TYPE_BUF:
    case ZT_DATA_TYPE_BUFTYPED:
      if (auto* b = SlotPtr<Bytes>(value)) {
        AccountIf<kAccount>(-(static_cast<std::int64_t>(b->size) + 1));
        std::free(b);
      }
      break;
    case ZT_DATA_TYPE_GUID:
      if (auto* g = SlotPtr<GUID>(value)) {
        AccountIf<kAccount>(-16);
        delete g;
      }
      break;
    case ZT_DATA_TYPE_INT64:
    case ZT_DATA_TYPE_DOUBLE:
      AccountIf<kAccount>(-8);
      break;
    case ZT_DATA_TYPE_INTERFACE:
    case ZT_DATA_TYPE_DATA:
    case ZT_DATA_TYPE_ARRAY:
      // Bags and arrays of either family are stored as their own interface
      // pointer, which begins with IUnknown.
      if (auto* u = SlotPtr<IUnknown>(value)) u->Release();
      break;
    default:
      break;
  }
}

template <bool kAccount>
bool FreeValueUnaccounted(BYTE type, Slot value, std::int64_t* delta) {
  switch (type) {
    case ZT_DATA_TYPE_STR:
    case ZT_DATA_TYPE_BUF:
    case ZT_DATA_TYPE_BUFTYPED:
      if (auto* b = SlotPtr<Bytes>(value)) {
        if constexpr (kAccount) *delta -= static_cast<std::int64_t>(b->size) + 1;
        std::free(b);
      }
      return true;
    case ZT_DATA_TYPE_GUID:
      if (auto* g = SlotPtr<GUID>(value)) {
        if constexpr (kAccount) *delta -= 16;
        delete g;
      }
      return true;
    case ZT_DATA_TYPE_INT64:
    case ZT_DATA_TYPE_DOUBLE:
      if constexpr (kAccount) *delta -= 8;
      return true;
    case ZT_DATA_TYPE_INTERFACE:
    case ZT_DATA_TYPE_DATA:
    case ZT_DATA_TYPE_ARRAY:
      // False tells the caller that the object's reference is still held and must be released
      // there.
      return false;
    default:
      return true;
  }
}

// The template bodies are visible only in this source file, so other files can link only to the
// forms instantiated here.
template Bytes* NewBytes<true>(const void*, UINT);
template Bytes* NewBytes<false>(const void*, UINT);
template GUID* NewGuid<true>(const GUID&);
template GUID* NewGuid<false>(const GUID&);
template void FreeValue<true>(BYTE, Slot);
template void FreeValue<false>(BYTE, Slot);
template bool FreeValueUnaccounted<true>(BYTE, Slot, std::int64_t*);
template bool FreeValueUnaccounted<false>(BYTE, Slot, std::int64_t*);
template IZTBuffer* NewBufferWithBytes<IZTBuffer>(const BYTE*, UINT);
template IZTSSOBuffer* NewBufferWithBytes<IZTSSOBuffer>(const BYTE*, UINT);

}  // namespace nimbic::data
