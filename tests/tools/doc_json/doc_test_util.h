// Hand-built documents and the calls shared by the tests of the JSON form
// of documents: the bytes are scrambled here, independently of the code
// under test, and the library's own reader and writer give the verdicts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include "tools/doc_json/doc_json.h"

namespace nimbic::tools::doc_test {

using Bytes = std::vector<BYTE>;

// --- Hand-built documents (scrambled here, independently of the code) ----

inline void Put16(Bytes& b, unsigned v) { b.insert(b.end(), {BYTE(v), BYTE(v >> 8)}); }
// Least significant byte first whatever the host's order: 0x00000102 is stored as 02 01 00 00.
inline void Put32(Bytes& b, std::uint32_t v) { b.insert(b.end(), {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}); }

// Complements each byte and XORs it with a key folded from the length of the run passed in one
// call. The UTF-16 bytes of "a", 61 00, get key 2 and become 9C FD; a second call on the result
// gives 61 00 back.
inline Bytes Scrambled(Bytes b) {
  const std::size_t x = b.size();
  const BYTE key = BYTE((x & 0xFF) ^ ((x >> 8) & 0xFF));
  for (BYTE& c : b) c = BYTE(~c ^ key);
  return b;
}

// Copies the units as they stand, with no terminator and no pairing of surrogates, so a lone
// 0xD800 becomes 00 D8.
inline Bytes Utf16(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) Put16(b, c);
  return b;
}

// Gives the n low bytes, lowest first; n may be at most 8, because a shift by 64 bits is
// undefined.
inline Bytes Le(std::uint64_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(BYTE(v >> (8 * i)));
  return b;
}

// Name and value are scrambled apart, each with the key of its own length. The lengths count
// bytes, not characters, and the record takes 7 bytes besides its name and value.
inline Bytes BagRecord(BYTE type, const std::u16string& name, const Bytes& value) {
  Bytes r{type};
  const Bytes n = Scrambled(Utf16(name));
  Put16(r, unsigned(n.size()));
  r.insert(r.end(), n.begin(), n.end());
  Put32(r, std::uint32_t(value.size()));
  // In a bag str, buf and buftyped values are scrambled; numbers and nested documents go in as
  // given.
  const Bytes v = (type == 8 || type == 9 || type == 16) ? Scrambled(value) : value;
  r.insert(r.end(), v.begin(), v.end());
  return r;
}

// The count is passed apart from the records so that a test can build a document whose header
// disagrees with its content. The first record starts at offset 6.
inline Bytes BagDoc(unsigned count, const std::vector<Bytes>& records) {
  Bytes d{0x5A, 0x44, 1, 1};
  Put16(d, count);
  for (const Bytes& r : records) d.insert(d.end(), r.begin(), r.end());
  return d;
}
inline Bytes BagDoc(const std::vector<Bytes>& records) { return BagDoc(unsigned(records.size()), records); }

// Unlike a bag record this has no name and leaves the value in clear, whatever its type.
inline Bytes ArrayRecord(BYTE type, const Bytes& value) {
  Bytes r{type};
  Put32(r, std::uint32_t(value.size()));
  r.insert(r.end(), value.begin(), value.end());
  return r;
}

// The count takes four bytes here, two more than in a bag, so the first record starts at offset 8.
inline Bytes ArrayDoc(std::uint32_t count, const std::vector<Bytes>& records) {
  Bytes d{0x5A, 0x41, 1, 1};
  Put32(d, count);
  for (const Bytes& r : records) d.insert(d.end(), r.begin(), r.end());
  return d;
}
inline Bytes ArrayDoc(const std::vector<Bytes>& records) { return ArrayDoc(std::uint32_t(records.size()), records); }

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- The code under test and the library ----------------------------------

inline Bytes Encode(const std::string& text) {
  Bytes doc;
  std::string error;
  // EXPECT, since ASSERT needs a function that returns void; after a failure the caller goes on
  // with whatever doc holds.
  EXPECT_TRUE(JsonToDoc(text, &doc, &error)) << error << "\n" << text;
  return doc;
}

inline std::string Decode(const Bytes& doc, DocOptions options = {}) {
  std::string text;
  const DocProblem p = DocToJson(doc.data(), doc.size(), &text, options);
  EXPECT_TRUE(p.ok()) << p.Message();
  return text;
}

inline std::string EncodeError(const std::string& text) {
  Bytes doc;
  std::string error;
  EXPECT_FALSE(JsonToDoc(text, &doc, &error)) << text;
  // A refused text must leave no partial document behind.
  EXPECT_TRUE(doc.empty());
  return error;
}

inline Bytes BufferBytes(IZTBuffer* buf) {
  BYTE* p = nullptr;
  UINT n = 0;
  buf->GetNativeBuf(&p);
  buf->GetSize(&n);
  return p ? Bytes(p, p + n) : Bytes();
}

// The library's reader on a copy, then (on success) its writer.
inline HRESULT LibraryReadWrite(const Bytes& doc, Bytes* rewritten = nullptr) {
  // The reader takes a pointer to writable bytes, so it gets a copy and the caller can still
  // compare against doc.
  Bytes copy = doc;
  BYTE* p = copy.empty() ? nullptr : copy.data();
  ComPtr<IZTBuffer> out;
  HRESULT hr;
  // Whatever does not start with "ZA" goes to the bag reader, so short input and a wrong magic are
  // judged there.
  if (doc.size() >= 2 && doc[0] == 'Z' && doc[1] == 'A') {
    ComPtr<IZTArray> array;
    Util::Data::CreateZTArray(&array);
    hr = array->SetDoc2(UINT(copy.size()), p);
    if (SUCCEEDED(hr)) array->GetDoc(&out);
  } else {
    ComPtr<IZTData> bag;
    Util::Data::CreateZTData(&bag);
    hr = bag->SetDoc2(UINT(copy.size()), p);
    if (SUCCEEDED(hr)) bag->GetDoc(&out);
  }
  // On failure *rewritten keeps what the caller had in it.
  if (rewritten && out) *rewritten = BufferBytes(out.Get());
  return hr;
}

inline Bytes DocOf(IZTDataRead* bag) {
  ComPtr<IZTBuffer> doc;
  EXPECT_EQ(bag->GetDoc(&doc), S_OK);
  return doc ? BufferBytes(doc.Get()) : Bytes();
}

inline ComPtr<IZTBuffer> Buffer(const Bytes& bytes) {
  ComPtr<IZTBuffer> buf;
  Util::Data::CreateZTBuffer(&buf);
  if (!bytes.empty()) buf->CopyFrom(bytes.data(), UINT(bytes.size()));
  return buf;
}

inline std::string Field(const std::string& type, const std::string& value, const std::string& name = "f") {
  return R"({"name":")" + name + R"(","type":")" + type + R"(","value":)" + value + "}";
}
inline std::string Bag(const std::string& fields) { return R"({"kind":"bag","fields":[)" + fields + "]}"; }
inline std::string Array(const std::string& type, const std::string& items) {
  return R"({"kind":"array","type":")" + type + R"(","items":[)" + items + "]}";
}

// Widening char by char is right because the text is pure ASCII: 12 gives u"n12".
inline std::u16string Utf16ToText(int i) {
  const std::string s = "n" + std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

}  // namespace nimbic::tools::doc_test
