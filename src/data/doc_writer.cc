/*
 * Serializes bags and arrays into one growable byte block and hands that block to a buffer object.
 * GetDocOf runs the source's WriteDoc on a fresh DocWriter and ends with Finish; nested children
 * are written behind a length through AppendChildDoc, into the same block where possible.
 * CompareDocuments builds two such blocks to compare objects by their bytes, and ReadDocCopy goes
 * the other way, from a buffer to ReadDoc. A pointer into the block holds only until the next
 * Extend, because growth may move it.
 */
#include "data/doc_writer.h"

#include <cstdlib>
#include <limits>
#include <type_traits>

#include <nimbic/platform/com_ptr.h>

#include "data/buffer_bytes.h"
#include "data/data_factory.h"

namespace nimbic::data {
namespace {

constexpr std::size_t kFirstBlock = 1024;
constexpr std::size_t kMaxStep = 0x100000;
constexpr std::size_t kMaxDocument = std::numeric_limits<UINT>::max();

// The buffer interface a GetDoc writes.
template <class C, class B>
B* DocBufferOf(HRESULT (C::*)(B**));

template <class Child>
HRESULT AppendNested(DocWriter& w, Child* child) {
  using Buf = std::remove_pointer_t<decltype(DocBufferOf(&Child::GetDoc))>;
  if (!child) return E_FAIL;
  // Kept as an offset, not a pointer, because the child's own writes may move the block before the
  // length is patched.
  const std::size_t lengthAt = w.Size();
  if (!w.AppendU32(0)) return E_OUTOFMEMORY;
  IZTDocSource* own = nullptr;
  if (SUCCEEDED(child->QueryInterface(IID_IZTDocSource, reinterpret_cast<void**>(&own)))) {
    HRESULT hr = own->WriteDoc(w);
    own->Release();
    if (FAILED(hr)) return hr;
  } else {
    ComPtr<Buf> doc;
    HRESULT hr = child->GetDoc(&doc);
    if (FAILED(hr)) return hr;
    if (!doc) return E_FAIL;
    const BufferBytes bytes = BytesOf(doc.Get());
    if (!w.Append(bytes.data, bytes.size)) return E_OUTOFMEMORY;
  }
  // The length leaves out its own four bytes: with the field at offset 10 and 20 bytes behind it,
  // 34 - 10 - 4 gives 20.
  w.PatchU32(lengthAt, static_cast<std::uint32_t>(w.Size() - lengthAt - 4));
  return S_OK;
}

}  // namespace

DocWriter::~DocWriter() { std::free(data_); }

BYTE* DocWriter::Extend(std::size_t n) {
  // Subtracting instead of adding keeps a huge n from wrapping around; size_ never exceeds
  // kMaxDocument.
  if (n > kMaxDocument - size_) return nullptr;
  const std::size_t need = size_ + n;
  // The null test makes an Extend(0) on a new writer allocate too, so null still means failure.
  if (need > capacity_ || !data_) {
    std::size_t capacity = capacity_;
    std::size_t step = step_;
    if (capacity == 0) {
      capacity = kFirstBlock;
    }
    // From an empty writer, a need of 5000 takes the capacity through 1024, 2048 and 4096 to 8192
    // and leaves a step of 8192 for the next growth.
    while (capacity < need) {
      capacity += step;
      step *= 2;
    }
    step_ = step < kMaxStep ? step : kMaxStep;
    auto* grown = static_cast<BYTE*>(std::realloc(data_, capacity));
    if (!grown) return nullptr;
    data_ = grown;
    capacity_ = capacity;
  }
  BYTE* at = data_ + size_;
  size_ = need;
  return at;
}

template <class Buf>
HRESULT DocWriter::Finish(Buf** ppDoc) {
  *ppDoc = nullptr;
  Buf* buf = NewBufferOf<Buf>();
  if (!buf) return E_OUTOFMEMORY;
  if (size_ == 0) {
    *ppDoc = buf;
    return S_OK;
  }
  // Hand over exactly the written bytes; shrinking in place is the usual case.
  if (auto* exact = static_cast<BYTE*>(std::realloc(data_, size_))) data_ = exact;
  HRESULT hr = buf->Attach(data_, static_cast<UINT>(size_));
  if (FAILED(hr)) {
    buf->Release();
    return hr;
  }
  // The buffer owns the block now, so the destructor must not free it. After a failed Attach the
  // writer still holds it.
  data_ = nullptr;
  size_ = capacity_ = 0;
  step_ = kFirstBlock;
  *ppDoc = buf;
  return S_OK;
}

void Scramble(BYTE* p, std::size_t n, std::uint32_t x) {
  const BYTE mask = ScrambleMask(x);
  // Repeats the mask in all eight bytes. For x = 0x0102 the mask is the complement of 0x02 ^ 0x01,
  // which is 0xFC.
  const std::uint64_t wide = 0x0101010101010101ull * mask;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    v ^= wide;
    std::memcpy(p + i, &v, 8);
  }
  for (; i < n; ++i) p[i] ^= mask;
}

