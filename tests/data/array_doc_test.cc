// The array document: exact bytes, every check of the reader, mixed
// records, round trips of every kind, trees that contain themselves and the
// nesting bound.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/platform/com_ptr.h>

#include "data/data_factory.h"
#include "data/doc_writer.h"
#include "data/zt_data_array.h"

namespace nimbic::data {
namespace {

using Bytes8 = std::vector<BYTE>;

// Checks the bytes that an array writes as its document and how it reads them back. Small builders
// assemble documents by hand: an 8-byte header with a little-endian count, then for each record a
// type byte, a 4-byte length and the value. The tests compare these with what arrays write, or
// damage them and feed them to the reader. A failed read is not undone, so elements read before
// the fault stay in the array. Nested arrays are documents inside records, which makes reading and
// writing recursive and subject to a common depth bound.
ComPtr<IZTArray> MakeArray() { return ComPtr<IZTArray>::Adopt(NewArray()); }

Bytes8 DocOf(IZTArrayRead* a) {
  ComPtr<IZTBuffer> doc;
  EXPECT_EQ(a->GetDoc(&doc), S_OK);
  // After a failed GetDoc the result is empty, so the caller's comparison fails instead of using a
  // null buffer.
  if (!doc) return {};
  BYTE* p = nullptr;
  UINT n = 0;
  doc->GetNativeBuf(&p);
  doc->GetSize(&n);
  // Copies the bytes out, because the buffer is released when this function returns.
  return p ? Bytes8(p, p + n) : Bytes8();
}

// Reads a copy of doc into a new array.
HRESULT Read(Bytes8 doc, ComPtr<IZTArray>& out) {
  ComPtr<IZTArray> made = MakeArray();
  out = made;  // copy: ComPtr's move assignment takes the address through its out-parameter operator
  // The array stays in out even when the read fails, which lets tests look at what a partial read
  // left. SetDoc2 wants a non-const pointer, and the by-value parameter supplies one without
  // touching the caller's bytes.
  return out->SetDoc2(static_cast<UINT>(doc.size()), doc.empty() ? nullptr : doc.data());
}
HRESULT Read(Bytes8 doc) {
  // The array dies on return together with whatever it had read; the truncation test relies on
  // this when it compares the accounted bytes.
  ComPtr<IZTArray> a;
  return Read(std::move(doc), a);
}

void Put32(Bytes8& d, UINT v) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<BYTE>(v >> (8 * i)));
}
Bytes8 Header(UINT count) {
  // The count is taken as given, so a caller can claim more or fewer records than follow.
  Bytes8 d = {0x5A, 0x41, 0x01, 0x01};
  Put32(d, count);
  return d;
}
void Record(Bytes8& d, BYTE type, const Bytes8& value) {
  d.push_back(type);
  // The length always matches the value here. Tests that need a wrong one cut or extend the bytes
  // afterwards.
  Put32(d, static_cast<UINT>(value.size()));
  d.insert(d.end(), value.begin(), value.end());
}
Bytes8 Doc(std::initializer_list<std::pair<BYTE, Bytes8>> records) {
  Bytes8 d = Header(static_cast<UINT>(records.size()));
  for (const auto& [type, value] : records) Record(d, type, value);
  return d;
}

UINT SizeOf(IZTArray* a) {
  UINT n = 0;
  EXPECT_EQ(a->GetSize(&n), S_OK);
  return n;
}

