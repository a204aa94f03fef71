// CZTCommPack: binary packer and unpacker. One object either appends fields
// to a growing output buffer (encode mode) or reads them from an input
// buffer with a moving position (decode mode); Reset returns it to neither.
// Every operation answers nonzero on success, 0 on failure, and never throws;
// a failing operation leaves the packer as it was before the failing step.
//
//   word / dword       2 or 4 bytes; netOrder nonzero: big-endian, 0: little
//   LenByte/Word/DWord a 1-, 2- or 4-byte count of the value's bytes, then
//                      the bytes (1- and 2-byte counts are cut to width)
//   TLV                tag (word and dword tags big-endian), a length prefix
//                      chosen by ZTCommPackDataType (big-endian), the value
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include <nimbic/base/zt_string.h>
#include <nimbic/data/zt_buffer.h>
#include <nimbic/export.h>
#include <nimbic/platform/types.h>

// Length prefix of a length-value or TLV field. The underlying type is fixed
// so that every other int value is a valid "no length, no value".
enum ZTCommPackDataType : int {
  ZTCommPackDataType_Byte = 1,   // one byte
  ZTCommPackDataType_Word = 2,   // two bytes, network order
  ZTCommPackDataType_DWord = 3,  // four bytes, network order
  // Any other value: no length and no value (writing adds nothing, reading
  // yields an empty value; both succeed).
};

static_assert(std::endian::native == std::endian::little, "the packer stores little-endian values as they are");

class NIMBIC_API CZTCommPack {
 public:
  enum RunMode {
    RunMode_None = 0,    // not decided yet
    RunMode_Encode = 1,  // writing
    RunMode_Decode = 2,  // reading
  };

  CZTCommPack() = default;
  virtual ~CZTCommPack();
  CZTCommPack(const CZTCommPack&) = delete;
  CZTCommPack& operator=(const CZTCommPack&) = delete;

  // A new packer on the heap, or null when memory is short.
  static CZTCommPack* CreatePack();

  // Exchanges every field of the two packers, mode and grow length included.
  void Swap(CZTCommPack& other);
  // Frees both buffers (the input only when owned) and returns to mode 0
  // with the default grow length of 512.
  void Reset();
  // Growth step for appends larger than the buffer; 0 becomes 1.
  void SetGrowLen(UINT uGrowLen);
  RunMode GetRunMode() const { return run_mode_; }

