// Coding single fields: the value read from the source, written after its
// kind's rules.
#include <nimbic/base/zt_string.h>
#include <nimbic/codec/cmd_codec.h>
#include <nimbic/platform/com_ptr.h>

#include "codec/cmd_codec_field.h"

namespace nimbic::codec {
namespace {

// Frees the source's text on every way out of CodeValue; SysFreeString accepts null, so a failed
// read needs no special case.
struct BstrHolder {
  BSTR p = nullptr;
  ~BstrHolder() { SysFreeString(p); }
};

// v arrives widened to 32 bits and is cut to the wire width here: a Short of -2 comes as
// 0xFFFFFFFE and leaves as the word 0xFFFE. DWORD and INT share the default case, and CodeValue
// has already refused types that are not numbers.
bool WriteNumber(CZTCommPack& out, const FieldDesc& d, DWORD v) {
  switch (d.param) {
    case ZT_DATA_TYPE_BOOL:
      return d.boolAsByte ? out.AddByte(static_cast<BYTE>(v)) : out.AddDWord(v, d.netOrder);
    case ZT_DATA_TYPE_BYTE:
    case ZT_DATA_TYPE_CHAR:
      return out.AddByte(static_cast<BYTE>(v));
    case ZT_DATA_TYPE_WORD:
    case ZT_DATA_TYPE_SHORT:
      return out.AddWord(static_cast<WORD>(v), d.netOrder);
    default:
      return out.AddDWord(v, d.netOrder);
  }
}

// Exactly n bytes: p cut to n, or padded with zero bytes.
bool WriteFixed(CZTCommPack& out, const BYTE* p, UINT size, DWORD n) {
  static const BYTE kZeros[4096] = {};
  if (size >= n) return out.AddBuf(p, n);
  if (!out.AddBuf(p, size)) return false;
  // Padding goes out in blocks of at most 4096 bytes: 3 bytes in a field of 5000 need 4997 zeros,
  // written as 4096 and then 901.
  for (DWORD pad = n - size; pad > 0;) {
    const UINT step = pad < sizeof(kZeros) ? pad : static_cast<UINT>(sizeof(kZeros));
    if (!out.AddBuf(kZeros, step)) return false;
    pad -= step;
  }
  return true;
}

// The bytes of a string or buffer field (kinds 1 to 6).
bool WriteBytes(CZTCommPack& out, const FieldDesc& d, const BYTE* p, UINT n) {
  switch (d.kind) {
    case kKindStrEnd:
    case kKindBufEnd:
      return out.AddBuf(p, n) && out.AddByte(static_cast<BYTE>(d.param));
    case kKindStrHead:
    case kKindBufHead:
      // The head counts encoded bytes, not characters: two Chinese characters of two bytes each in
      // GBK give 4, and the same two at three bytes each in UTF-8 give 6.
      return WriteHead(out, d.param, n, d.netOrder) && out.AddBuf(p, n);
    case kKindStrFixed:
      if (d.param != 0 && d.param != kNoLength) return WriteFixed(out, p, n, d.param);
      return out.AddBuf(p, n);
    default:
      return out.AddBuf(p, n);
  }
}

// The text up to its first zero character in the wire encoding. Text of
// 7-bit characters is the same in GBK and UTF-8 and is narrowed on the
// stack; the rest goes through the string conversions.
bool WriteText(CZTCommPack& out, const FieldDesc& d, LPCWSTR text) {
  // No terminator is stored, so a text of exactly 256 characters still fits. A longer one, or one
  // with a character from 0x80 up, is converted again from its start and the bytes gathered here
  // are dropped.
  BYTE small[256];
  UINT i = 0;
  while (text[i] != 0 && text[i] < 0x80 && i < sizeof(small)) {
    small[i] = static_cast<BYTE>(text[i]);
    ++i;
  }
  if (text[i] == 0) return WriteBytes(out, d, small, i);
  const CZTStringA wire = d.utf8 ? CZTStringA(tagUTF8{}, text) : CZTStringA(tagGBK{}, text);
  return WriteBytes(out, d, reinterpret_cast<const BYTE*>(wire.GetString()), static_cast<UINT>(wire.GetLength()));
}

}  // namespace

bool WriteHead(CZTCommPack& out, DWORD headType, DWORD n, int netOrder) {
  switch (headType) {
    case CMDFIELDTYPE_BYTE:
      return out.AddByte(static_cast<BYTE>(n));
    case CMDFIELDTYPE_WORD:
      return out.AddWord(static_cast<WORD>(n), netOrder);
    case CMDFIELDTYPE_DWORD:
      return out.AddDWord(n, netOrder);
    default:
      return true;
  }
}

// The value is fetched completely before the first write, so kNoValue leaves out untouched. After
// kWriteFailed part of the field may already be there, such as a head without its body.
CodeStatus CodeValue(CZTCommPack& out, const FieldDesc& d, ValueSource& src) {
  bool written = false;
  if (d.kind == kKindNumber) {
    DWORD v = 0;
    if (!IsNumberType(d.param) || FAILED(src.Number(static_cast<ZT_DATA_TYPE>(d.param), &v)))
      return CodeStatus::kNoValue;
    written = WriteNumber(out, d, v);
  } else if (d.kind <= kKindStrFixed) {
    // This range test relies on the order of FieldKind: kinds 1 to 3 are text, 4 to 6 are buffers.
    BstrHolder text;
    if (FAILED(src.Text(&text.p))) return CodeStatus::kNoValue;
    // A null BSTR counts as the empty string, and its framing is still written: with a byte head
    // the field is a single zero byte.
    written = WriteText(out, d, text.p ? text.p : u"");
  } else if (d.kind <= kKindBufRaw) {
    ComPtr<IZTBuffer> buf;
    // Success with a null buffer also counts as no value, unlike an empty buffer, which is coded
    // with n 0 and needs no pointer.
    if (FAILED(src.Bytes(&buf)) || !buf) return CodeStatus::kNoValue;
    BYTE* p = nullptr;
    UINT n = 0;
    if (FAILED(buf->GetSize(&n))) return CodeStatus::kNoValue;
    if (n > 0 && (FAILED(buf->GetNativeBuf(&p)) || !p)) return CodeStatus::kNoValue;
    written = WriteBytes(out, d, p, n);
  } else {
    return CodeStatus::kNoValue;
  }
  return written ? CodeStatus::kOk : CodeStatus::kWriteFailed;
}

}  // namespace nimbic::codec

