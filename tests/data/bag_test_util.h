// Shared helpers of the bag tests: new bags, documents as byte vectors, and
// hand-built documents with their names and values scrambled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/com_ptr.h>

#include "data/data_factory.h"

namespace nimbic::data::testing {

using Bytes8 = std::vector<std::uint8_t>;

inline ComPtr<IZTData> MakeBag() { return ComPtr<IZTData>::Adopt(NewBag()); }
inline ComPtr<IZTArray> MakeArray() { return ComPtr<IZTArray>::Adopt(NewArray()); }

inline Bytes8 BufferBytes(IZTBuffer* buf) {
  BYTE* p = nullptr;
  UINT n = 0;
  buf->GetNativeBuf(&p);
  buf->GetSize(&n);
  return p ? Bytes8(p, p + n) : Bytes8();
}

inline ComPtr<IZTBuffer> MakeBuffer(const Bytes8& bytes) {
  auto buf = ComPtr<IZTBuffer>::Adopt(NewBuffer());
  if (!bytes.empty()) buf->CopyFrom(bytes.data(), static_cast<UINT>(bytes.size()));
  return buf;
}

// One field of every kind that a document carries as a value (codes 1-9
// and 13-16).
inline void SetEveryValueKind(IZTData* bag) {
  const GUID guid = {0xA0B0C0D0, 0x1122, 0x3344, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(bag->SetBool(u"b", 1), S_OK);
  ASSERT_EQ(bag->SetByte(u"y", 200), S_OK);
  ASSERT_EQ(bag->SetChar(u"c", -100), S_OK);
  ASSERT_EQ(bag->SetWord(u"w", 60000), S_OK);
  ASSERT_EQ(bag->SetShort(u"s", -30000), S_OK);
  ASSERT_EQ(bag->SetDWord(u"dw", 0xDEADBEEF), S_OK);
  ASSERT_EQ(bag->SetInt(u"n", -7), S_OK);
  ASSERT_EQ(bag->SetStr(u"str", u"\u4E2D\u6587 text"), S_OK);
  ASSERT_EQ(bag->SetBuf(u"buf", MakeBuffer({0, 1, 2, 255}).Get()), S_OK);
  ASSERT_EQ(bag->SetGuid(u"g", guid), S_OK);
  ASSERT_EQ(bag->SetInt64(u"l", -(1LL << 50)), S_OK);
  ASSERT_EQ(bag->SetDouble(u"d", 0.1), S_OK);
  ASSERT_EQ(bag->SetBufTyped(u"t", MakeBuffer({9}).Get(), 3), S_OK);
}

// The document, or an empty vector when GetDoc fails.
inline Bytes8 DocOf(IZTDataRead* bag) {
  ComPtr<IZTBuffer> doc;
  if (FAILED(bag->GetDoc(&doc)) || !doc) return {};
  return BufferBytes(doc.Get());
}

// SetDoc2 on a copy of bytes.
inline HRESULT Load(IZTData* bag, Bytes8 bytes) {
  return bag->SetDoc2(static_cast<UINT>(bytes.size()), bytes.empty() ? nullptr : bytes.data());
}

inline std::u16string TakeBstr(BSTR s) {
  std::u16string out(s ? s : u"", SysStringLen(s));
  SysFreeString(s);
  return out;
}

inline std::u16string FieldName(IZTDataRead* bag, UINT i) {
  BSTR s = nullptr;
  EXPECT_EQ(bag->GetFieldName(i, &s), S_OK);
  return TakeBstr(s);
}

inline std::vector<std::u16string> FieldNames(IZTDataRead* bag) {
  UINT n = 0;
  bag->GetFieldCount(&n);
  std::vector<std::u16string> names;
  for (UINT i = 0; i < n; ++i) names.push_back(FieldName(bag, i));
  return names;
}

inline Bytes8 Utf16(const std::u16string& s) {
  Bytes8 out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

inline Bytes8 U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

inline void ScrambleBytes(Bytes8& b, std::uint32_t x) {
  const std::uint8_t key = static_cast<std::uint8_t>((x & 0xFF) ^ ((x >> 8) & 0xFF));
  for (auto& c : b) c = static_cast<std::uint8_t>(~c ^ key);
}

// Bag documents built record by record, scrambled as the writer does.
class DocBuilder {
 public:
  // Name bytes given raw (may be odd or not UTF-16).
  DocBuilder& RawRecord(std::uint8_t type, Bytes8 name, Bytes8 value) {
    ++count_;
    body_.push_back(type);
    const auto l = static_cast<std::uint32_t>(name.size());
    body_.push_back(static_cast<std::uint8_t>(l));
    body_.push_back(static_cast<std::uint8_t>(l >> 8));
    ScrambleBytes(name, l);
    body_.insert(body_.end(), name.begin(), name.end());
    const auto v = static_cast<std::uint32_t>(value.size());
    Bytes8 len = U32(v);
    body_.insert(body_.end(), len.begin(), len.end());
    if (type == 8 || type == 9 || type == 16) ScrambleBytes(value, v);
    body_.insert(body_.end(), value.begin(), value.end());
    return *this;
  }
  DocBuilder& Record(std::uint8_t type, const std::u16string& name, Bytes8 value) {
    return RawRecord(type, Utf16(name), std::move(value));
  }
  // The document; count overrides the record count written in the header.
  Bytes8 Build(int count = -1) const {
    const auto n = static_cast<std::uint16_t>(count < 0 ? count_ : count);
    Bytes8 doc = {0x5A, 0x44, 0x01, 0x01, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
    doc.insert(doc.end(), body_.begin(), body_.end());
    return doc;
  }

 private:
  int count_ = 0;
  Bytes8 body_;
};

// An object that runs a callback once its last reference is gone, to reach
// back into a bag from inside the bag's own Release of a value.
class OnLastRelease final : public IUnknown {
 public:
  // The caller holds the one reference.
  static IUnknown* New(std::function<void()> f) { return new OnLastRelease(std::move(f)); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = riid == IID_IUnknown ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) {
      std::function<void()> f = std::move(f_);
      delete this;
      f();
    }
    return n;
  }

 private:
  explicit OnLastRelease(std::function<void()> f) : f_(std::move(f)) {}
  ~OnLastRelease() = default;
  ULONG refs_ = 1;
  std::function<void()> f_;
};

}  // namespace nimbic::data::testing
