// CZTCommPack writing: fixed-width fields, byte runs, strings, TLV groups.
#include <bit>

#include <nimbic/base/zt_string.h>

#include "codec/zt_comm_pack_inl.h"

// Wide text goes out as its UTF-16 memory, which is UTF-16LE here.
static_assert(std::endian::native == std::endian::little, "wide strings are written as their memory");

using nimbic::codec::StoreDWord;
using nimbic::codec::StoreWord;

namespace {

const BYTE* BytesOf(const CZTStringA& s) { return reinterpret_cast<const BYTE*>(s.GetString()); }
UINT SizeOf(const CZTStringA& s) { return static_cast<UINT>(s.GetLength()); }

const BYTE* BytesOf(const CZTStringW& s) { return reinterpret_cast<const BYTE*>(s.GetString()); }
// At most 2 * INT_MAX, so it fits.
UINT SizeOf(const CZTStringW& s) { return static_cast<UINT>(s.GetLength()) * 2u; }

}  // namespace

int CZTCommPack::AddByte(BYTE b) {
  if (!EnterMode(RunMode_Encode)) return 0;
  BYTE* w = Reserve(1);
  if (!w) return 0;
  *w = b;
  m_uOutLen += 1;
  return 1;
}

int CZTCommPack::AddWord(WORD v, int netOrder) {
  if (!EnterMode(RunMode_Encode)) return 0;
  BYTE* w = Reserve(2);
  if (!w) return 0;
  StoreWord(w, v, netOrder);
  m_uOutLen += 2;
  return 1;
}

int CZTCommPack::AddDWord(DWORD v, int netOrder) {
  if (!EnterMode(RunMode_Encode)) return 0;
  BYTE* w = Reserve(4);
  if (!w) return 0;
  StoreDWord(w, v, netOrder);
  m_uOutLen += 4;
  return 1;
}

int CZTCommPack::AddBuf(const BYTE* p, UINT n) {
  if (!EnterMode(RunMode_Encode)) return 0;
  if (n == 0) return 1;
  if (!p) return 0;
  return PutBytes(p, n);
}

int CZTCommPack::AddBuf(const CZTBuffer& buf) {
  if (!EnterMode(RunMode_Encode)) return 0;
  return PutBytes(buf.GetData(), buf.GetSize());
}

int CZTCommPack::AddBufLenByte(const CZTBuffer& buf) {
  return AddByte(static_cast<BYTE>(buf.GetSize())) && PutBytes(buf.GetData(), buf.GetSize());
}

int CZTCommPack::AddBufLenWord(const CZTBuffer& buf, int netOrder) {
  return AddWord(static_cast<WORD>(buf.GetSize()), netOrder) && PutBytes(buf.GetData(), buf.GetSize());
}

int CZTCommPack::AddBufLenDWord(const CZTBuffer& buf, int netOrder) {
  return AddDWord(buf.GetSize(), netOrder) && PutBytes(buf.GetData(), buf.GetSize());
}

int CZTCommPack::AddStrA(const CZTStringA& s) {
  if (!EnterMode(RunMode_Encode)) return 0;
  return PutBytes(BytesOf(s), SizeOf(s));
}

int CZTCommPack::AddStrAEndChar(const CZTStringA& s, BYTE c) { return AddStrA(s) && AddByte(c); }

int CZTCommPack::AddStrALenByte(const CZTStringA& s) {
  return AddByte(static_cast<BYTE>(SizeOf(s))) && PutBytes(BytesOf(s), SizeOf(s));
}

int CZTCommPack::AddStrALenWord(const CZTStringA& s, int netOrder) {
  return AddWord(static_cast<WORD>(SizeOf(s)), netOrder) && PutBytes(BytesOf(s), SizeOf(s));
}

int CZTCommPack::AddStrALenDWord(const CZTStringA& s, int netOrder) {
  return AddDWord(SizeOf(s), netOrder) && PutBytes(BytesOf(s), SizeOf(s));
}

int CZTCommPack::AddStrW(const CZTStringW& s) {
  if (!EnterMode(RunMode_Encode)) return 0;
  return PutBytes(BytesOf(s), SizeOf(s));
}

int CZTCommPack::AddStrWEndChar(const CZTStringW& s, BYTE c) { return AddStrW(s) && AddByte(c); }

int CZTCommPack::AddStrWLenByte(const CZTStringW& s) {
  if (!EnterMode(RunMode_Encode) || SizeOf(s) >= 255) return 0;
  return AddByte(static_cast<BYTE>(SizeOf(s))) && PutBytes(BytesOf(s), SizeOf(s));
}

int CZTCommPack::AddStrWLenWord(const CZTStringW& s, int netOrder) {
  if (!EnterMode(RunMode_Encode) || SizeOf(s) > 0xFFFF) return 0;
  return AddWord(static_cast<WORD>(SizeOf(s)), netOrder) && PutBytes(BytesOf(s), SizeOf(s));
}

int CZTCommPack::AddStrWLenDWord(const CZTStringW& s, int netOrder) {
  return AddDWord(SizeOf(s), netOrder) && PutBytes(BytesOf(s), SizeOf(s));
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
  if (!ok) return 0;
  const UINT n = value.GetSize();
  switch (type) {
    case ZTCommPackDataType_Byte:
      ok = AddByte(static_cast<BYTE>(n));
      break;
    case ZTCommPackDataType_Word:
      ok = AddWord(static_cast<WORD>(n), 1);
      break;
    case ZTCommPackDataType_DWord:
      ok = AddDWord(n, 1);
      break;
    default:
      return 1;  // no length, no value
  }
  return ok && PutBytes(value.GetData(), n);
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
