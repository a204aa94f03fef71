// Building documents: the growable output block, the keyless scramble of
// bag names and values, the per-type value bytes, the nesting bound shared
// by writers and readers, and the private interface through which the
// library's own bags and arrays write a nested document straight into the
// parent's block.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/sso_interfaces.h>

#include "data/value_slot.h"

namespace nimbic::data {

static_assert(std::endian::native == std::endian::little, "documents are little-endian");

class DocWriter {
 public:
  DocWriter() = default;
  ~DocWriter();
  DocWriter(const DocWriter&) = delete;
  DocWriter& operator=(const DocWriter&) = delete;

  // Room for n more bytes at the end, which become part of the document;
  // null when memory is short or the document would pass 4 GiB.
  BYTE* Extend(std::size_t n);
  bool Append(const void* p, std::size_t n) {
    BYTE* d = Extend(n);
    if (!d) return false;
    if (n) std::memcpy(d, p, n);
    return true;
  }
  bool AppendU8(BYTE v) { return Append(&v, 1); }
  bool AppendU16(std::uint16_t v) { return Append(&v, 2); }
  bool AppendU32(std::uint32_t v) { return Append(&v, 4); }
  void PatchU32(std::size_t offset, std::uint32_t v) { std::memcpy(data_ + offset, &v, 4); }
  void PatchU16(std::size_t offset, std::uint16_t v) { std::memcpy(data_ + offset, &v, 2); }

  std::size_t Size() const { return size_; }
  BYTE* At(std::size_t offset) { return data_ + offset; }

  // Hands exactly the written bytes to a new buffer (IZTBuffer or
  // IZTSSOBuffer) in *ppDoc (null written on failure) and leaves the writer
  // empty.
  template <class Buf>
  HRESULT Finish(Buf** ppDoc);

 private:
  BYTE* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t step_ = 1024;
};

// (NOT b) XOR K over n bytes, K from the run's length field x; its own inverse.
void Scramble(BYTE* p, std::size_t n, std::uint32_t x);
// The byte Scramble XORs with each byte for the length field x.
inline BYTE ScrambleMask(std::uint32_t x) { return static_cast<BYTE>(~((x & 0xFF) ^ ((x >> 8) & 0xFF))); }

// Value bytes of fixed-width kinds: 4 for Bool, DWord, Int; 1 for Byte,
// Char; 2 for Word, Short; 16 for Guid; 8 for Int64, Double; 0 otherwise.
inline UINT FixedWidth(BYTE type);
// Appends V and the value bytes of a fixed-width kind.
bool AppendFixedValue(DocWriter& w, BYTE type, Slot value);
// The slot of a fixed-width value read from at least FixedWidth(type) bytes
// at p (Bool as stored). Guid allocates its block: false when memory is
// short. Accounts Int64/Double as an 8-byte block when kAccount is set.
template <bool kAccount>
inline bool DecodeFixedValue(BYTE type, const BYTE* p, Slot* out);

// The bytes DecodeFixedValue<true> accounts for a value of this kind.
inline std::int64_t FixedValueAccountedBytes(BYTE type) {
  return type == ZT_DATA_TYPE_GUID ? 16 : type == ZT_DATA_TYPE_INT64 || type == ZT_DATA_TYPE_DOUBLE ? 8 : 0;
}

// Documents nest at most this deep (the outermost object is level 1);
// deeper trees are refused by the writers (E_FAIL), the readers
// (ZT_E_MALFORMED_DOCUMENT) and the deep copies of bags and arrays
// (E_FAIL), so the stack stays bounded.
constexpr int kMaxDocDepth = 128;

// Counts nesting on this thread for as long as it lives.
class DepthGuard {
 public:
  enum Kind { kWrite, kRead, kCopy };
  explicit DepthGuard(Kind kind) : depth_(kind == kWrite ? t_write : kind == kRead ? t_read : t_copy) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool TooDeep() const { return depth_ > kMaxDocDepth; }