TEST(ArrayDoc, ExactBytes) {
  ComPtr<IZTArray> empty = MakeArray();
  EXPECT_EQ(DocOf(empty.Get()), (Bytes8{0x5A, 0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}));

  ComPtr<IZTArray> words = MakeArray();
  // Each Word takes 7 bytes: the type 04, the length 02 00 00 00 and two value bytes, low byte
  // first. With the header that makes 8 + 3 * 7 = 29.
  for (WORD w : {1, 2, 3}) ASSERT_EQ(words->AddWord(w), S_OK);
  EXPECT_EQ(DocOf(words.Get()), (Bytes8{0x5A, 0x41, 0x01, 0x01, 0x03, 0x00, 0x00, 0x00,  //
                                        0x04, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,          //
                                        0x04, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00,          //
                                        0x04, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00}));

  ComPtr<IZTArray> texts = MakeArray();
  // Text is stored as UTF-16 with the low byte first and without a terminator, so two letters give
  // a length of 4.
  ASSERT_EQ(texts->AddStr(u"ab"), S_OK);
  EXPECT_EQ(DocOf(texts.Get()), Doc({{ZT_DATA_TYPE_STR, {0x61, 0x00, 0x62, 0x00}}})) << "values in clear";

  ComPtr<IZTArray> chars = MakeArray();
  ASSERT_EQ(chars->AddChar(-2), S_OK);
  ASSERT_EQ(chars->AddChar(1), S_OK);
  EXPECT_EQ(DocOf(chars.Get()), Doc({{ZT_DATA_TYPE_CHAR, {0xFE}}, {ZT_DATA_TYPE_CHAR, {0x01}}}));

  ComPtr<IZTArray> guids = MakeArray();
  // The first three fields are written low byte first and the last eight bytes in order. The
  // values are chosen so that a correct document reads 1 to 16 in sequence.
  ASSERT_EQ(guids->AddGuid({0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 16}}), S_OK);
  EXPECT_EQ(DocOf(guids.Get()), Doc({{ZT_DATA_TYPE_GUID, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}}));

  ComPtr<IZTArray> nested = MakeArray();
  ComPtr<IZTArray> child;
  ASSERT_EQ(nested->AddNewArray(&child), S_OK);
  // An empty child still gets a record, whose value is the child's own complete 8-byte document.
  EXPECT_EQ(DocOf(nested.Get()), Doc({{ZT_DATA_TYPE_ARRAY, Header(0)}}));

  ComPtr<IZTBuffer> none;
  EXPECT_EQ(nested->GetDoc(nullptr), E_FAIL);
}

TEST(ArrayDoc, InterfaceElementsWriteNoRecords) {
  ComPtr<IZTArray> holder = MakeArray();
  ComPtr<IZTArray> objects = MakeArray();
  ASSERT_EQ(objects->AddInterface(IID_IUnknown, holder.Get()), S_OK);
  // The array holds one element, yet the header says 0: the count covers the records written, not
  // the elements. A count of 1 would make the document unreadable.
  EXPECT_EQ(DocOf(objects.Get()), Header(0));
}

