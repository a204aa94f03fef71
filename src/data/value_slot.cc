#include "data/value_slot.h"

#include <cstdlib>
#include <new>

#include "data/data_factory.h"

namespace nimbic::data {

Bytes* NewBytes(const void* p, UINT n) {
  auto* b = static_cast<Bytes*>(std::malloc(sizeof(Bytes) + n));
  if (!b) return nullptr;
  b->size = n;
  if (n) std::memcpy(b->data(), p, n);
  Account(static_cast<std::int64_t>(n) + 1);
  return b;
}

Bytes* NewTypedBytes(UINT subtype, const void* p, UINT n) {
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
  Account(static_cast<std::int64_t>(n) + 5);
  return b;
}

IZTBuffer* NewBufferWithBytes(const BYTE* p, UINT n) {
  IZTBuffer* buf = NewBuffer();
  if (buf && n && FAILED(buf->CopyFrom(p, n))) {
    buf->Release();
    return nullptr;
  }
  return buf;
}

HRESULT ReadTypedBytes(const Bytes* b, IZTBuffer** ppBuf, UINT* puType) {
  if (b->size < 4) return E_FAIL;
  if (ppBuf) {
    IZTBuffer* buf = NewBufferWithBytes(b->data() + 4, b->size - 4);
    if (!buf) return E_OUTOFMEMORY;
    *ppBuf = buf;
  }
  if (puType) std::memcpy(puType, b->data(), 4);
  return S_OK;
}

GUID* NewGuid(const GUID& g) {
  auto* p = new (std::nothrow) GUID(g);
  if (p) Account(16);
  return p;
}

void FreeValue(BYTE type, Slot value) {
  switch (type) {
    case ZT_DATA_TYPE_STR:
    case ZT_DATA_TYPE_BUF:
    case ZT_DATA_TYPE_BUFTYPED:
      if (auto* b = SlotPtr<Bytes>(value)) {
        Account(-(static_cast<std::int64_t>(b->size) + 1));
        std::free(b);
      }
      break;
    case ZT_DATA_TYPE_GUID:
      if (auto* g = SlotPtr<GUID>(value)) {
        Account(-16);
        delete g;
      }
      break;
    case ZT_DATA_TYPE_INT64:
    case ZT_DATA_TYPE_DOUBLE:
      Account(-8);
      break;
    case ZT_DATA_TYPE_INTERFACE:
      if (auto* u = SlotPtr<IUnknown>(value)) u->Release();
      break;
    case ZT_DATA_TYPE_DATA:
      if (auto* d = SlotPtr<IZTData>(value)) d->Release();
      break;
    case ZT_DATA_TYPE_ARRAY:
      if (auto* a = SlotPtr<IZTArray>(value)) a->Release();
      break;
    default:
      break;
  }
}

}  // namespace nimbic::data
