// CZTCommPack reading: fixed-width fields, byte runs, TLV groups, strings
// and jumps. Each read checks the bytes left before touching the input and
// moves the position only once it has succeeded.
#include <cstring>
#include <new>

#include <nimbic/base/zt_string.h>

#include "codec/zt_comm_pack_inl.h"

using nimbic::codec::LoadNetDWord;
using nimbic::codec::LoadNetWord;

// Decodes the input from read_pos_ onward, and a caller can peek by passing zero for the advance
// flag. TLV reads share PeekTLV, which only parses the group; the two ReadTLV forms then deliver
// the value as a copy or as a pointer and commit the position. Forms that hand out pointers need a
// referenced input, because those pointers lead straight into it.
int CZTCommPack::GetBuf(BYTE* dst, int n, int advance) {
  // The sign is tested before the cast, which would turn -1 into 4294967295.
  if (!EnterMode(RunMode_Decode) || !dst || n < 0 || InputLeft() < static_cast<UINT>(n)) return 0;
  if (n > 0) std::memcpy(dst, in_ + read_pos_, static_cast<UINT>(n));
  if (advance) read_pos_ += static_cast<UINT>(n);
  return 1;
}

int CZTCommPack::GetBuf(const BYTE*& p, int n, int advance) {
  if (!EnterMode(RunMode_Decode) || !reference_ || n < 0 || InputLeft() < static_cast<UINT>(n)) return 0;
  p = in_ + read_pos_;
  if (advance) read_pos_ += static_cast<UINT>(n);
  return 1;
}

// Parses the group at the read position without moving it; span is the group's whole size, for the
// caller to add to read_pos_. With a BYTE tag and a Word length, the bytes 07 00 03 61 62 63 give
// tag 7, len 3, value at offset 3 and span 6. The tag may already be set when this returns 0, so
// callers pass locals.
template <class Tag>
int CZTCommPack::PeekTLV(Tag& tag, const BYTE*& value, DWORD& len, UINT& span, ZTCommPackDataType type) {
  const UINT left = InputLeft();
  const BYTE* p = in_ + read_pos_;
  UINT used = sizeof(Tag);
  if (left < used) return 0;
  if constexpr (sizeof(Tag) == 1)
    tag = p[0];
  else if constexpr (sizeof(Tag) == 2)
    tag = LoadNetWord(p);
  else
    tag = LoadNetDWord(p);

  DWORD n = 0;
  switch (type) {
    case ZTCommPackDataType_Byte:
      if (left - used < 1) return 0;
      n = p[used];
      used += 1;
      break;
    case ZTCommPackDataType_Word:
      if (left - used < 2) return 0;
      n = LoadNetWord(p + used);
      used += 2;
      break;
    case ZTCommPackDataType_DWord:
      if (left - used < 4) return 0;
      n = LoadNetDWord(p + used);
      used += 4;
      break;
    default:
      // The value then starts right after the tag with len 0, and span covers the tag alone.
      break;  // no length, no value
  }
  // The subtraction cannot wrap, as used never exceeds left here, whereas used + n could for a
  // DWord length near 2^32.
  if (left - used < n) return 0;
  value = p + used;
  len = n;
  span = used + n;
  return 1;
}

template <class Tag>
int CZTCommPack::ReadTLV(Tag& tag, CZTBuffer& value, ZTCommPackDataType type, int flag) {
  Tag t;
  const BYTE* v;
  DWORD n;
  UINT span;
  if (!EnterMode(RunMode_Decode) || !PeekTLV(t, v, n, span, type)) return 0;
  if (n == 0) {
    value.Resize(0);
  } else {
    value.CopyFrom(v, n);
    // A failed copy shows only in the size; tag and position then stay as they were, though value
    // may have changed.
    if (value.GetSize() != n) return 0;
  }
  tag = t;
  if (flag) read_pos_ += span;
  return 1;
}

template <class Tag>
int CZTCommPack::ReadTLV(Tag& tag, const BYTE*& value, DWORD& len, ZTCommPackDataType type, int flag) {
  Tag t;
  const BYTE* v;
  DWORD n;
  UINT span;
  if (!EnterMode(RunMode_Decode) || !reference_ || !PeekTLV(t, v, n, span, type)) return 0;
  tag = t;
  value = v;
  len = n;
  if (flag) read_pos_ += span;
  return 1;
}

int CZTCommPack::GetTLV(BYTE& tag, CZTBuffer& value, ZTCommPackDataType type, int flag) {
  return ReadTLV(tag, value, type, flag);
}

int CZTCommPack::GetTLV(WORD& tag, CZTBuffer& value, ZTCommPackDataType type, int flag) {
  return ReadTLV(tag, value, type, flag);
}

int CZTCommPack::GetTLV(DWORD& tag, CZTBuffer& value, ZTCommPackDataType type, int flag) {
  return ReadTLV(tag, value, type, flag);
}

int CZTCommPack::GetTLV(BYTE& tag, const BYTE*& value, DWORD& len, ZTCommPackDataType type, int flag) {
  return ReadTLV(tag, value, len, type, flag);
}

int CZTCommPack::GetTLV(WORD& tag, const BYTE*& value, DWORD& len, ZTCommPackDataType type, int flag) {
  return ReadTLV(tag, value, len, type, flag);
}

int CZTCommPack::GetTLV(DWORD& tag, const BYTE*& value, DWORD& len, ZTCommPackDataType type, int flag) {
  return ReadTLV(tag, value, len, type, flag);
}

int CZTCommPack::GetString(CZTStringW& s, int n, int utf8, int advance) {
  if (!EnterMode(RunMode_Decode) || !reference_ || n < 0 || InputLeft() < static_cast<UINT>(n)) return 0;
  const char* p = reinterpret_cast<const char*>(in_ + read_pos_);
  int text = 0;
  if (n > 0) {
    const void* zero = std::memchr(p, 0, static_cast<UINT>(n));
    // The text stops at the first zero byte, yet advancing skips all n bytes: an 8-byte field
    // holding abc and five zeros yields 3 bytes of text and moves by 8.
    text = zero ? static_cast<int>(static_cast<const char*>(zero) - p) : n;
  }
  try {
    s = utf8 ? CZTStringW(tagUTF8{}, p, text) : CZTStringW(tagGBK{}, p, text);
  } catch (...) {  // out of memory: s unchanged
    return 0;
  }
  if (advance) read_pos_ += static_cast<UINT>(n);
  return 1;
}

// A jump may land exactly on the end of the input; a longer one fails and leaves the position
// alone.
int CZTCommPack::JumpBuf(int n) {
  if (!EnterMode(RunMode_Decode) || n < 0 || InputLeft() < static_cast<UINT>(n)) return 0;
  read_pos_ += static_cast<UINT>(n);
  return 1;
}