TEST(ArrayDoc, ReaderRefusesMalformedDocuments) {
  const Bytes8 int1 = {1, 0, 0, 0};
  Bytes8 extraByte = Doc({{ZT_DATA_TYPE_INT, int1}});
  extraByte.push_back(0);
  Bytes8 recordCut = Header(1);
  // The type byte and only three of the four length bytes.
  recordCut.insert(recordCut.end(), {ZT_DATA_TYPE_INT, 4, 0, 0});
  Bytes8 valueCut = Doc({{ZT_DATA_TYPE_INT, int1}});
  valueCut.pop_back();
  Bytes8 countPastRecords = Doc({{ZT_DATA_TYPE_INT, int1}});
  // Byte 4 is the low byte of the count, so the header now claims two records where one follows.
  countPastRecords[4] = 2;
  Bytes8 hugeLength = Header(1);
  hugeLength.push_back(ZT_DATA_TYPE_STR);
  // Added to a 32-bit position this length would wrap around and seem to fit; it has to be
  // compared with the bytes that are left.
  Put32(hugeLength, 0xFFFFFFFFu);
  // The codes follow one rule: a block under 4 bytes is E_FAIL, and a longer one that breaks the
  // format is ZT_E_MALFORMED_DOCUMENT. It holds for nested arrays too, whose code comes out
  // unchanged, so a 2-byte child makes the outer read return E_FAIL. A fixed-width value may be
  // too long but not too short.
  struct Case {
    const char* what;
    Bytes8 doc;
    HRESULT hr;
  } cases[] = {
      {"3 bytes", {0x5A, 0x41, 0x01}, E_FAIL},
      {"4-byte header", {0x5A, 0x41, 0x01, 0x01}, ZT_E_MALFORMED_DOCUMENT},
      {"7-byte header", {0x5A, 0x41, 0x01, 0x01, 0, 0, 0}, ZT_E_MALFORMED_DOCUMENT},
      {"bag magic", {0x5A, 0x44, 0x01, 0x01, 0, 0, 0, 0}, ZT_E_MALFORMED_DOCUMENT},
      {"first byte", {0x5B, 0x41, 0x01, 0x01, 0, 0, 0, 0}, ZT_E_MALFORMED_DOCUMENT},
      {"bytes 2 and 3 are not examined", {0x5A, 0x41, 0x07, 0x09, 0, 0, 0, 0}, S_OK},
      {"record header cut", recordCut, ZT_E_MALFORMED_DOCUMENT},
      {"value cut", valueCut, ZT_E_MALFORMED_DOCUMENT},
      {"length past the end", hugeLength, ZT_E_MALFORMED_DOCUMENT},
      {"count past the records", countPastRecords, ZT_E_MALFORMED_DOCUMENT},
      {"byte left over", extraByte, ZT_E_MALFORMED_DOCUMENT},
      {"record after count 0", [] {
         Bytes8 d = Header(0);
         Record(d, ZT_DATA_TYPE_INT, {1, 0, 0, 0});
         return d;
       }(), ZT_E_MALFORMED_DOCUMENT},
      {"type 0", Doc({{0, {}}}), ZT_E_MALFORMED_DOCUMENT},
      {"interface", Doc({{ZT_DATA_TYPE_INTERFACE, {}}}), ZT_E_MALFORMED_DOCUMENT},
      {"type 17", Doc({{17, {}}}), ZT_E_MALFORMED_DOCUMENT},
      {"short Int", Doc({{ZT_DATA_TYPE_INT, {1, 0, 0}}}), ZT_E_MALFORMED_DOCUMENT},
      {"short Byte", Doc({{ZT_DATA_TYPE_BYTE, {}}}), ZT_E_MALFORMED_DOCUMENT},
      {"short Word", Doc({{ZT_DATA_TYPE_WORD, {1}}}), ZT_E_MALFORMED_DOCUMENT},
      {"short Guid", Doc({{ZT_DATA_TYPE_GUID, Bytes8(15)}}), ZT_E_MALFORMED_DOCUMENT},
      {"short Int64", Doc({{ZT_DATA_TYPE_INT64, Bytes8(7)}}), ZT_E_MALFORMED_DOCUMENT},
      {"short Double", Doc({{ZT_DATA_TYPE_DOUBLE, Bytes8(7)}}), ZT_E_MALFORMED_DOCUMENT},
      {"long Int is cut to its width", Doc({{ZT_DATA_TYPE_INT, {1, 0, 0, 0, 9}}}), S_OK},
      {"empty Str", Doc({{ZT_DATA_TYPE_STR, {}}}), S_OK},
      {"odd Str", Doc({{ZT_DATA_TYPE_STR, {0x61}}}), S_OK},
      {"nested array malformed", Doc({{ZT_DATA_TYPE_ARRAY, {0x5A, 0x41, 1, 1, 1, 0, 0, 0}}}),
       ZT_E_MALFORMED_DOCUMENT},
      {"nested array too short", Doc({{ZT_DATA_TYPE_ARRAY, {0x5A, 0x41}}}), E_FAIL},
      {"nested bag as array", Doc({{ZT_DATA_TYPE_ARRAY, {0x5A, 0x44, 1, 1, 0, 0}}}), ZT_E_MALFORMED_DOCUMENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.doc), c.hr) << c.what;
  }
  ComPtr<IZTArray> a = MakeArray();
  EXPECT_EQ(a->SetDoc2(0, nullptr), E_FAIL);
  BYTE header[8] = {0x5A, 0x41, 1, 1, 0, 0, 0, 0};
  // The length alone would be acceptable; the null pointer is what gets refused.
  EXPECT_EQ(a->SetDoc2(8, nullptr), E_FAIL);
  EXPECT_EQ(a->SetDoc2(3, header), E_FAIL);
}