bool AppendFixedValue(DocWriter& w, BYTE type, Slot value) {
  const UINT width = FixedWidth(type);
  // Width and value are reserved together, so a failure leaves no lone length in the document.
  BYTE* d = w.Extend(4 + std::size_t{width});
  if (!d) return false;
  std::memcpy(d, &width, 4);
  if (type == ZT_DATA_TYPE_GUID) {
    std::memcpy(d + 4, SlotPtr<const GUID>(value), 16);
  } else {
    std::memcpy(d + 4, &value, width);  // the low bytes of the slot
  }
  return true;
}

template HRESULT DocWriter::Finish<IZTBuffer>(IZTBuffer**);
template HRESULT DocWriter::Finish<IZTSSOBuffer>(IZTSSOBuffer**);

HRESULT AppendChildDoc(DocWriter& w, IZTDataRead* child) { return AppendNested(w, child); }
HRESULT AppendChildDoc(DocWriter& w, IZTArrayRead* child) { return AppendNested(w, child); }
HRESULT AppendChildDoc(DocWriter& w, IZTSSODataRead* child) { return AppendNested(w, child); }
HRESULT AppendChildDoc(DocWriter& w, IZTSSOArrayRead* child) { return AppendNested(w, child); }

template <class Buf>
HRESULT GetDocOf(IZTDocSource& source, Buf** ppDoc) {
  if (!ppDoc) return E_FAIL;
  *ppDoc = nullptr;
  DocWriter w;
  HRESULT hr = source.WriteDoc(w);
  if (FAILED(hr)) return hr;
  return w.Finish(ppDoc);
}

template HRESULT GetDocOf<IZTBuffer>(IZTDocSource&, IZTBuffer**);
template HRESULT GetDocOf<IZTSSOBuffer>(IZTDocSource&, IZTSSOBuffer**);

namespace {

template <class Other>
HRESULT CompareDocuments(IZTDocSource& source, Other* other) {
  if (!other) return E_FAIL;
  DocWriter mine, theirs;  // the other document after its 4-byte length
  if (FAILED(source.WriteDoc(mine)) || FAILED(AppendChildDoc(theirs, other))) return E_FAIL;
  // Only theirs starts with a length field, so a 20-byte document can match only a Size of 24.
  if (mine.Size() + 4 != theirs.Size()) return S_FALSE;
  return std::memcmp(mine.At(0), theirs.At(4), mine.Size()) == 0 ? S_OK : S_FALSE;
}

}  // namespace

HRESULT SameDocument(IZTDocSource& source, IZTDataRead* other) { return CompareDocuments(source, other); }
HRESULT SameDocument(IZTDocSource& source, IZTArrayRead* other) { return CompareDocuments(source, other); }
HRESULT SameDocument(IZTDocSource& source, IZTSSODataRead* other) { return CompareDocuments(source, other); }
HRESULT SameDocument(IZTDocSource& source, IZTSSOArrayRead* other) { return CompareDocuments(source, other); }

template <class Buf>
HRESULT ReadDocCopy(Buf* pDoc, IZTDocSource& target) {
  const BufferBytes bytes = BytesOf(pDoc);
  if (bytes.size) {
    // This copy is freed as soon as ReadDoc returns, so the target must not keep pointers into it.
    auto* copy = static_cast<BYTE*>(std::malloc(bytes.size));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, bytes.data, bytes.size);
    HRESULT hr = target.ReadDoc(bytes.size, copy);
    std::free(copy);
    return hr;
  }
  return target.ReadDoc(0, nullptr);
}

template HRESULT ReadDocCopy<IZTBuffer>(IZTBuffer*, IZTDocSource&);
template HRESULT ReadDocCopy<IZTSSOBuffer>(IZTSSOBuffer*, IZTDocSource&);

}  // namespace nimbic::data
