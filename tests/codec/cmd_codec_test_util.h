// Test codec whose two descriptions are lambdas, and small helpers to build
// bags and buffers and to run the public calls on byte vectors.
#pragma once

#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/base/zt_string.h>
#include <nimbic/codec/cmd_codec.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

namespace nimbic::codec::testing {

using Bytes = std::vector<BYTE>;

// Forwards the two protected hooks of the base to lambdas, so a test can spell out a layout
// inline. The using-declarations make the base's building blocks public here, because a lambda is
// not a member and needs public access to call them on the codec it is given.
class ScriptCodec : public CCmdCodecBase {
 public:
  using Script = std::function<void(ScriptCodec&)>;

  // Either script may be left out: the hook for an empty one does nothing, so a test of one
  // direction passes just that script.
  static ComPtr<ScriptCodec> Make(Script code = {}, Script decode = {}) {
    auto* c = new ScriptCodec();
    c->code = std::move(code);
    c->decode = std::move(decode);
    return ComPtr<ScriptCodec>(c);
  }

  Script code;
  Script decode;
  // The context given to the latest decode, null before the first. It is a raw pointer that holds
  // no reference, so read it only while the caller keeps the object alive.
  IZTData* context = nullptr;
  // When set, the destructor writes true through it, which lets a test see the moment the last
  // reference goes. The flag must outlive the codec.
  bool* destroyed = nullptr;

  ~ScriptCodec() override {
    if (destroyed) *destroyed = true;
  }

  using CCmdCodecBase::BrokenCodec;
  using CCmdCodecBase::ChangeConfig;
  using CCmdCodecBase::EnableUnicodeString;

  using CCmdCodecBase::CodeBuffer;
  using CCmdCodecBase::CodeBufferEndChar;
  using CCmdCodecBase::CodeBufferLenHead;
  using CCmdCodecBase::CodeNumber;
  using CCmdCodecBase::CodeString;
  using CCmdCodecBase::CodeStringEndChar;
  using CCmdCodecBase::CodeStringLenHead;

  using CCmdCodecBase::DecodeBuffer;
  using CCmdCodecBase::DecodeBufferLenHead;
  using CCmdCodecBase::DecodeBufferToChar;
  using CCmdCodecBase::DecodeNumber;
  using CCmdCodecBase::DecodeString;
  using CCmdCodecBase::DecodeStringLenHead;
  using CCmdCodecBase::DecodeStringToChar;

  using CCmdCodecBase::CodeArrayBuffer;
  using CCmdCodecBase::CodeArrayBufferLenHead;
  using CCmdCodecBase::CodeArrayLenHead;
  using CCmdCodecBase::CodeArrayNumber;
  using CCmdCodecBase::CodeArrayString;
  using CCmdCodecBase::CodeArrayStringEndChar;
  using CCmdCodecBase::CodeArrayStringLenHead;
  using CCmdCodecBase::CodeArrayToEnd;
  using CCmdCodecBase::CodeArrayZTDataBuffer;
  using CCmdCodecBase::CodeArrayZTDataBufferLenHead;
  using CCmdCodecBase::CodeArrayZTDataNumber;
  using CCmdCodecBase::CodeArrayZTDataString;
  using CCmdCodecBase::CodeArrayZTDataStringEndChar;
  using CCmdCodecBase::CodeArrayZTDataStringLenHead;
  using CCmdCodecBase::CodeEndArray;

  using CCmdCodecBase::DecodeArrayBuffer;
  using CCmdCodecBase::DecodeArrayBufferLenHead;
  using CCmdCodecBase::DecodeArrayLenHead;
  using CCmdCodecBase::DecodeArrayNumber;
  using CCmdCodecBase::DecodeArrayString;
  using CCmdCodecBase::DecodeArrayStringLenHead;
  using CCmdCodecBase::DecodeArrayStringToChar;
  using CCmdCodecBase::DecodeArrayToEnd;
  using CCmdCodecBase::DecodeArrayZTDataBuffer;
  using CCmdCodecBase::DecodeArrayZTDataBufferLenHead;
  using CCmdCodecBase::DecodeArrayZTDataNumber;
  using CCmdCodecBase::DecodeArrayZTDataString;
  using CCmdCodecBase::DecodeArrayZTDataStringLenHead;
  using CCmdCodecBase::DecodeArrayZTDataStringToChar;
  using CCmdCodecBase::DecodeEndArray;

  using CCmdCodecBase::DecodeSkipAll;
  using CCmdCodecBase::GetCodeNumberSigned;
  using CCmdCodecBase::GetCodeNumberUnsigned;
  using CCmdCodecBase::GetDecodeNumberSigned;
  using CCmdCodecBase::GetDecodeNumberUnsigned;
  using CCmdCodecBase::IsDecodeReachEnd;

