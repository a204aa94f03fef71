// CZTCommPack writing: the slow paths of byte runs and prefixed values
// (mode decision, growth), wide strings, TLV groups and packers.
#include <bit>

#include <nimbic/base/zt_string.h>

#include "codec/zt_comm_pack_inl.h"

// Wide text goes out as its UTF-16 memory, which is UTF-16LE here.
static_assert(std::endian::native == std::endian::little, "wide strings are written as their memory");

namespace {

// Wide strings keep their byte count in the header right before the text.
// Taking in a pending system string may throw when memory is short.
bool Of(const CZTStringW& s, const BYTE*& p, UINT& n) {
  try {
    const WCHAR* text = s.GetString();
    p = reinterpret_cast<const BYTE*>(text);
    n = static_cast<UINT>(reinterpret_cast<const ZtStringData*>(text)[-1].nDataLength);
    return true;
  } catch (...) {
    return false;
  }
}

int WidthOf(ZTCommPackDataType type) {
  switch (type) {
    case ZTCommPackDataType_Byte:
      return 1;
    case ZTCommPackDataType_Word:
      return 2;
    case ZTCommPackDataType_DWord:
      return 4;
    default:
      return 0;  // no length, no value
  }
}

}  // namespace

int CZTCommPack::PutRunSlow(const BYTE* p, UINT n) {
  if (n == 0) return EnterMode(RunMode_Encode);
  BYTE* w = WriteSlot(n);
  if (!w) return 0;
  std::memcpy(w, p, n);
  return 1;
}

int CZTCommPack::AddBufSlow(const BYTE* p, UINT n) {
  if (n && !p) {
    EnterMode(RunMode_Encode);
    return 0;
  }
  return PutRunSlow(p, n);
}

int CZTCommPack::PutCountedSlow(const BYTE* p, UINT n, int width, int netOrder) {
  int ok;
  if (width == 1)
    ok = AddByte(static_cast<BYTE>(n));
  else if (width == 2)
    ok = AddWord(static_cast<WORD>(n), netOrder);
  else
    ok = AddDWord(n, netOrder);
  return ok && PutRun(p, n);
}

int CZTCommPack::AddStrW(const CZTStringW& s) {
  const BYTE* p;
  UINT n;
  if (!EnterMode(RunMode_Encode) || !Of(s, p, n)) return 0;
  return PutRun(p, n);
}

int CZTCommPack::AddStrWEndChar(const CZTStringW& s, BYTE c) { return AddStrW(s) && AddByte(c); }

int CZTCommPack::AddStrWLenByte(const CZTStringW& s) {
  const BYTE* p;
  UINT n;
  if (!EnterMode(RunMode_Encode) || !Of(s, p, n) || n >= 255) return 0;
  return PutCounted(p, n, 1, 0);
}

int CZTCommPack::AddStrWLenWord(const CZTStringW& s, int netOrder) {
  const BYTE* p;
  UINT n;
  if (!EnterMode(RunMode_Encode) || !Of(s, p, n) || n > 0xFFFF) return 0;
  return PutCounted(p, n, 2, netOrder);
}

int CZTCommPack::AddStrWLenDWord(const CZTStringW& s, int netOrder) {
  const BYTE* p;
  UINT n;
  if (!EnterMode(RunMode_Encode) || !Of(s, p, n)) return 0;
  return PutCounted(p, n, 4, netOrder);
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
  const int width = WidthOf(type);
  if (!ok || width == 0) return ok;
  const Bytes v = BytesOf(value);
  return PutCounted(v.p, v.n, width, 1);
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
  if (&other != this) return PutRun(other.out_, other.out_len_);
  // Our own bytes: read them only after the growth may have moved them.
  const UINT n = out_len_;
  if (n == 0) return EnterMode(RunMode_Encode);
  BYTE* w = WriteSlot(n);
  if (!w) return 0;
  std::memcpy(w, out_, n);
  return 1;
}
