// Decodes the input with a command codec whose description covers every
// field kind, both byte orders and bool widths, GBK and UTF-8 text, value and
// record arrays with and without count heads. The first byte picks one of
// four variants. A bag that decodes is coded again with the same steps; for
// the variants without text or bools the bytes must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <nimbic/codec/cmd_codec.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

namespace {

enum Op {
  kNum,       // param: type
  kStrEnd,    // param: end byte
  kStrHead,   // param: head width
  kStrFixed,  // param: length
  kBufEnd,    // param: end byte
  kBufHead,   // param: head width
  kBufRaw,    // param: length when decoding
  kConfig,    // param: network order, extra: bool as byte
  kUnicode,   // param: on
  kOpenToEnd, // name: array, extra: records
  kOpenHead,  // name: array, param: count width, extra: records
  kEnd,
};

// elem: an element declaration of the open array (name null: a value).
struct Step {
  Op op;
  LPCWSTR name;
  DWORD param;
  DWORD extra;
  bool elem;
};

constexpr DWORD kRest = 0xFFFFFFFF;

// Numbers of the six non-bool types in both orders; counted and uncounted
// value arrays.
const Step kNumbers[] = {
    {kNum, u"c", ZT_DATA_TYPE_BYTE, 0, false},
    {kNum, u"ch", ZT_DATA_TYPE_CHAR, 0, false},
    {kNum, u"w", ZT_DATA_TYPE_WORD, 0, false},
    {kNum, u"sh", ZT_DATA_TYPE_SHORT, 0, false},
    {kNum, u"dw", ZT_DATA_TYPE_DWORD, 0, false},
    {kNum, u"n", ZT_DATA_TYPE_INT, 0, false},
    {kConfig, nullptr, 0, 1, false},
    {kNum, u"w2", ZT_DATA_TYPE_WORD, 0, false},
    {kNum, u"sh2", ZT_DATA_TYPE_SHORT, 0, false},
    {kNum, u"dw2", ZT_DATA_TYPE_DWORD, 0, false},
    {kNum, u"n2", ZT_DATA_TYPE_INT, 0, false},
    {kOpenHead, u"shorts", CMDFIELDTYPE_DWORD, 0, false},
    {kNum, nullptr, ZT_DATA_TYPE_SHORT, 0, true},
    {kEnd, nullptr, 0, 0, false},
    {kOpenToEnd, u"words", 0, 0, false},
    {kNum, nullptr, ZT_DATA_TYPE_WORD, 0, true},
    {kEnd, nullptr, 0, 0, false},
};

// Bools of both widths and text of every kind in GBK and UTF-8.
const Step kTexts[] = {
    {kNum, u"b", ZT_DATA_TYPE_BOOL, 0, false},
    {kConfig, nullptr, 0, 0, false},
    {kNum, u"b4", ZT_DATA_TYPE_BOOL, 0, false},
    {kConfig, nullptr, 1, 1, false},
    {kStrEnd, u"s1", 0, 0, false},
    {kStrHead, u"s2", CMDFIELDTYPE_BYTE, 0, false},
    {kStrHead, u"s3", CMDFIELDTYPE_WORD, 0, false},
    {kStrHead, u"s4", CMDFIELDTYPE_DWORD, 0, false},
    {kStrFixed, u"s5", 4, 0, false},
    {kUnicode, nullptr, 1, 0, false},
    {kStrEnd, u"u1", '|', 0, false},
    {kStrHead, u"u2", CMDFIELDTYPE_BYTE, 0, false},
    {kStrFixed, u"u3", 3, 0, false},
    {kOpenHead, u"texts", CMDFIELDTYPE_BYTE, 0, false},
    {kStrHead, nullptr, CMDFIELDTYPE_BYTE, 0, true},
    {kEnd, nullptr, 0, 0, false},
    {kOpenHead, u"fixed", CMDFIELDTYPE_BYTE, 0, false},
    {kStrFixed, nullptr, 2, 0, true},
    {kEnd, nullptr, 0, 0, false},
    {kOpenHead, u"names", CMDFIELDTYPE_BYTE, 1, false},
    {kStrEnd, u"strName", 0, 0, true},
    {kEnd, nullptr, 0, 0, false},
    {kUnicode, nullptr, 0, 0, false},
    {kStrFixed, u"rest", kRest, 0, false},
};

// Buffers of every kind; counted and uncounted record arrays.
const Step kBuffers[] = {
    {kBufEnd, u"be", 0xFF, 0, false},
    {kBufHead, u"b1", CMDFIELDTYPE_BYTE, 0, false},
    {kConfig, nullptr, 0, 1, false},
    {kBufHead, u"b2", CMDFIELDTYPE_WORD, 0, false},
    {kBufHead, u"b4", CMDFIELDTYPE_DWORD, 0, false},
    {kConfig, nullptr, 1, 1, false},
    {kBufRaw, u"br", 3, 0, false},
    {kOpenHead, u"bufs", CMDFIELDTYPE_BYTE, 0, false},
    {kBufHead, nullptr, CMDFIELDTYPE_WORD, 0, true},
    {kEnd, nullptr, 0, 0, false},
    {kOpenHead, u"recs", CMDFIELDTYPE_WORD, 1, false},
    {kNum, u"nId", ZT_DATA_TYPE_INT, 0, true},
    {kBufHead, u"bufKey", CMDFIELDTYPE_BYTE, 0, true},
    {kBufRaw, u"bufRaw", 2, 0, true},
    {kEnd, nullptr, 0, 0, false},
    {kOpenToEnd, u"tail", 0, 1, false},
    {kNum, u"wId", ZT_DATA_TYPE_WORD, 0, true},
    {kBufRaw, u"bufRaw", 1, 0, true},
    {kEnd, nullptr, 0, 0, false},
};

// Elements that take no input under a count, then the rest as a buffer. The
// count is one byte: every repeat costs an element, and the bound on counts
// past 65535 fails at once (the unit tests hold it).
const Step kEmpties[] = {
    {kOpenHead, u"empties", CMDFIELDTYPE_BYTE, 0, false},
    {kStrFixed, nullptr, 0, 0, true},
    {kEnd, nullptr, 0, 0, false},
    {kOpenHead, u"zbufs", CMDFIELDTYPE_BYTE, 1, false},
    {kBufRaw, u"bufZero", 0, 0, true},
    {kNum, u"c", ZT_DATA_TYPE_BYTE, 0, true},
    {kEnd, nullptr, 0, 0, false},
    {kBufRaw, u"bufRest", kRest, 0, false},
};

struct Variant {
  const Step* steps;
  size_t count;
  bool bijective;
};

const Variant kVariants[] = {
    {kNumbers, std::size(kNumbers), true},
    {kTexts, std::size(kTexts), false},
    {kBuffers, std::size(kBuffers), true},
    {kEmpties, std::size(kEmpties), true},
};

class FuzzCodec final : public CCmdCodecBase {
 public:
  bool bijective = false;

