// Decoding single fields: the bytes taken from the input after the field's
// kind, converted and handed to the sink.
#include <nimbic/base/zt_string.h>
#include <nimbic/codec/cmd_codec.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include <climits>
#include <cstring>
#include <iterator>

#include "codec/cmd_codec_field.h"

namespace nimbic::codec {
namespace {

bool ReadNumber(CZTCommPack& in, const FieldDesc& d, DWORD& v) {
  BYTE b = 0;
  WORD w = 0;
  switch (d.param) {
    case ZT_DATA_TYPE_BOOL:
      if (!d.boolAsByte) return in.GetDWord(v, d.netOrder);
      [[fallthrough]];
    case ZT_DATA_TYPE_BYTE:
    case ZT_DATA_TYPE_CHAR:
      if (!in.GetByte(b)) return false;
      v = b;
      return true;
    case ZT_DATA_TYPE_WORD:
    case ZT_DATA_TYPE_SHORT:
      if (!in.GetWord(w, d.netOrder)) return false;
      v = w;
      return true;
    case ZT_DATA_TYPE_DWORD:
    case ZT_DATA_TYPE_INT:
      return in.GetDWord(v, d.netOrder);
    default:
      return false;
  }
}

// How many bytes the string or buffer field takes from the read position,
// and whether an end byte follows them. A head is consumed here.
bool MeasureBytes(CZTCommPack& in, const FieldDesc& d, DWORD& n, bool& endByte) {
  endByte = false;
  const UINT left = in.GetBufferByteLeft();
  switch (d.kind) {
    case kKindStrEnd:
    case kKindBufEnd: {
      const int at = in.CheckBufEndChar(static_cast<BYTE>(d.param));
      if (at < 0 || left == 0) return false;
      // The search stops after INT_MAX bytes: the end byte is only where it
      // was seen. A missing end byte takes the rest.
      const BYTE* p = nullptr;
      endByte = at < INT_MAX && static_cast<UINT>(at) < left && in.GetBuf(p, at + 1, 0) && p[at] == d.param;
      n = endByte ? static_cast<DWORD>(at) : left;
      return true;
    }
    case kKindStrHead:
    case kKindBufHead:
      if (!ReadHead(in, d.param, d.netOrder, n)) return false;
      return n <= in.GetBufferByteLeft();
    default:
      n = d.param == kNoLength ? left : d.param;
      return n <= left;
  }
}

// The text of n wire bytes, cut at its first zero character. Text of 7-bit
// characters reads the same in GBK and UTF-8 and is widened on the stack;
// the rest goes through the string conversions.
HRESULT StoreText(ValueSink& sink, const char* p, int n, bool utf8) {
  char16_t small[256];
  int i = 0;
  while (i < n && i < static_cast<int>(std::size(small)) - 1 && static_cast<unsigned char>(p[i]) - 1u < 0x7Fu) {
    small[i] = static_cast<char16_t>(p[i]);
    ++i;
  }
  if (i == n || p[i] == 0) {
    small[i] = 0;
    return sink.Text(small);
  }
  // The setters keep the text up to its first zero character, so zero
  // padding is dropped.
  const CZTStringW text = utf8 ? CZTStringW(tagUTF8{}, p, n) : CZTStringW(tagGBK{}, p, n);
  return sink.Text(text.GetString());
}

}  // namespace

bool ReadHead(CZTCommPack& in, DWORD headType, int netOrder, DWORD& n) {
  BYTE b = 0;
  WORD w = 0;
  switch (headType) {
    case CMDFIELDTYPE_BYTE:
      if (!in.GetByte(b)) return false;
      n = b;
      return true;
    case CMDFIELDTYPE_WORD:
      if (!in.GetWord(w, netOrder)) return false;
      n = w;
      return true;
    case CMDFIELDTYPE_DWORD:
      return in.GetDWord(n, netOrder);
    default:
      return false;
  }
}

bool DecodeValue(CZTCommPack& in, const FieldDesc& d, ValueSink& sink, IZTBuffer*& scratch) {
  if (d.kind == kKindNumber) {
    DWORD v = 0;
    return IsNumberType(d.param) && ReadNumber(in, d, v) &&
           SUCCEEDED(sink.Number(static_cast<ZT_DATA_TYPE>(d.param), v));
  }
  if (d.kind > kKindBufRaw) return false;
  DWORD n = 0;
  bool endByte = false;
  if (!MeasureBytes(in, d, n, endByte) || n > INT_MAX) return false;
  const int count = static_cast<int>(n);
  const BYTE* p = nullptr;
  if (!in.GetBuf(p, count)) return false;
  HRESULT hr = E_FAIL;
  if (d.kind <= kKindStrFixed) {
    hr = StoreText(sink, reinterpret_cast<const char*>(p), count, d.utf8 != 0);
  } else {
    if (!scratch && !Util::Data::CreateZTBuffer(&scratch)) return false;
    BYTE* dst = nullptr;
    if (FAILED(scratch->Resize(n, &dst)) || (n > 0 && !dst)) return false;
    if (n > 0) std::memcpy(dst, p, n);
    hr = sink.Bytes(scratch);
  }
  if (FAILED(hr)) return false;
  return !endByte || in.JumpByte();
}

}  // namespace nimbic::codec

namespace codec = nimbic::codec;

void CCmdCodecBase::DecodeField(LPCWSTR name, DWORD kind, DWORD param) {
  if (!decode_target_ || !name) return BrokenCodec(u"no field to decode");
  codec::BagFieldSink sink(decode_target_, name);
  if (!codec::DecodeValue(decode_pack_, Declare(kind, param), sink, scratch_)) return BrokenCodec(u"field not decoded");
}

void CCmdCodecBase::DecodeNumber(LPCWSTR name, ZT_DATA_TYPE type) { DecodeField(name, codec::kKindNumber, type); }
void CCmdCodecBase::DecodeStringToChar(LPCWSTR name, BYTE endChar) { DecodeField(name, codec::kKindStrEnd, endChar); }
void CCmdCodecBase::DecodeStringLenHead(LPCWSTR name, CMDFIELDTYPE head) {
  DecodeField(name, codec::kKindStrHead, head);
}
void CCmdCodecBase::DecodeString(LPCWSTR name, DWORD length) { DecodeField(name, codec::kKindStrFixed, length); }
void CCmdCodecBase::DecodeBufferToChar(LPCWSTR name, BYTE endChar) { DecodeField(name, codec::kKindBufEnd, endChar); }
void CCmdCodecBase::DecodeBufferLenHead(LPCWSTR name, CMDFIELDTYPE head) {
  DecodeField(name, codec::kKindBufHead, head);
}
void CCmdCodecBase::DecodeBuffer(LPCWSTR name, DWORD length) { DecodeField(name, codec::kKindBufRaw, length); }