  // Writing (decides encode mode, also when the write then fails). The
  // fixed-width writes are inline; only the growth is out of line. A
  // prefixed write whose value fails keeps the prefix written. A value of no
  // bytes writes nothing and succeeds, whatever the output length.
  int AddByte(BYTE b) {
    BYTE* w = WriteSlot(1);
    if (!w) [[unlikely]]
      return 0;
    StoreByte(w, b);
    return 1;
  }
  int AddWord(WORD v, int netOrder) {
    BYTE* w = WriteSlot(2);
    if (!w) [[unlikely]]
      return 0;
    StoreWord(w, v, netOrder);
    return 1;
  }
  int AddDWord(DWORD v, int netOrder) {
    BYTE* w = WriteSlot(4);
    if (!w) [[unlikely]]
      return 0;
    StoreDWord(w, v, netOrder);
    return 1;
  }
  // n = 0 succeeds and writes nothing; null p with n > 0 fails. The byte
  // runs and narrow strings below copy in place when the output has room.
  int AddBuf(const BYTE* p, UINT n) {
    if (BYTE* w = p ? RoomFor(n) : nullptr) [[likely]] {
      std::memcpy(w, p, n);
      return 1;
    }
    return AddBufSlow(p, n);
  }
  int AddBuf(const CZTBuffer& buf) {
    const Bytes v = BytesOf(buf);
    return PutRun(v.p, v.n);
  }
  int AddBufLenByte(const CZTBuffer& buf) {
    const Bytes v = BytesOf(buf);
    return PutCounted(v.p, v.n, 1, 0);
  }
  int AddBufLenWord(const CZTBuffer& buf, int netOrder) {
    const Bytes v = BytesOf(buf);
    return PutCounted(v.p, v.n, 2, netOrder);
  }
  int AddBufLenDWord(const CZTBuffer& buf, int netOrder) {
    const Bytes v = BytesOf(buf);
    return PutCounted(v.p, v.n, 4, netOrder);
  }
  // Narrow strings: their bytes, without terminator.
  int AddStrA(const CZTStringA& s) {
    const Bytes v = BytesOf(s);
    return PutRun(v.p, v.n);
  }
  int AddStrAEndChar(const CZTStringA& s, BYTE c) { return AddStrA(s) && AddByte(c); }
  int AddStrALenByte(const CZTStringA& s) {
    const Bytes v = BytesOf(s);
    return PutCounted(v.p, v.n, 1, 0);
  }
  int AddStrALenWord(const CZTStringA& s, int netOrder) {
    const Bytes v = BytesOf(s);
    return PutCounted(v.p, v.n, 2, netOrder);
  }
  int AddStrALenDWord(const CZTStringA& s, int netOrder) {
    const Bytes v = BytesOf(s);
    return PutCounted(v.p, v.n, 4, netOrder);
  }
  // Wide strings: their UTF-16LE bytes (2 per unit), without terminator.
  // EndChar appends the single byte c. LenByte fails from 255 bytes on,
  // LenWord above 65535 bytes, both writing nothing.
  int AddStrW(const CZTStringW& s);
  int AddStrWEndChar(const CZTStringW& s, BYTE c);
  int AddStrWLenByte(const CZTStringW& s);
  int AddStrWLenWord(const CZTStringW& s, int netOrder);
  int AddStrWLenDWord(const CZTStringW& s, int netOrder);
  int AddTLV(BYTE tag, const CZTBuffer& value, ZTCommPackDataType type);
  int AddTLV(WORD tag, const CZTBuffer& value, ZTCommPackDataType type);
  int AddTLV(DWORD tag, const CZTBuffer& value, ZTCommPackDataType type);
  // The other packer's output bytes.
  int AddPack(const CZTCommPack& other);

  // Output.
  UINT GetBufferOutLen() const { return out_len_; }
  // Hands the output block to buf (which takes ownership) and empties the
  // packer's output; the mode stays encode. Fails when nothing was written.
  int GetBufferOut(CZTBuffer& buf);
  // dst must hold GetBufferOutLen() bytes. Fails (len = 0) outside encode
  // mode or with no output; neither form decides the mode. The buffer form
  // empties buf first, so with no output it succeeds with buf empty.
  int CopyBufferOut(BYTE* dst, UINT& len) const;
  int CopyBufferOut(CZTBuffer& buf) const;

  // Input (decides decode mode; does nothing in encode mode). reference
  // nonzero keeps p itself: the caller keeps that memory alive and unchanged
  // while the packer reads; otherwise the bytes are copied. The position
  // starts at 0; null p or n = 0 leaves no input.
  void SetBufferIn(const BYTE* p, UINT n, int reference);
  void SetBufferIn(const CZTBuffer& buf, int reference);