 protected:
  void SetCodeStruct() override {
    CodeNumber(u"cSel", ZT_DATA_TYPE_BYTE);
    const Variant& v = kVariants[GetCodeNumberUnsigned(u"cSel") % std::size(kVariants)];
    for (size_t i = 0; i < v.count; ++i) Code(v.steps[i]);
  }

  void SetDecodeStruct(IZTData*) override {
    DecodeNumber(u"cSel", ZT_DATA_TYPE_BYTE);
    const Variant& v = kVariants[GetDecodeNumberUnsigned(u"cSel") % std::size(kVariants)];
    bijective = v.bijective;
    for (size_t i = 0; i < v.count; ++i) Decode(v.steps[i]);
  }

 private:
  void Code(const Step& s) {
    const auto head = static_cast<CMDFIELDTYPE>(s.param);
    const auto type = static_cast<ZT_DATA_TYPE>(s.param);
    const auto end = static_cast<BYTE>(s.param);
    if (s.elem && !s.name) {
      switch (s.op) {
        case kNum: return CodeArrayNumber(type);
        case kStrEnd: return CodeArrayStringEndChar(end);
        case kStrHead: return CodeArrayStringLenHead(head);
        case kStrFixed: return CodeArrayString(s.param);
        case kBufHead: return CodeArrayBufferLenHead(head);
        default: return CodeArrayBuffer();
      }
    }
    if (s.elem) {
      switch (s.op) {
        case kNum: return CodeArrayZTDataNumber(s.name, type);
        case kStrEnd: return CodeArrayZTDataStringEndChar(s.name, end);
        case kStrHead: return CodeArrayZTDataStringLenHead(s.name, head);
        case kStrFixed: return CodeArrayZTDataString(s.name, s.param);
        case kBufHead: return CodeArrayZTDataBufferLenHead(s.name, head);
        default: return CodeArrayZTDataBuffer(s.name);
      }
    }
    switch (s.op) {
      case kNum: return CodeNumber(s.name, type);
      case kStrEnd: return CodeStringEndChar(s.name, end);
      case kStrHead: return CodeStringLenHead(s.name, head);
      case kStrFixed: return CodeString(s.name, s.param);
      case kBufEnd: return CodeBufferEndChar(s.name, end);
      case kBufHead: return CodeBufferLenHead(s.name, head);
      case kBufRaw: return CodeBuffer(s.name);
      case kConfig: return ChangeConfig(static_cast<int>(s.param), static_cast<int>(s.extra));
      case kUnicode: return EnableUnicodeString(static_cast<int>(s.param));
      case kOpenToEnd: return CodeArrayToEnd(s.name, static_cast<int>(s.extra));
      case kOpenHead: return CodeArrayLenHead(s.name, head, static_cast<int>(s.extra));
      case kEnd: return CodeEndArray();
    }
  }