TEST(ArrayDoc, EveryTruncationFailsCleanly) {
  ComPtr<IZTArray> a = MakeArray();
  ComPtr<IZTArray> inner;
  ASSERT_EQ(a->AddNewArray(&inner), S_OK);
  ASSERT_EQ(inner->AddStr(u"text"), S_OK);
  ASSERT_EQ(inner->AddStr(u""), S_OK);
  ComPtr<IZTArray> guids;
  ASSERT_EQ(a->AddNewArray(&guids), S_OK);
  ASSERT_EQ(guids->AddGuid({1, 2, 3, {4}}), S_OK);
  ComPtr<IZTArray> wide;
  ASSERT_EQ(a->AddNewArray(&wide), S_OK);
  ASSERT_EQ(wide->AddInt64(-1), S_OK);
  ASSERT_EQ(wide->AddInt64(2), S_OK);
  const Bytes8 doc = DocOf(a.Get());
  ASSERT_EQ(Read(doc), S_OK);
  // Half-read values are accounted while held and given back with the array.
  const std::int64_t base = g_accountedBytes.load();
  // Tries each proper prefix, from no bytes to all but the last, so that a cut falls in headers,
  // lengths and values at both levels.
  for (std::size_t n = 0; n < doc.size(); ++n) {
    const HRESULT hr = Read(Bytes8(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_EQ(hr, n < 4 ? E_FAIL : ZT_E_MALFORMED_DOCUMENT) << n;
    EXPECT_EQ(g_accountedBytes.load(), base) << n;
  }
  // A read that fails half-way keeps the elements before the failure, and
  // exactly their bytes.
  ComPtr<IZTArray> part;
  // The missing byte belongs to the second Int64 of the third child. The first two children are
  // complete and stay, while the third is dropped although its first number had been read.
  const Bytes8 twoOfThree(doc.begin(), doc.end() - 1);
  ASSERT_EQ(Read(twoOfThree, part), ZT_E_MALFORMED_DOCUMENT);
  EXPECT_EQ(SizeOf(part.Get()), 2u);
  // two arrays (one of them with "text" and "" as Str) and one Guid
  EXPECT_EQ(g_accountedBytes.load() - base, 3 * 36 + (8 + 1) + (0 + 1) + 16);
  part.Reset();
  EXPECT_EQ(g_accountedBytes.load(), base);
}

TEST(ArrayDoc, ClaimedCountReservesOnlyWhatTheBytesHold) {
  // Claims over four billion elements, followed by a single 9-byte record.
  Bytes8 doc = Header(0xFFFFFFFFu);
  Record(doc, ZT_DATA_TYPE_INT, {1, 0, 0, 0});
  ComPtr<IZTArray> a;
  EXPECT_EQ(Read(doc, a), ZT_E_MALFORMED_DOCUMENT);
  // Memory has to follow the bytes present and not the claim: at 4 bytes per Int, the count alone
  // would ask for about 16 GB.
  EXPECT_LE(static_cast<CZTDataArray*>(a.Get())->Capacity(), 32u);
  EXPECT_EQ(SizeOf(a.Get()), 1u) << "elements read before the failure stay";
}

TEST(ArrayDoc, RecordsOfAnotherTypeAreDropped) {
  // The first record makes this an Int array. The Str and the nested array are skipped without an
  // error, so the second Int lands at index 1 even though it is the fourth record. The header
  // count still includes the skipped ones.
  const Bytes8 doc = Doc({{ZT_DATA_TYPE_INT, {1, 0, 0, 0}},
                          {ZT_DATA_TYPE_STR, {0x61, 0}},
                          {ZT_DATA_TYPE_ARRAY, Header(0)},
                          {ZT_DATA_TYPE_INT, {2, 0, 0, 0}}});
  ComPtr<IZTArray> a;
  ASSERT_EQ(Read(doc, a), S_OK);
  ASSERT_EQ(SizeOf(a.Get()), 2u);
  INT v = 0;
  EXPECT_EQ(a->GetInt(1, &v), S_OK);
  EXPECT_EQ(v, 2);

  // An array whose type is already fixed keeps it and drops every other record.
  ComPtr<IZTArray> words = MakeArray();
  ASSERT_EQ(words->AddWord(1), S_OK);
  Bytes8 copy = doc;
  // None of the four records is a Word, so nothing is added, and the old element is gone as well.
  // S_OK therefore does not mean that the array holds anything.
  EXPECT_EQ(words->SetDoc2(static_cast<UINT>(copy.size()), copy.data()), S_OK);
  EXPECT_EQ(SizeOf(words.Get()), 0u);
  EXPECT_EQ(static_cast<CZTDataArray*>(words.Get())->ElementType(), ZT_DATA_TYPE_WORD);
}

TEST(ArrayDoc, BoolIsReadAsOneOrZero) {
  ComPtr<IZTArray> a;
  // A stored 5 is true and comes back as 1, so a document with other non-zero Bools is not
  // reproduced byte for byte.
  ASSERT_EQ(Read(Doc({{ZT_DATA_TYPE_BOOL, {5, 0, 0, 0}}, {ZT_DATA_TYPE_BOOL, {0, 0, 0, 0}}}), a), S_OK);
  EXPECT_EQ(DocOf(a.Get()), Doc({{ZT_DATA_TYPE_BOOL, {1, 0, 0, 0}}, {ZT_DATA_TYPE_BOOL, {0, 0, 0, 0}}}));
}

TEST(ArrayDoc, SetDocReplacesTheContentsAndLeavesTheBufferAlone) {
  ComPtr<IZTArray> a = MakeArray();
  ASSERT_EQ(a->AddInt(9), S_OK);
  const Bytes8 doc = Doc({{ZT_DATA_TYPE_INT, {1, 0, 0, 0}}, {ZT_DATA_TYPE_INT, {2, 0, 0, 0}}});
  auto buf = ComPtr<IZTBuffer>::Adopt(NewBuffer());
  ASSERT_EQ(buf->CopyFrom(doc.data(), static_cast<UINT>(doc.size())), S_OK);
  EXPECT_EQ(a->SetDoc(buf.Get()), S_OK);
  // The second read must again give 2 elements. Appending would make 4, and a buffer used up or
  // altered by the first read would not give the same document.
  EXPECT_EQ(a->SetDoc(buf.Get()), S_OK);
  EXPECT_EQ(SizeOf(a.Get()), 2u);
  EXPECT_EQ(DocOf(a.Get()), doc);

  EXPECT_EQ(a->SetDoc(nullptr), E_FAIL);
  auto empty = ComPtr<IZTBuffer>::Adopt(NewBuffer());
  // An empty buffer is refused like a null one, and before the old contents are cleared.
  EXPECT_EQ(a->SetDoc(empty.Get()), E_FAIL);
  EXPECT_EQ(SizeOf(a.Get()), 2u) << "a refused block changes nothing";
}

// One builder per kind, each filling an empty array with a few values.
struct KindCase {
  const char* kind;
  // Results of the adds inside are not checked; the round-trip test makes sure that at least one
  // element got in.
  std::function<void(IZTArray*)> fill;
};

// Leans on values that are easily damaged: the ends of signed ranges, a character outside the
// basic plane, an empty string, empty buffers and empty children.
std::vector<KindCase> EveryKind() {
  return {
      {"Bool", [](IZTArray* a) { a->AddBool(1); a->AddBool(0); }},
      {"Byte", [](IZTArray* a) { a->AddByte(0); a->AddByte(0xFF); }},
      {"Char", [](IZTArray* a) { a->AddChar(-128); a->AddChar(127); }},
      {"Word", [](IZTArray* a) { a->AddWord(0xFFFF); }},
      {"Short", [](IZTArray* a) { a->AddShort(-32768); }},
      {"DWord", [](IZTArray* a) { a->AddDWord(0x89ABCDEFu); }},
      {"Int", [](IZTArray* a) { a->AddInt(-1); a->AddInt(0x7FFFFFFF); }},
      {"Str", [](IZTArray* a) { a->AddStr(u"h\u00E9llo \U0001F600"); a->AddStr(u""); }},
      {"Buf",
       [](IZTArray* a) {
         auto b = ComPtr<IZTBuffer>::Adopt(NewBuffer());
         const BYTE bytes[] = {0, 1, 0xFF};
         b->CopyFrom(bytes, 3);
         a->AddBuf(b.Get());
         a->AddBuf(nullptr);
       }},
      {"Guid", [](IZTArray* a) { a->AddGuid({0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}); }},
      {"Int64", [](IZTArray* a) { a->AddInt64(INT64_MIN); a->AddInt64(42); }},
      {"Double", [](IZTArray* a) { a->AddDouble(-1.5); a->AddDouble(1e300); }},
      {"BufTyped",
       [](IZTArray* a) {
         auto b = ComPtr<IZTBuffer>::Adopt(NewBuffer());
         const BYTE bytes[] = {7, 7};
         b->CopyFrom(bytes, 2);
         a->AddBufTyped(b.Get(), 0xA1B2C3D4u);
         a->AddBufTyped(ComPtr<IZTBuffer>::Adopt(NewBuffer()).Get(), 0);
       }},
      {"Array",
       [](IZTArray* a) {
         // Three levels with an Int at the bottom, then an empty sibling. The variable child can
         // be reused because the outer array keeps its own reference to the first one.
         ComPtr<IZTArray> child, grandchild;
         a->AddNewArray(&child);
         child->AddNewArray(&grandchild);
         grandchild->AddInt(3);
         a->AddNewArray(&child);
       }},
      {"Data",
       [](IZTArray* a) {
         // The first bag mixes a number, a text and an array, so the document passes from array to
         // bag and back to array. The second bag stays empty.
         ComPtr<IZTData> bag;
         a->AddNewData(&bag);
         bag->SetInt(u"n", 5);
         bag->SetStr(u"text", u"value");
         ComPtr<IZTArray> inner;
         bag->SetNewArray(u"list", &inner);
         inner->AddStr(u"x");
         a->AddNewData(&bag);
       }},
  };
}

TEST(ArrayDoc, EveryKindRoundTrips) {
  for (const KindCase& c : EveryKind()) {
    SCOPED_TRACE(c.kind);
    ComPtr<IZTArray> a = MakeArray();
    c.fill(a.Get());
    // Without this a builder whose adds all failed would leave an empty array, and the round trip
    // would pass without testing anything.
    ASSERT_GT(SizeOf(a.Get()), 0u);
    const Bytes8 doc = DocOf(a.Get());
    ComPtr<IZTArray> back;
    ASSERT_EQ(Read(doc, back), S_OK);
    EXPECT_EQ(SizeOf(back.Get()), SizeOf(a.Get()));
    // The document has no field for the array's type; the reader gets it from the records. It is
    // asked of the class because the cast gives access to ElementType.
    EXPECT_EQ(static_cast<CZTDataArray*>(back.Get())->ElementType(),
              static_cast<CZTDataArray*>(a.Get())->ElementType());
    // Comparing the bytes directly keeps this check independent of Equal, which is then tested on
    // the same pair.
    EXPECT_EQ(DocOf(back.Get()), doc);
    EXPECT_EQ(a->Equal(back.Get()), S_OK);
  }
}

TEST(ArrayDoc, NestedValuesSurviveTheRoundTrip) {
  ComPtr<IZTArray> a = MakeArray();
  ComPtr<IZTData> bag;
  ASSERT_EQ(a->AddNewData(&bag), S_OK);
  ASSERT_EQ(bag->SetStr(u"name", u"value"), S_OK);
  ComPtr<IZTArray> back;
  ASSERT_EQ(Read(DocOf(a.Get()), back), S_OK);
  ComPtr<IZTData> readBag;
  ASSERT_EQ(back->GetData(0, &readBag), S_OK);
  ASSERT_NE(readBag.Get(), bag.Get()) << "a new bag";
  BSTR s = nullptr;
  ASSERT_EQ(readBag->GetStr(u"name", &s), S_OK);
  // Built with the stored length instead of relying on a terminator. The string belongs to the
  // caller and is freed below.
  EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"value");
  SysFreeString(s);
}

TEST(ArrayDoc, ArrayThatContainsItselfHasNoDocument) {
  ComPtr<IZTArray> a = MakeArray();
  // The array now holds a reference on itself, so it must be emptied before the test ends or it
  // would never be freed.
  ASSERT_EQ(a->AddArray(a.Get()), S_OK);
  ComPtr<IZTBuffer> doc;
  EXPECT_EQ(a->GetDoc(&doc), E_FAIL);
  EXPECT_FALSE(doc);
  ComPtr<IZTArray> other = MakeArray();
  EXPECT_EQ(a->Equal(a.Get()), E_FAIL) << "a tree without a document is refused";
  // The cycle is refused on either side of the comparison, even when the other array is a plain
  // empty one.
  EXPECT_EQ(other->Equal(a.Get()), E_FAIL);
  EXPECT_EQ(a->Equal(other.Get()), E_FAIL);
  EXPECT_EQ(a->CopyTo(other.Get()), E_FAIL);
  ASSERT_EQ(a->RemoveAll(), S_OK);  // breaks the cycle
  // The refused calls must not leave the array marked as being written, or this one would fail as
  // well.
  EXPECT_EQ(DocOf(a.Get()), Header(0)) << "the array writes again";

  // Through a bag.
  ComPtr<IZTArray> b = MakeArray();
  ComPtr<IZTData> bag;
  ASSERT_EQ(b->AddNewData(&bag), S_OK);
  // The loop now runs from array to bag to array, so the check has to hold across both types and
  // not only from one array to the next.
  ASSERT_EQ(bag->SetArray(u"self", b.Get()), S_OK);
  EXPECT_EQ(b->GetDoc(&doc), E_FAIL);
  ComPtr<IZTArray> copy = MakeArray();
  EXPECT_EQ(b->CopyTo(copy.Get()), E_FAIL);
  // Breaks the loop of references as well as the one in the document, after which the array can be
  // written and compared again.
  ASSERT_EQ(bag->RemoveAField(u"self", 0), S_OK);
  EXPECT_EQ(b->Equal(b.Get()), S_OK);
}

// A chain of depth arrays, the outermost first.
ComPtr<IZTArray> Chain(int depth) {
  ComPtr<IZTArray> root = MakeArray();
  // Moves down the chain while root keeps everything alive, as each array holds the next. A depth
  // of 1 gives the root alone.
  ComPtr<IZTArray> at = root;
  for (int i = 1; i < depth; ++i) {
    ComPtr<IZTArray> next;
    EXPECT_EQ(at->AddNewArray(&next), S_OK);
    at = next;
  }
  return root;
}

Bytes8 NestedDoc(int depth) {
  Bytes8 d = Header(0);
  // Builds from the inside out, each turn wrapping the document so far in one more array. A level
  // adds 13 bytes, 8 for its header and 5 for the record's type and length, so depths 1, 2 and 3
  // take 8, 21 and 34 bytes.
  for (int i = 1; i < depth; ++i) d = Doc({{ZT_DATA_TYPE_ARRAY, d}});
  return d;
}

TEST(ArrayDoc, NestingIsBoundedBothWays) {
  ComPtr<IZTBuffer> doc;
  // The bound is inclusive: exactly kMaxDocDepth arrays can be written, and one more cannot.
  ComPtr<IZTArray> deepest = Chain(kMaxDocDepth);
  EXPECT_EQ(deepest->GetDoc(&doc), S_OK);
  ComPtr<IZTArray> tooDeep = Chain(kMaxDocDepth + 1);
  EXPECT_EQ(tooDeep->GetDoc(&doc), E_FAIL);
  // Equal works on documents, so a tree too deep to write cannot be compared, not even with
  // itself.
  EXPECT_EQ(tooDeep->Equal(tooDeep.Get()), E_FAIL);

  EXPECT_EQ(Read(NestedDoc(kMaxDocDepth)), S_OK);
  // Beyond the same bound the codes differ: writing gives E_FAIL, while reading calls the document
  // malformed.
  EXPECT_EQ(Read(NestedDoc(kMaxDocDepth + 1)), ZT_E_MALFORMED_DOCUMENT);
  EXPECT_EQ(Read(NestedDoc(kMaxDocDepth)), S_OK) << "the bound resets after a refusal";
}

}  // namespace
}  // namespace nimbic::data