 private:
  static inline thread_local int t_write = 0;
  static inline thread_local int t_read = 0;
  static inline thread_local int t_copy = 0;
  int& depth_;
};

// Private interface of the library's bags and arrays.
inline constexpr IID IID_IZTDocSource = {0x6B1D3F1Au, 0x52C4, 0x4E0B, {0x9A, 0x61, 0x3C, 0x0E, 0x7D, 0x95, 0x21, 0xB4}};
struct IZTDocSource : IUnknown {
  // Appends this object's whole document. Refuses (E_FAIL) a tree that
  // contains itself or nests deeper than kMaxDocDepth.
  virtual HRESULT WriteDoc(DocWriter& w) = 0;
  // SetDoc2 of the object.
  virtual HRESULT ReadDoc(UINT uSize, BYTE* pcDoc) = 0;

 protected:
  ~IZTDocSource() = default;
};

// Appends V and the document of a nested bag or array: written in place
// when the child is one of the library's own, else through its GetDoc.
HRESULT AppendChildDoc(DocWriter& w, IZTDataRead* child);
HRESULT AppendChildDoc(DocWriter& w, IZTArrayRead* child);
HRESULT AppendChildDoc(DocWriter& w, IZTSSODataRead* child);
HRESULT AppendChildDoc(DocWriter& w, IZTSSOArrayRead* child);

// GetDoc of the library's own bags and arrays: source's document in a new
// buffer (null written on failure; ppDoc null → E_FAIL).
template <class Buf>
HRESULT GetDocOf(IZTDocSource& source, Buf** ppDoc);
// Equal by documents: S_OK when both are the same bytes, S_FALSE when not,
// E_FAIL when either has no document (a tree that contains itself, or one
// too deep).
HRESULT SameDocument(IZTDocSource& source, IZTDataRead* other);
HRESULT SameDocument(IZTDocSource& source, IZTArrayRead* other);
HRESULT SameDocument(IZTDocSource& source, IZTSSODataRead* other);
HRESULT SameDocument(IZTDocSource& source, IZTSSOArrayRead* other);
// SetDoc: the reader restores bag documents in place, so it works on a copy
// of the buffer's bytes; a null or empty buffer reaches it as a null block.
template <class Buf>
HRESULT ReadDocCopy(Buf* pDoc, IZTDocSource& target);

inline std::uint16_t ReadU16(const BYTE* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline std::uint32_t ReadU32(const BYTE* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline UINT FixedWidth(BYTE type) {
  switch (type) {
    case ZT_DATA_TYPE_BYTE:
    case ZT_DATA_TYPE_CHAR:
      return 1;
    case ZT_DATA_TYPE_WORD:
    case ZT_DATA_TYPE_SHORT:
      return 2;
    case ZT_DATA_TYPE_BOOL:
    case ZT_DATA_TYPE_DWORD:
    case ZT_DATA_TYPE_INT:
      return 4;
    case ZT_DATA_TYPE_INT64:
    case ZT_DATA_TYPE_DOUBLE:
      return 8;
    case ZT_DATA_TYPE_GUID:
      return 16;
    default:
      return 0;
  }
}

template <bool kAccount>
inline bool DecodeFixedValue(BYTE type, const BYTE* p, Slot* out) {
  switch (type) {
    case ZT_DATA_TYPE_BYTE:
      *out = p[0];
      return true;
    case ZT_DATA_TYPE_CHAR:
      *out = CharSlot(static_cast<CHAR>(p[0]));
      return true;
    case ZT_DATA_TYPE_WORD:
      *out = ReadU16(p);
      return true;
    case ZT_DATA_TYPE_SHORT:
      *out = ShortSlot(static_cast<SHORT>(ReadU16(p)));
      return true;
    case ZT_DATA_TYPE_BOOL:
    case ZT_DATA_TYPE_DWORD:
    case ZT_DATA_TYPE_INT:
      *out = ReadU32(p);
      return true;
    case ZT_DATA_TYPE_INT64:
    case ZT_DATA_TYPE_DOUBLE:
      std::memcpy(out, p, 8);
      AccountInlineValue<kAccount>(type);
      return true;
    case ZT_DATA_TYPE_GUID: {
      GUID g;
      std::memcpy(&g, p, 16);
      GUID* block = NewGuid<kAccount>(g);
      if (!block) return false;
      *out = PtrSlot(block);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace nimbic::data