  // Reading (decides decode mode, also when the read then fails). advance 0
  // peeks. The fixed-width reads are inline like the writes.
  int GetByte(BYTE& b, int advance = 1) {
    const BYTE* r = ReadSlot(1);
    if (!r) return 0;
    b = r[0];
    if (advance) read_pos_ += 1;
    return 1;
  }
  int GetWord(WORD& w, int netOrder, int advance = 1) {
    const BYTE* r = ReadSlot(2);
    if (!r) return 0;
    w = netOrder ? static_cast<WORD>(r[0] << 8 | r[1]) : static_cast<WORD>(r[1] << 8 | r[0]);
    if (advance) read_pos_ += 2;
    return 1;
  }
  int GetDWord(DWORD& d, int netOrder, int advance = 1) {
    const BYTE* r = ReadSlot(4);
    if (!r) return 0;
    d = netOrder ? (DWORD{r[0]} << 24 | DWORD{r[1]} << 16 | DWORD{r[2]} << 8 | r[3])
                 : (DWORD{r[3]} << 24 | DWORD{r[2]} << 16 | DWORD{r[1]} << 8 | r[0]);
    if (advance) read_pos_ += 4;
    return 1;
  }
  int GetBuf(BYTE* dst, int n, int advance = 1);
  // Points p at n input bytes without copying; reference mode only.
  int GetBuf(const BYTE*& p, int n, int advance = 1);
  // Every field (tag, length, value) is read in network order. flag nonzero
  // moves the position past all of them; flag 0 peeks the whole group.
  int GetTLV(BYTE& tag, CZTBuffer& value, ZTCommPackDataType type, int flag = 1);
  int GetTLV(WORD& tag, CZTBuffer& value, ZTCommPackDataType type, int flag = 1);
  int GetTLV(DWORD& tag, CZTBuffer& value, ZTCommPackDataType type, int flag = 1);
  // Reference mode only: value points into the input, where the value
  // starts (also for an empty one).
  int GetTLV(BYTE& tag, const BYTE*& value, DWORD& len, ZTCommPackDataType type, int flag = 1);
  int GetTLV(WORD& tag, const BYTE*& value, DWORD& len, ZTCommPackDataType type, int flag = 1);
  int GetTLV(DWORD& tag, const BYTE*& value, DWORD& len, ZTCommPackDataType type, int flag = 1);
  // n bytes (reference mode only) as text up to their first zero byte,
  // decoded as UTF-8 (utf8 nonzero) or GBK.
  int GetString(CZTStringW& s, int n, int utf8, int advance = 1);
  int JumpBuf(int n);
  int JumpByte() { return JumpBuf(1); }
  int JumpWord() { return JumpBuf(2); }
  int JumpDWord() { return JumpBuf(4); }
  // Unread bytes in decode mode, else 0.
  UINT GetBufferByteLeft() const;
  // Offset of byte c from the read position; the bytes left when c does not
  // occur; -1 when nothing is left. Ignores the mode. Searches at most
  // INT_MAX bytes, so the answer always fits.
  int CheckBufEndChar(BYTE c) const;
  // The whole input (from offset 0), in decode mode (tested, not decided).
  int CopyDecodeBufferOut(BYTE* dst, UINT& len) const;
  int CopyDecodeBufferOut(CZTBuffer& buf) const;

 private:
  friend class CZTCommPackInspector;  // white-box tests of the growth rule

  // Output length, or single write, from which growth is refused (1 GiB).
  static constexpr UINT kMaxOut = 1u << 30;

