// CZTCommPack writing: fixed-width fields, byte runs, strings, TLV groups.
#include <bit>

#include <nimbic/base/zt_string.h>

#include "codec/zt_comm_pack_inl.h"

// Wide text goes out as its UTF-16 memory, which is UTF-16LE here.
static_assert(std::endian::native == std::endian::little, "wide strings are written as their memory");

namespace {

// The bytes of a value, fetched once per write.
struct Run {
  const BYTE* p;
  UINT n;
};

Run Of(const CZTBuffer& b) { return {b.GetData(), b.GetSize()}; }
Run Of(const CZTStringA& s) { return {reinterpret_cast<const BYTE*>(s.GetString()), static_cast<UINT>(s.GetLength())}; }
// At most 2 * INT_MAX bytes, so the count fits.
Run Of(const CZTStringW& s) {
  return {reinterpret_cast<const BYTE*>(s.GetString()), static_cast<UINT>(s.GetLength()) * 2u};
}

}  // namespace

int CZTCommPack::AddBuf(const BYTE* p, UINT n) {
  if (!EnterMode(RunMode_Encode)) return 0;
  if (n == 0) return 1;
  if (!p) return 0;
  return PutBytes(p, n);
}

int CZTCommPack::AddBuf(const CZTBuffer& buf) {
  if (!EnterMode(RunMode_Encode)) return 0;
  const Run v = Of(buf);
  return PutBytes(v.p, v.n);
}

int CZTCommPack::AddBufLenByte(const CZTBuffer& buf) {
  const Run v = Of(buf);
  return PutCounted(v.p, v.n, 1, 0);
}

int CZTCommPack::AddBufLenWord(const CZTBuffer& buf, int netOrder) {
  const Run v = Of(buf);
  return PutCounted(v.p, v.n, 2, netOrder);
}

int CZTCommPack::AddBufLenDWord(const CZTBuffer& buf, int netOrder) {
  const Run v = Of(buf);
  return PutCounted(v.p, v.n, 4, netOrder);
}

int CZTCommPack::AddStrA(const CZTStringA& s) {
  if (!EnterMode(RunMode_Encode)) return 0;
  const Run v = Of(s);
  return PutBytes(v.p, v.n);
}

int CZTCommPack::AddStrAEndChar(const CZTStringA& s, BYTE c) { return AddStrA(s) && AddByte(c); }

int CZTCommPack::AddStrALenByte(const CZTStringA& s) {
  const Run v = Of(s);
  return PutCounted(v.p, v.n, 1, 0);
}

int CZTCommPack::AddStrALenWord(const CZTStringA& s, int netOrder) {
  const Run v = Of(s);
  return PutCounted(v.p, v.n, 2, netOrder);
}

int CZTCommPack::AddStrALenDWord(const CZTStringA& s, int netOrder) {
  const Run v = Of(s);
  return PutCounted(v.p, v.n, 4, netOrder);
}

int CZTCommPack::AddStrW(const CZTStringW& s) {
  if (!EnterMode(RunMode_Encode)) return 0;
  const Run v = Of(s);
  return PutBytes(v.p, v.n);
}

int CZTCommPack::AddStrWEndChar(const CZTStringW& s, BYTE c) { return AddStrW(s) && AddByte(c); }

int CZTCommPack::AddStrWLenByte(const CZTStringW& s) {
  const Run v = Of(s);
  if (!EnterMode(RunMode_Encode) || v.n >= 255) return 0;
  return PutCounted(v.p, v.n, 1, 0);
}

int CZTCommPack::AddStrWLenWord(const CZTStringW& s, int netOrder) {
  const Run v = Of(s);
  if (!EnterMode(RunMode_Encode) || v.n > 0xFFFF) return 0;
  return PutCounted(v.p, v.n, 2, netOrder);
}

int CZTCommPack::AddStrWLenDWord(const CZTStringW& s, int netOrder) {
  const Run v = Of(s);
  return PutCounted(v.p, v.n, 4, netOrder);
}

int CZTCommPack::PutCounted(const BYTE* p, UINT n, int width, int netOrder) {
  int ok;
  switch (width) {
    case 1:
      ok = AddByte(static_cast<BYTE>(n));
      break;
    case 2:
      ok = AddWord(static_cast<WORD>(n), netOrder);
      break;
    case 4:
      ok = AddDWord(n, netOrder);
      break;
    default:
      return EnterMode(RunMode_Encode);
  }
  return ok && PutBytes(p, n);
}

template <class Tag>
int CZTCommPack::PutTLV(Tag tag, const CZTBuffer& value, ZTCommPackDataType type) {
  int ok;
  if constexpr (sizeof(Tag) == 1)
    ok = AddByte(tag);
  else if constexpr (sizeof(Tag) == 2)
    ok = AddWord(tag, 1);
  else
    ok = AddDWord(tag, 1);
  const int width = type == ZTCommPackDataType_Byte    ? 1
                    : type == ZTCommPackDataType_Word  ? 2
                    : type == ZTCommPackDataType_DWord ? 4
                                                       : 0;  // no length, no value
  const Run v = Of(value);
  return ok && PutCounted(v.p, v.n, width, 1);
}

int CZTCommPack::AddTLV(BYTE tag, const CZTBuffer& value, ZTCommPackDataType type) {
  return PutTLV(tag, value, type);
}

int CZTCommPack::AddTLV(WORD tag, const CZTBuffer& value, ZTCommPackDataType type) {
  return PutTLV(tag, value, type);
}

int CZTCommPack::AddTLV(DWORD tag, const CZTBuffer& value, ZTCommPackDataType type) {
  return PutTLV(tag, value, type);
}

int CZTCommPack::AddPack(const CZTCommPack& other) {
  if (!EnterMode(RunMode_Encode)) return 0;
  if (&other != this) return PutBytes(other.m_pOut, other.m_uOutLen);
  // Our own bytes: read them only after the growth may have moved them.
  const UINT n = m_uOutLen;
  if (n == 0) return PutBytes(nullptr, 0);
  BYTE* w = Reserve(n);
  if (!w) return 0;
  std::memcpy(w, m_pOut, n);
  m_uOutLen += n;
  return 1;
}
