// CRawBodyCmdCodec: the whole body is the buffer field "bufBody".
#include <nimbic/codec/cmd_codec.h>

#include <new>

namespace {
constexpr LPCWSTR kBodyField = u"bufBody";
}  // namespace

HRESULT CRawBodyCmdCodec::Create(IZTCmdCodec** ppCodec) {
  if (!ppCodec) return E_INVALIDARG;
  *ppCodec = nullptr;
  // The nothrow form turns lack of memory into a return code, with *ppCodec already null.
  auto* codec = new (std::nothrow) CRawBodyCmdCodec();
  if (!codec) return E_OUTOFMEMORY;
  codec->AddRef();
  *ppCodec = codec;
  return S_OK;
}

void CRawBodyCmdCodec::SetCodeStruct() { CodeBuffer(kBodyField); }

// 0xFFFFFFFF equals kNoLength, so the field takes all remaining input, even none.
void CRawBodyCmdCodec::SetDecodeStruct(IZTData*) { DecodeBuffer(kBodyField, 0xFFFFFFFF); }
