// The bag's document: writer (GetDoc, WriteDoc) and reader (SetDoc, SetDoc2).
//
//   offset 0: 5A 44 01 01 | u16 N | N field records
//   record:   u8 type | u16 L | L name bytes | u32 V | V value bytes
//
// Names, and the values of Str, Buf and BufTyped, are scrambled with the
// key of their own length field; nested documents carry their own.
#include <algorithm>
#include <cstring>

#include "data/data_factory.h"
#include "data/sso_data.h"
#include "data/zt_data.h"

namespace nimbic::data {
namespace {

constexpr BYTE kBagHeader[6] = {0x5A, 0x44, 0x01, 0x01, 0x00, 0x00};
// 0x7FFF units make 65534 bytes, which still fits L; one unit more would be 65536 and wrap to 0.
constexpr std::uint32_t kMaxNameUnits = 0x7FFF;  // L is 16 bits

}  // namespace

// --- writer ------------------------------------------------------------------

template <class F>
HRESULT BagCore<F>::GetDoc(Buffer** ppDoc) {
  return GetDocOf(*this, ppDoc);
}

// Appends this bag's document to w, behind whatever a parent has already written there. The
// writing_ flag is held until return, so a bag reached again through its own children fails
// instead of recursing without end. A failure returns at once and leaves the bytes appended so far
// in w.
template <class F>
HRESULT BagCore<F>::WriteDoc(DocWriter& w) {
  if (writing_) return E_FAIL;  // the tree contains this bag
  DepthGuard depth(DepthGuard::kWrite);
  if (depth.TooDeep()) return E_FAIL;
  ScopedFlag writing(writing_);

  // In a nested document the header does not sit at offset 0, so its position is kept for patching
  // the count at the end.
  const std::size_t start = w.Size();
  if (!w.Append(kBagHeader, sizeof kBagHeader)) return E_OUTOFMEMORY;
  WORD written = 0;
  for (UINT i = 0; i < count_; ++i) {
    const BYTE type = types_[i];
    const InternedName* n = names_[i];
    // Interface fields and names beginning with '@' are left out, so the count in the header comes
    // from written, not from count_.
    if (type == ZT_DATA_TYPE_INTERFACE || (n->length && n->text()[0] == u'@')) continue;
    if (n->length > kMaxNameUnits) return E_FAIL;
    const UINT l = n->length * 2;
    BYTE* d = w.Extend(3 + std::size_t{l});
    if (!d) return E_OUTOFMEMORY;
    d[0] = type;
    d[1] = static_cast<BYTE>(l);
    d[2] = static_cast<BYTE>(l >> 8);
    std::memcpy(d + 3, n->text(), l);
    Scramble(d + 3, l, l);

    const Slot v = values_[i];
    HRESULT hr = S_OK;
    if (IsOwnedBytes(type)) {
      const Bytes* b = SlotBytes(v);
      BYTE* e = w.Extend(4 + std::size_t{b->size});
      if (!e) return E_OUTOFMEMORY;
      std::memcpy(e, &b->size, 4);
      std::memcpy(e + 4, b->data(), b->size);
      Scramble(e + 4, b->size, b->size);
    } else if (type == ZT_DATA_TYPE_DATA) {
      hr = AppendChildDoc(w, static_cast<DataRead*>(SlotPtr<Data>(v)));
    } else if (type == ZT_DATA_TYPE_ARRAY) {
      hr = AppendChildDoc(w, static_cast<ArrayRead*>(SlotPtr<Array>(v)));
    } else if (!AppendFixedValue(w, type, v)) {
      hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) return hr;
    ++written;
  }
  w.PatchU16(start + 4, written);
  return S_OK;
}

// --- reader ------------------------------------------------------------------

template <class F>
HRESULT BagCore<F>::SetDoc(Buffer* pDoc) {
  return ReadDocCopy(pDoc, *this);
}

// Puts one read field into the bag, appending a new name or replacing the value of a known one. It
// takes over value only on success; after a failure the caller still owns it and must free it.
template <class F>
HRESULT BagCore<F>::StoreRead(const InternedName* n, BYTE type, Slot value, AccountBatch<kAccounted>& pending) {
  // Room is checked before the lookup, so a refusal here also hits a name the bag already holds.
  HRESULT hr = RoomForOne();
  if (FAILED(hr)) return hr;
  int i;
  if (index_.Active()) {
    // One probe: a new name goes into the index as it is looked up.
    bool added = false;
    // A new name is indexed under count_, the position the field is stored at just below; both
    // must stay the same.
    i = index_.FindOrAdd(n, count_, &added);
    if (i < 0) {
      names_[count_] = n;
      types_[count_] = type;
      values_[count_] = value;
      ++count_;
      MarkDirty();
      if (!added) IndexAppended(n);
      return S_OK;
    }
  } else {
    i = ScanFor(n);
    if (i < 0) {
      Append(n, type, value);
      return S_OK;
    }
  }
  // A repeated name may replace its value only with the same type. The old value stays when the
  // types differ.
  if (types_[i] != type) return ZT_E_TYPE_DIFFERS;
  // The value being replaced may come from this same document, with its bytes still waiting in
  // pending, so they are booked before it is dropped.
  pending.Flush();
  Replace(static_cast<UINT>(i), value);
  return S_OK;
}

// Replaces the bag's contents with the document's records, reading nested bags and arrays
// recursively. Names, and byte values, are descrambled in place, so the caller's bytes are
// changed. A rejected header leaves the old fields alone; a failure after Clear leaves the fields
// read up to then.
template <class F>
HRESULT BagCore<F>::SetDoc2(UINT uSize, BYTE* pcDoc) {
  constexpr HRESULT kMalformed = ZT_E_MALFORMED_DOCUMENT;
  if (!pcDoc || uSize < 4) return E_FAIL;
  if (uSize < 6 || pcDoc[0] != 0x5A || pcDoc[1] != 0x44) return kMalformed;
  DepthGuard depth(DepthGuard::kRead);
  if (depth.TooDeep()) return kMalformed;

  std::uint64_t r = uSize - 6;  // bytes not yet read
  const UINT records = ReadU16(pcDoc + 4);
  Clear();
  // The record count is only a claim, so the remaining size caps it: a 20-byte document has r = 14
  // and reserves at most 2 slots, even if it announces 65535 records.
  ReserveStorage(std::min<std::uint64_t>(records, r / 7));  // a record takes at least 7 bytes
  BYTE* at = pcDoc + 6;
  AccountBatch<kAccounted> accounted;  // the values' bytes, added once at the end
  for (UINT k = 0; k < records; ++k) {
    if (r < 7) return kMalformed;
    const std::uint64_t before = r;
    const BYTE type = at[0];
    const UINT l = ReadU16(at + 1);
    r -= 3;
    // The name and the 4 bytes of V must be present before V can be read behind the name.
    if (r < std::uint64_t{l} + 4) return kMalformed;
    const UINT v = ReadU32(at + 3 + l);
    // Summed in 64 bits, so a V near the 32-bit limit cannot wrap past the check. With L = 4 and V
    // = 4 the record needs 15 bytes.
    if (std::uint64_t{v} + l + 7 > before) return kMalformed;
    BYTE* name = at + 3;
    // The hash is taken from the still scrambled name through the mask, so this must come before
    // Scramble.
    const std::uint32_t hash = MaskedNameHash(name, l / 2, ScrambleMask(l));
    Scramble(name, l, l);
    const InternedName* n = InternName(name, l / 2, hash);
    if (!n) return E_OUTOFMEMORY;
    r -= 4 + std::uint64_t{l};
    BYTE* value = at + 7 + l;
    // The cursor moves on before the value is decoded, so skipping the field later still continues
    // at the next record.
    at = value + v;
    Slot slot = 0;
    if (IsOwnedBytes(type)) {
      Scramble(value, v, v);
      Bytes* b = NewBytes<false>(value, v);
      if (!b) return E_OUTOFMEMORY;
      // NewBytes<false> leaves the accounting to this batch, which books the size plus one.
      accounted.Add(std::int64_t{v} + 1);
      slot = PtrSlot(b);
    }
    r -= v;
    if (type == ZT_DATA_TYPE_NONE || type == ZT_DATA_TYPE_INTERFACE || type > F::kMaxType) {
      accounted.Flush();
      if (IsOwnedBytes(type)) FreeValue<kAccounted>(type, slot);  // BufTyped in the SSO family
      return kMalformed;
    }
    if (const UINT width = FixedWidth(type)) {
      // A value longer than its type's width is accepted and the surplus bytes are skipped.
      if (v < width) return kMalformed;
      if (!DecodeFixedValue<false>(type, value, &slot)) return E_OUTOFMEMORY;
      accounted.Add(FixedValueAccountedBytes(type));
    } else if (type == ZT_DATA_TYPE_DATA) {
      auto child = nimbic::com::MakeComObject<typename F::Bag>();
      if (!child) return E_OUTOFMEMORY;
      HRESULT hr = child->SetDoc2(v, value);
      if (FAILED(hr)) return hr;
      slot = PtrSlot(static_cast<Data*>(child.Detach()));
    } else if (type == ZT_DATA_TYPE_ARRAY) {
      Array* child = F::NewArrayObject();
      if (!child) return E_OUTOFMEMORY;
      HRESULT hr = child->SetDoc2(v, value);
      if (FAILED(hr)) {
        child->Release();
        return hr;
      }
      slot = PtrSlot(child);
    }
    if (FAILED(StoreRead(n, type, slot, accounted))) {
      // FreeValue takes the value's bytes off the account, so the batch has to be booked first.
      accounted.Flush();
      FreeValue<kAccounted>(type, slot);
      if constexpr (F::kSkipUnstorable) continue;
      return E_FAIL;
    }
  }
  // Bytes left over after the last record make the document malformed, though its fields are
  // already stored.
  if (r != 0) return kMalformed;
  MarkDirty();
  return S_OK;
}

// The template bodies live in this source file, so each family is instantiated here for other
// files to link against.
#define NIMBIC_BAG_DOC(F)                                                                                \
  template HRESULT BagCore<F>::GetDoc(F::Buffer**);                                                      \
  template HRESULT BagCore<F>::WriteDoc(DocWriter&);                                                     \
  template HRESULT BagCore<F>::SetDoc(F::Buffer*);                                                       \
  template HRESULT BagCore<F>::StoreRead(const InternedName*, BYTE, Slot, AccountBatch<F::kAccounted>&); \
  template HRESULT BagCore<F>::SetDoc2(UINT, BYTE*);
NIMBIC_BAG_DOC(GeneralFamily)
NIMBIC_BAG_DOC(SSOFamily)
#undef NIMBIC_BAG_DOC

}  // namespace nimbic::data