namespace codec = nimbic::codec;

// Both failure statuses end the whole public call through BrokenCodec. Outside a call code_source_
// is null, so the Code methods below do nothing.
void CCmdCodecBase::CodeField(LPCWSTR name, DWORD kind, DWORD param) {
  if (!code_source_ || !name) return BrokenCodec(u"no field to code");
  codec::BagFieldSource src(code_source_, name);
  if (codec::CodeValue(code_pack_, Declare(kind, param), src) != codec::CodeStatus::kOk)
    return BrokenCodec(u"field not coded");
}

void CCmdCodecBase::CodeNumber(LPCWSTR name, ZT_DATA_TYPE type) { CodeField(name, codec::kKindNumber, type); }
void CCmdCodecBase::CodeStringEndChar(LPCWSTR name, BYTE endChar) { CodeField(name, codec::kKindStrEnd, endChar); }
void CCmdCodecBase::CodeStringLenHead(LPCWSTR name, CMDFIELDTYPE head) { CodeField(name, codec::kKindStrHead, head); }
// length is in encoded bytes, since WriteFixed cuts or pads after the conversion.
void CCmdCodecBase::CodeString(LPCWSTR name, DWORD length) { CodeField(name, codec::kKindStrFixed, length); }
void CCmdCodecBase::CodeBufferEndChar(LPCWSTR name, BYTE endChar) { CodeField(name, codec::kKindBufEnd, endChar); }
void CCmdCodecBase::CodeBufferLenHead(LPCWSTR name, CMDFIELDTYPE head) { CodeField(name, codec::kKindBufHead, head); }
// The 0 is a filler: WriteBytes does not look at param for this kind.
void CCmdCodecBase::CodeBuffer(LPCWSTR name) { CodeField(name, codec::kKindBufRaw, 0); }