 protected:
  void SetCodeStruct() override {
    // Calling an empty std::function throws std::bad_function_call, hence the check.
    if (code) code(*this);
  }
  void SetDecodeStruct(IZTData* ctx) override {
    // Stored before the script runs, so the script can already read it from the codec it receives.
    context = ctx;
    if (decode) decode(*this);
  }
};

// The helpers that return a value use EXPECT, since a fatal ASSERT needs a function returning
// void. After a failed creation the test therefore goes on with whatever the pointer holds.
inline ComPtr<IZTData> NewBag() {
  ComPtr<IZTData> bag;
  EXPECT_TRUE(Util::Data::CreateZTData(&bag));
  return bag;
}

inline ComPtr<IZTArray> NewArray() {
  ComPtr<IZTArray> a;
  EXPECT_TRUE(Util::Data::CreateZTArray(&a));
  return a;
}

inline ComPtr<IZTBuffer> NewBuffer(const Bytes& bytes) {
  ComPtr<IZTBuffer> buf;
  EXPECT_TRUE(Util::Data::CreateZTBuffer(&buf));
  // An empty vector may have a null data pointer, so no copy is made and the buffer stays as it
  // was created.
  if (!bytes.empty()) {
    EXPECT_EQ(buf->CopyFrom(bytes.data(), static_cast<UINT>(bytes.size())), S_OK);
  }
  return buf;
}

// Copies the contents, so the result stays valid after the buffer is released. Size zero returns
// early and the native pointer is not requested.
inline Bytes BytesOf(IZTBuffer* buf) {
  UINT n = 0;
  BYTE* p = nullptr;
  EXPECT_EQ(buf->GetSize(&n), S_OK);
  if (n == 0) return {};
  EXPECT_EQ(buf->GetNativeBuf(&p), S_OK);
  return Bytes(p, p + n);
}

// A bag buffer field's bytes; fails the test when the field is missing.
inline Bytes BufField(IZTDataRead* bag, LPCWSTR name) {
  ComPtr<IZTBuffer> buf;
  EXPECT_EQ(bag->GetBuf(name, &buf), S_OK) << "no buffer field";
  // A missing field has already been recorded as a failure; the empty result avoids a call through
  // a null pointer.
  return buf ? BytesOf(buf.Get()) : Bytes{};
}

inline CZTStringW StrField(IZTDataRead* bag, LPCWSTR name) {
  CZTStringW s;
  EXPECT_TRUE(Util::Data::GetZTDataStr(bag, name, s)) << "no text field";
  return s;
}

// Stores v narrowed to the field's own type: 0x1FF as a BYTE becomes 0xFF, and 0xFFFF as a SHORT
// becomes -1. A type without a case leaves hr at E_FAIL and so fails the test.
inline void SetNumber(IZTData* bag, LPCWSTR name, ZT_DATA_TYPE type, DWORD v) {
  HRESULT hr = E_FAIL;
  switch (type) {
    case ZT_DATA_TYPE_BOOL: hr = bag->SetBool(name, static_cast<BOOL>(v)); break;
    case ZT_DATA_TYPE_BYTE: hr = bag->SetByte(name, static_cast<BYTE>(v)); break;
    case ZT_DATA_TYPE_CHAR: hr = bag->SetChar(name, static_cast<CHAR>(v)); break;
    case ZT_DATA_TYPE_WORD: hr = bag->SetWord(name, static_cast<WORD>(v)); break;
    case ZT_DATA_TYPE_SHORT: hr = bag->SetShort(name, static_cast<SHORT>(v)); break;
    case ZT_DATA_TYPE_DWORD: hr = bag->SetDWord(name, v); break;
    case ZT_DATA_TYPE_INT: hr = bag->SetInt(name, static_cast<INT>(v)); break;
    default: break;
  }
  // A fatal failure here returns from this helper only; the calling test carries on.
  ASSERT_EQ(hr, S_OK);
}

// nullOut tells a null out pointer from an empty buffer, as both give empty bytes.
struct CodeResult {
  HRESULT hr;
  Bytes bytes;
  bool nullOut;
};

inline CodeResult Code(CCmdCodecBase* codec, IZTData* bag) {
  // Starts as a bogus non-null value, so nullOut is true only if the codec itself wrote null. The
  // codec has to write the pointer on success and on failure, because any non-null value is used
  // as a buffer below.
  IZTBuffer* out = reinterpret_cast<IZTBuffer*>(1);
  // Braced initialisers run left to right, so the null check sees the pointer as the call left it.
  CodeResult r{codec->CodeZTData(bag, &out), {}, out == nullptr};
  if (out) {
    r.bytes = BytesOf(out);
    // Drops the reference received from the codec, once the bytes have been copied.
    out->Release();
  }
  return r;
}

struct DecodeResult {
  HRESULT hr;
  ComPtr<IZTData> bag;
};

inline DecodeResult Decode(CCmdCodecBase* codec, const Bytes& in, IZTData* context = nullptr) {
  ComPtr<IZTBuffer> buf = NewBuffer(in);
  // Non-null at the start, so the check for null after a failure proves that the decoder cleared
  // it.
  IZTData* out = reinterpret_cast<IZTData*>(1);
  DecodeResult r{codec->DecodeBuffer(buf.Get(), &out, context), {}};
  // Only S_OK counts as success; another success code such as S_FALSE would take the branch that
  // expects a null pointer.
  if (r.hr == S_OK) {
    // The result takes over the reference returned by the call, so there is no Release here.
    r.bag = ComPtr<IZTData>::Adopt(out);
  } else {
    EXPECT_EQ(out, nullptr) << "a failed decode leaves its out pointer null";
  }
  return r;
}

// Codes bag with a description given as a lambda.
inline CodeResult CodeWith(IZTData* bag, ScriptCodec::Script script) {
  ComPtr<ScriptCodec> c = ScriptCodec::Make(std::move(script));
  return Code(c.Get(), bag);
}

// Fills only the decode slot and passes no context, so the script sees a null one.
inline DecodeResult DecodeWith(const Bytes& in, ScriptCodec::Script script) {
  ComPtr<ScriptCodec> c = ScriptCodec::Make({}, std::move(script));
  return Decode(c.Get(), in);
}

// Gives 0 when GetSize fails without writing n, besides recording the failure.
inline UINT SizeOf(IZTArrayRead* a) {
  UINT n = 0;
  EXPECT_EQ(a->GetSize(&n), S_OK);
  return n;
}

}  // namespace nimbic::codec::testing
