// The array document: writer and reader. Nothing in it is scrambled.
//
//   offset  size  content
//   0       4     5A 41 01 01 ("ZA", 1, 1)
//   4       4     N, the number of element records
//   8       ...   N records: type (1), V (4), V value bytes
//
// Nested bags and arrays carry their complete documents as the value.
#include <algorithm>
#include <cstring>

#include <nimbic/platform/com_ptr.h>

#include "data/data_factory.h"
#include "data/sso_data_array.h"
#include "data/zt_data_array.h"

namespace nimbic::data {
namespace {

constexpr BYTE kMagic[4] = {0x5A, 0x41, 0x01, 0x01};
constexpr UINT kHeaderSize = 8;
constexpr UINT kRecordHeaderSize = 5;

template <class F>
bool ValidRecordType(BYTE type) {
  return type != ZT_DATA_TYPE_NONE && type != ZT_DATA_TYPE_INTERFACE && type <= F::kMaxType;
}

// A new nested object (null: memory is short) read from its document.
template <class T>
HRESULT ReadNested(T* obj, BYTE* p, UINT v, Slot* out) {
  if (!obj) return E_OUTOFMEMORY;
  HRESULT hr = obj->SetDoc2(v, p);
  if (FAILED(hr)) {
    obj->Release();
    return hr;
  }
  *out = PtrSlot(obj);
  return S_OK;
}

// The slot of one record's value, read from v bytes at p; the record type is
// valid and a fixed width is covered. Nested documents are read in place,
// by objects of the family F.
template <class F>
HRESULT DecodeValue(BYTE type, BYTE* p, UINT v, Slot* out) {
  switch (type) {
    case ZT_DATA_TYPE_BOOL:
      *out = BoolSlot(ReadU32(p) != 0);
      return S_OK;
    case ZT_DATA_TYPE_STR:
    case ZT_DATA_TYPE_BUF:
    case ZT_DATA_TYPE_BUFTYPED: {
      Bytes* b = NewBytes<F::kAccounted>(p, v);
      if (!b) return E_OUTOFMEMORY;
      *out = PtrSlot(b);
      return S_OK;
    }
    case ZT_DATA_TYPE_DATA:
      return ReadNested(F::NewDataObject(), p, v, out);
    case ZT_DATA_TYPE_ARRAY:
      return ReadNested(F::NewArrayObject(), p, v, out);
    default:
      return DecodeFixedValue<F::kAccounted>(type, p, out) ? S_OK : E_OUTOFMEMORY;
  }
}

void PutHeader(BYTE* d, UINT count) {
  std::memcpy(d, kMagic, 4);
  std::memcpy(d + 4, &count, 4);
}

}  // namespace

template <class F>
HRESULT ArrayCore<F>::WriteDoc(DocWriter& w) {
  if (writing_) return E_FAIL;  // the tree contains this array
  DepthGuard depth(DepthGuard::kWrite);
  if (depth.TooDeep()) return E_FAIL;
  ScopedFlag scope(writing_);

  const UINT records = type_ == ZT_DATA_TYPE_NONE || type_ == ZT_DATA_TYPE_INTERFACE ? 0 : count_;
  const UINT width = FixedWidth(type_);
  if (width) {
    // Fixed-width records: one block for the whole document.
    const std::uint64_t total = kHeaderSize + std::uint64_t{records} * (kRecordHeaderSize + width);
    if (total > 0xFFFFFFFFu) return E_OUTOFMEMORY;
    BYTE* d = w.Extend(static_cast<std::size_t>(total));
    if (!d) return E_OUTOFMEMORY;
    PutHeader(d, records);
    d += kHeaderSize;
    for (UINT i = 0; i < records; ++i, d += kRecordHeaderSize + width) {
      d[0] = type_;
      std::memcpy(d + 1, &width, 4);
      if (type_ == ZT_DATA_TYPE_GUID) {
        std::memcpy(d + 5, SlotPtr<const GUID>(slots_[i]), 16);
      } else {
        std::memcpy(d + 5, &slots_[i], width);  // the low bytes of the slot
      }
    }
    return S_OK;
  }

  if (IsOwnedBytes(type_)) {
    // Byte strings: sized first, then one block as well.
    std::uint64_t total = kHeaderSize + std::uint64_t{records} * kRecordHeaderSize;
    for (UINT i = 0; i < records; ++i) total += SlotBytes(slots_[i])->size;
    if (total > 0xFFFFFFFFu) return E_OUTOFMEMORY;
    BYTE* d = w.Extend(static_cast<std::size_t>(total));
    if (!d) return E_OUTOFMEMORY;
    PutHeader(d, records);
    d += kHeaderSize;
    for (UINT i = 0; i < records; ++i) {
      const Bytes* b = SlotBytes(slots_[i]);
      d[0] = type_;
      std::memcpy(d + 1, &b->size, 4);
      if (b->size) std::memcpy(d + 5, b->data(), b->size);
      d += kRecordHeaderSize + b->size;
    }
    return S_OK;
  }

  BYTE* header = w.Extend(kHeaderSize);
  if (!header) return E_OUTOFMEMORY;
  PutHeader(header, records);
  if (records == 0) return S_OK;
  // Nested documents, each written straight into this block.
  for (UINT i = 0; i < records; ++i) {
    if (!w.AppendU8(type_)) return E_OUTOFMEMORY;
    HRESULT hr = type_ == ZT_DATA_TYPE_DATA
                     ? AppendChildDoc(w, static_cast<DataRead*>(SlotPtr<Data>(slots_[i])))
                     : AppendChildDoc(w, static_cast<ArrayRead*>(SlotPtr<Array>(slots_[i])));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

template <class F>
HRESULT ArrayCore<F>::GetDoc(Buffer** ppDoc) {
  return GetDocOf(*this, ppDoc);
}

template <class F>
HRESULT ArrayCore<F>::SetDoc(Buffer* pDoc) {
  return ReadDocCopy(pDoc, *this);
}

template <class F>
HRESULT ArrayCore<F>::SetDoc2(UINT uSize, BYTE* pcDoc) {
  if (!pcDoc || uSize < 4) return E_FAIL;
  if (uSize < kHeaderSize || pcDoc[0] != kMagic[0] || pcDoc[1] != kMagic[1]) return ZT_E_MALFORMED_DOCUMENT;
  DepthGuard depth(DepthGuard::kRead);
  if (depth.TooDeep()) return ZT_E_MALFORMED_DOCUMENT;

  UINT remaining = uSize - kHeaderSize;
  const UINT claimed = ReadU32(pcDoc + 4);
  RemoveAll();
  // The count is only a claim: reserve no more than the bytes can hold.
  HRESULT hr = ReserveSlots(std::min(claimed, remaining / kRecordHeaderSize));
  if (FAILED(hr)) return hr;

  BYTE* p = pcDoc + kHeaderSize;
  for (UINT i = 0; i < claimed; ++i) {
    if (remaining < kRecordHeaderSize) return ZT_E_MALFORMED_DOCUMENT;
    const BYTE type = p[0];
    const UINT v = ReadU32(p + 1);
    p += kRecordHeaderSize;
    remaining -= kRecordHeaderSize;
    if (remaining < v) return ZT_E_MALFORMED_DOCUMENT;
    remaining -= v;
    BYTE* value = p;
    p += v;
    if (!ValidRecordType<F>(type)) return ZT_E_MALFORMED_DOCUMENT;
    if (v < FixedWidth(type)) return ZT_E_MALFORMED_DOCUMENT;
    // Inline kinds of the array's own type: nothing to allocate or free.
    if (type <= ZT_DATA_TYPE_INT && (type_ == type || type_ == ZT_DATA_TYPE_NONE) && count_ < capacity_) {
      Slot slot;
      if (type == ZT_DATA_TYPE_BOOL) {
        slot = BoolSlot(ReadU32(value) != 0);
      } else {
        DecodeFixedValue<kAccounted>(type, value, &slot);
      }
      CommitAppend(type, slot);
      continue;
    }

    Slot slot;
    hr = DecodeValue<F>(type, value, v, &slot);
    if (FAILED(hr)) return hr;
    hr = PrepareAppend(type);
    if (FAILED(hr)) {
      FreeValue<kAccounted>(type, slot);
      if (hr == ZT_E_TYPE_DIFFERS) continue;  // a record of another type is dropped
      return hr;
    }
    CommitAppend(type, slot);
  }
  return remaining == 0 ? S_OK : ZT_E_MALFORMED_DOCUMENT;
}

#define NIMBIC_ARRAY_DOC(F)                                  \
  template HRESULT ArrayCore<F>::WriteDoc(DocWriter&);       \
  template HRESULT ArrayCore<F>::GetDoc(F::Buffer**);        \
  template HRESULT ArrayCore<F>::SetDoc(F::Buffer*);         \
  template HRESULT ArrayCore<F>::SetDoc2(UINT, BYTE*);
NIMBIC_ARRAY_DOC(GeneralFamily)
NIMBIC_ARRAY_DOC(SSOFamily)
#undef NIMBIC_ARRAY_DOC

}  // namespace nimbic::data