  // 0 → mode; the same mode → go on; the other mode → 0.
  int EnterMode(RunMode mode) {
    if (run_mode_ == mode) [[likely]]
      return 1;
    if (run_mode_ != RunMode_None) return 0;
    run_mode_ = mode;
    return 1;
  }
  // Where n (> 0) more output bytes go, after deciding encode mode and
  // growing when needed; the length already counts them. Null in decode
  // mode, when the growth is refused or memory is short (nothing changed).
  BYTE* WriteSlot(UINT n) {
    if (BYTE* w = RoomFor(n)) [[likely]]
      return w;
    return WriteSlotSlow(n);
  }
  BYTE* WriteSlotSlow(UINT n);
  // Output stores through types that cannot alias the packer's own fields
  // (unlike BYTE), so a run of inline writes keeps length, capacity and
  // block pointer in registers. Unaligned-safe.
  struct [[gnu::packed]] Out16 {
    std::uint16_t v;
  };
  struct [[gnu::packed]] Out32 {
    std::uint32_t v;
  };
  static void StoreByte(BYTE* w, BYTE v) { *reinterpret_cast<char8_t*>(w) = static_cast<char8_t>(v); }
  // Little-endian host: network order is the swapped value.
  static void StoreWord(BYTE* w, WORD v, int netOrder) {
    reinterpret_cast<Out16*>(w)->v = netOrder ? __builtin_bswap16(v) : v;
  }
  static void StoreDWord(BYTE* w, DWORD v, int netOrder) {
    reinterpret_cast<Out32*>(w)->v = netOrder ? __builtin_bswap32(v) : v;
  }
  // The next n (> 0) input bytes after deciding decode mode; null in encode
  // mode or when fewer are left. Input implies decode mode, as output
  // implies encode mode.
  const BYTE* ReadSlot(UINT n) {
    if (InputLeft() >= n) [[likely]]
      return in_ + read_pos_;
    EnterMode(RunMode_Decode);
    return nullptr;
  }
  UINT InputLeft() const { return in_len_ - read_pos_; }
  // The growth rule; 0 when refused or out of memory.
  int GrowOut(UINT n);
  // Where n (> 0) output bytes go when they fit in place, with the length
  // already counting them; else null, changing nothing. Room implies encode
  // mode: only encode mode allocates the block, and only Reset (which frees
  // it) or Swap (which moves it along with the mode) leaves encode mode.
  BYTE* RoomFor(UINT n) {
    const UINT len = out_len_;
    if (n == 0 || len >= kMaxOut || n >= kMaxOut || out_cap_ - len < n) return nullptr;
    out_len_ = len + n;
    return out_ + len;
  }
  // The bytes of a value, fetched once.
  struct Bytes {
    const BYTE* p;
    UINT n;
  };
  static Bytes BytesOf(const CZTBuffer& buf) {
    BYTE* p = nullptr;
    UINT n = 0;
    IZTBuffer* b = buf.Peek();
    if (!b || FAILED(b->GetNativeBuf(&p)) || !p || FAILED(b->GetSize(&n))) return {nullptr, 0};
    return {p, n};
  }
  // The length sits in the header right before the text.
  static Bytes BytesOf(const CZTStringA& s) {
    const char* text = s.GetString();
    return {reinterpret_cast<const BYTE*>(text),
            static_cast<UINT>(reinterpret_cast<const ZtStringData*>(text)[-1].nDataLength)};
  }
  // Appends n bytes after deciding encode mode; p may be null only for n = 0.
  int PutRun(const BYTE* p, UINT n) {
    if (BYTE* w = RoomFor(n)) [[likely]] {
      std::memcpy(w, p, n);
      return 1;
    }
    return PutRunSlow(p, n);
  }
  int PutRunSlow(const BYTE* p, UINT n);
  int AddBufSlow(const BYTE* p, UINT n);
  // A width-byte count of n (1, 2 or 4 bytes, cut to width), then the n
  // bytes. Decides encode mode. In place, in one step, when both fit.
  int PutCounted(const BYTE* p, UINT n, int width, int netOrder) {
    const UINT len = out_len_;
    const UINT w = static_cast<UINT>(width);
    if (len < kMaxOut - w && n < kMaxOut && out_cap_ - len >= w + n) [[likely]] {
      BYTE* out = out_ + len;
      out_len_ = len + w + n;
      if (width == 1)
        StoreByte(out, static_cast<BYTE>(n));
      else if (width == 2)
        StoreWord(out, static_cast<WORD>(n), netOrder);
      else
        StoreDWord(out, n, netOrder);
      if (n) std::memcpy(out + w, p, n);
      return 1;
    }
    return PutCountedSlow(p, n, width, netOrder);
  }
  // The prefix, then the value, each with its own growth.
  int PutCountedSlow(const BYTE* p, UINT n, int width, int netOrder);
  template <class Tag>
  int PutTLV(Tag tag, const CZTBuffer& value, ZTCommPackDataType type);
  // Peeks a TLV group in network order: its value and the bytes it spans.
  template <class Tag>
  int PeekTLV(Tag& tag, const BYTE*& value, DWORD& len, UINT& span, ZTCommPackDataType type);
  template <class Tag>
  int ReadTLV(Tag& tag, CZTBuffer& value, ZTCommPackDataType type, int flag);
  template <class Tag>
  int ReadTLV(Tag& tag, const BYTE*& value, DWORD& len, ZTCommPackDataType type, int flag);

  UINT out_len_ = 0;
  UINT out_cap_ = 0;
  BYTE* out_ = nullptr;  // zero-filled on allocation; owned
  const BYTE* in_ = nullptr;  // owned unless reference_
  UINT read_pos_ = 0;
  UINT in_len_ = 0;
  UINT grow_len_ = 512;
  int reference_ = 0;
  RunMode run_mode_ = RunMode_None;
};