  void Decode(const Step& s) {
    const auto head = static_cast<CMDFIELDTYPE>(s.param);
    const auto type = static_cast<ZT_DATA_TYPE>(s.param);
    const auto end = static_cast<BYTE>(s.param);
    if (s.elem && !s.name) {
      switch (s.op) {
        case kNum: return DecodeArrayNumber(type);
        case kStrEnd: return DecodeArrayStringToChar(end);
        case kStrHead: return DecodeArrayStringLenHead(head);
        case kStrFixed: return DecodeArrayString(s.param);
        case kBufHead: return DecodeArrayBufferLenHead(head);
        default: return DecodeArrayBuffer(s.param);
      }
    }
    if (s.elem) {
      switch (s.op) {
        case kNum: return DecodeArrayZTDataNumber(s.name, type);
        case kStrEnd: return DecodeArrayZTDataStringToChar(s.name, end);
        case kStrHead: return DecodeArrayZTDataStringLenHead(s.name, head);
        case kStrFixed: return DecodeArrayZTDataString(s.name, s.param);
        case kBufHead: return DecodeArrayZTDataBufferLenHead(s.name, head);
        default: return DecodeArrayZTDataBuffer(s.name, s.param);
      }
    }
    switch (s.op) {
      case kNum: return DecodeNumber(s.name, type);
      case kStrEnd: return DecodeStringToChar(s.name, end);
      case kStrHead: return DecodeStringLenHead(s.name, head);
      case kStrFixed: return DecodeString(s.name, s.param);
      case kBufEnd: return DecodeBufferToChar(s.name, end);
      case kBufHead: return DecodeBufferLenHead(s.name, head);
      case kBufRaw: return DecodeBuffer(s.name, s.param);
      case kConfig: return ChangeConfig(static_cast<int>(s.param), static_cast<int>(s.extra));
      case kUnicode: return EnableUnicodeString(static_cast<int>(s.param));
      case kOpenToEnd: return DecodeArrayToEnd(s.name, static_cast<int>(s.extra));
      case kOpenHead: return DecodeArrayLenHead(s.name, head, static_cast<int>(s.extra));
      case kEnd: return DecodeEndArray();
    }
  }
};

std::vector<BYTE> BytesOf(IZTBuffer* buf) {
  UINT n = 0;
  BYTE* p = nullptr;
  buf->GetSize(&n);
  if (n == 0) return {};
  buf->GetNativeBuf(&p);
  return std::vector<BYTE>(p, p + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  auto* raw = new FuzzCodec();
  ComPtr<FuzzCodec> codec(raw);
  ComPtr<IZTBuffer> in;
  if (!Util::Data::CreateZTBuffer(&in)) std::abort();
  if (size > 0) in->CopyFrom(data, static_cast<UINT>(size));

  IZTData* out = nullptr;
  if (codec->DecodeBuffer(in.Get(), &out, nullptr) != S_OK) {
    if (out) std::abort();
    return 0;
  }
  ComPtr<IZTData> bag = ComPtr<IZTData>::Adopt(out);
  IZTBuffer* coded = nullptr;
  const HRESULT hr = codec->CodeZTData(bag.Get(), &coded);
  if (codec->bijective) {
    // Every variant reads to the end of its input, so the whole input was
    // consumed.
    if (hr != S_OK || !coded) std::abort();
    if (BytesOf(coded) != std::vector<BYTE>(data, data + size)) std::abort();
  }
  if (coded) coded->Release();
  return 0;
}
