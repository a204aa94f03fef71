// The bag's document: exact bytes, scrambling, the reader's checks, round
// trips, skipped fields and the nesting bound.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/ids.h>

#include "bag_test_util.h"
#include "data/doc_writer.h"

namespace nimbic::data::testing {
namespace {

// All sixteen bytes differ, so a part written in the wrong byte order or place changes the
// expected record.
constexpr GUID kGuid = {0xA0B0C0D0, 0x1122, 0x3344, {1, 2, 3, 4, 5, 6, 7, 8}};

// Pins the layout byte by byte. The header is 5A 44, two version bytes and a two-byte field count,
// low byte first. A record is a type byte, a two-byte name length, the name, a four-byte value
// length and the value.
TEST(BagDoc, EmptyBagAndOneIntField) {
  auto bag = MakeBag();
  EXPECT_EQ(DocOf(bag.Get()), (Bytes8{0x5A, 0x44, 0x01, 0x01, 0x00, 0x00}));
  ASSERT_EQ(bag->SetInt(u"a", 1), S_OK);
  // The name is scrambled and the Int value is not. With name length 2 the key is 2, so 0x61
  // becomes ~0x61 ^ 2 = 0x9C and 0x00 becomes 0xFD, while the value 1 stands as 01 00 00 00.
  EXPECT_EQ(DocOf(bag.Get()), (Bytes8{0x5A, 0x44, 0x01, 0x01, 0x01, 0x00, 0x07, 0x02, 0x00, 0x9C, 0xFD, 0x04, 0x00,
                                      0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
  ComPtr<IZTBuffer> doc;
  EXPECT_EQ(bag->GetDoc(nullptr), E_FAIL);
}

// Str and Buf values are scrambled as names are: each byte is inverted and xored with a key taken
// from the value's length. Applying the step twice gives the byte back, so reader and writer can
// share it.
TEST(BagDoc, ValuesAreScrambledWithTheKeyOfTheirLength) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetStr(u"s", u"abc"), S_OK);  // V = 6, key 6
  Bytes8 doc = DocOf(bag.Get());
  const Bytes8 value(doc.end() - 6, doc.end());
  EXPECT_EQ(value, (Bytes8{0x98, 0xF9, 0x9B, 0xF9, 0x9A, 0xF9}));  // ~b ^ 6

  // A length above 255 shows that the key takes in more than the low byte: 0x0102 gives 0x03, not
  // 0x02. Each zero byte then becomes 0xFF ^ 0x03 = 0xFC.
  Bytes8 big(0x0102, 0x00);  // V = 0x0102, key 0x03
  ASSERT_EQ(bag->RemoveAField(u"s", 0), S_OK);
  ASSERT_EQ(bag->SetBuf(u"b", MakeBuffer(big).Get()), S_OK);
  doc = DocOf(bag.Get());
  // Header 6, type and name length 3, name 2, value length 4, value 258: the length field starts
  // at offset 11 and the value at 15.
  ASSERT_EQ(doc.size(), 6u + 3 + 2 + 4 + 0x102);
  EXPECT_EQ(Bytes8(doc.begin() + 11, doc.begin() + 15), (Bytes8{0x02, 0x01, 0x00, 0x00}));
  for (std::size_t i = 15; i < doc.size(); ++i) ASSERT_EQ(doc[i], 0xFC) << i;
}

// Integers are written low byte first at their own width. The GUID has its first three parts low
// byte first and its last eight bytes as they stand. A typed buffer puts its four subtype bytes
// before the data.
TEST(BagDoc, EveryKindWritesItsValueBytes) {
  auto bag = MakeBag();
  // Set normalises the Bool: 7 is written as 1. A document that carries another nonzero value
  // keeps it, as ReaderKeepsStoredValuesAsTheyCame shows.
  ASSERT_EQ(bag->SetBool(u"b", 7), S_OK);
  ASSERT_EQ(bag->SetChar(u"c", -1), S_OK);
  ASSERT_EQ(bag->SetShort(u"s", -2), S_OK);
  ASSERT_EQ(bag->SetInt64(u"l", 0x0102030405060708LL), S_OK);
  ASSERT_EQ(bag->SetGuid(u"g", kGuid), S_OK);
  ASSERT_EQ(bag->SetBufTyped(u"t", MakeBuffer({0xAA}).Get(), 0x11223344), S_OK);
  DocBuilder expected;
  expected.Record(1, u"b", {1, 0, 0, 0})
      .Record(3, u"c", {0xFF})
      .Record(5, u"s", {0xFE, 0xFF})
      .Record(14, u"l", {8, 7, 6, 5, 4, 3, 2, 1})
      .Record(13, u"g", {0xD0, 0xC0, 0xB0, 0xA0, 0x22, 0x11, 0x44, 0x33, 1, 2, 3, 4, 5, 6, 7, 8})
      .Record(16, u"t", {0x44, 0x33, 0x22, 0x11, 0xAA});
  EXPECT_EQ(DocOf(bag.Get()), expected.Build());
}

TEST(BagDoc, InterfaceAndAtFieldsAreLeftOut) {
  auto a = MakeBag();
  auto b = MakeBag();
  auto object = MakeBag();
  ASSERT_EQ(a->SetInt(u"n", 1), S_OK);
  ASSERT_EQ(a->SetInterface(u"obj", IID_IUnknown, object.Get()), S_OK);
  ASSERT_EQ(a->SetStr(u"@hidden", u"x"), S_OK);
  ASSERT_EQ(b->SetStr(u"@other", u"y"), S_OK);
  ASSERT_EQ(b->SetInt(u"n", 1), S_OK);
  DocBuilder expected;
  expected.Record(7, u"n", {1, 0, 0, 0});
  EXPECT_EQ(DocOf(a.Get()), expected.Build());
  // The bags differ in their skipped fields and in where those stand, yet they compare equal,
  // because Equal sees only what the document would hold.
  EXPECT_EQ(a->Equal(b.Get()), S_OK);
}

TEST(BagDoc, RoundTripOfEveryKindIncludingNestedObjects) {
  auto bag = MakeBag();
  SetEveryValueKind(bag.Get());
  // An empty name is a field of its own and has to survive the trip with a name length of 0.
  ASSERT_EQ(bag->SetStr(u"", u"empty name"), S_OK);
  ComPtr<IZTData> child, grandchild;
  ASSERT_EQ(bag->SetNewData(u"child", &child), S_OK);
  ASSERT_EQ(child->SetStr(u"inner", u"v"), S_OK);
  ASSERT_EQ(child->SetNewData(u"deeper", &grandchild), S_OK);
  ASSERT_EQ(grandchild->SetInt(u"x", 3), S_OK);
  ComPtr<IZTArray> array;
  ASSERT_EQ(bag->SetNewArray(u"list", &array), S_OK);
  ASSERT_EQ(array->AddInt(4), S_OK);
  ASSERT_EQ(array->AddInt(5), S_OK);

  const Bytes8 doc = DocOf(bag.Get());
  ASSERT_FALSE(doc.empty());
  auto copy = MakeBag();
  ASSERT_EQ(Load(copy.Get(), doc), S_OK);
  EXPECT_EQ(FieldNames(copy.Get()), FieldNames(bag.Get()));
  // Writing the copy again must give the same bytes, which also proves that field order and nested
  // contents were kept.
  EXPECT_EQ(DocOf(copy.Get()), doc);
  EXPECT_EQ(copy->Equal(bag.Get()), S_OK);

  ComPtr<IZTDataRead> readChild, readGrandchild;
  ASSERT_EQ(copy->GetDataRead(u"child", &readChild), S_OK);
  ASSERT_EQ(readChild->GetDataRead(u"deeper", &readGrandchild), S_OK);
  INT x = 0;
  EXPECT_EQ(readGrandchild->GetInt(u"x", &x), S_OK);
  EXPECT_EQ(x, 3);
  ComPtr<IZTArrayRead> readArray;
  ASSERT_EQ(copy->GetArrayRead(u"list", &readArray), S_OK);
  UINT size = 0;
  readArray->GetSize(&size);
  EXPECT_EQ(size, 2u);
  EXPECT_NE(readChild.Get(), static_cast<IZTDataRead*>(child.Get()));  // new objects
}

// The reader checks only that a value is long enough for its type. Odd contents are accepted and
// dealt with by the getters, so loading a document and writing it back changes little.
TEST(BagDoc, ReaderKeepsStoredValuesAsTheyCame) {
  auto bag = MakeBag();
  DocBuilder doc;
  doc.Record(1, u"b", {5, 0, 0, 0})      // Bool 5 stays 5
      .Record(8, u"odd", {0x61, 0, 0x62})  // odd Str length: the last byte is dropped when read
      .Record(7, u"wide", {1, 0, 0, 0, 9, 9})  // longer than its width: the first bytes count
      .Record(16, u"short", {1, 2});     // BufTyped shorter than its subtype
  ASSERT_EQ(Load(bag.Get(), doc.Build()), S_OK);
  BOOL b = 0;
  EXPECT_EQ(bag->GetBool(u"b", &b), S_OK);
  // The getter turns the stored 5 into 1, but the rewritten document below still carries 5.
  EXPECT_EQ(b, 1);
  BSTR s = nullptr;
  EXPECT_EQ(bag->GetStr(u"odd", &s), S_OK);
  EXPECT_EQ(TakeBstr(s), u"a");
  INT n = 0;
  EXPECT_EQ(bag->GetInt(u"wide", &n), S_OK);
  EXPECT_EQ(n, 1);
  UINT subtype = 0;
  // Two bytes cannot hold the four-byte subtype. The record loads, and the fault appears only when
  // the field is read, even if the caller wants no buffer.
  EXPECT_EQ(bag->GetBufTyped(u"short", nullptr, &subtype), E_FAIL);

  DocBuilder rewritten;
  // Only the wide Int changes: a slot holds four bytes, so the two extra ones are gone after the
  // trip. Str and BufTyped keep their exact stored bytes.
  rewritten.Record(1, u"b", {5, 0, 0, 0})
      .Record(8, u"odd", {0x61, 0, 0x62})
      .Record(7, u"wide", {1, 0, 0, 0})
      .Record(16, u"short", {1, 2});
  EXPECT_EQ(DocOf(bag.Get()), rewritten.Build());
}

// The document gives names by length, while the calls take zero-terminated strings. A loaded name
// with a zero inside can therefore be listed but not reached through GetInt, which would look for
// "a".
TEST(BagDoc, ANameWithAZeroUnitIsItsOwnField) {
  auto bag = MakeBag();
  ASSERT_EQ(Load(bag.Get(), DocBuilder().Record(7, std::u16string(u"a\0b", 3), {1, 0, 0, 0}).Build()), S_OK);
  EXPECT_EQ(FieldName(bag.Get(), 0), std::u16string(u"a\0b", 3));
  INT n = 0;
  EXPECT_EQ(bag->GetInt(u"a", &n), ZT_E_FIELD_NOT_FOUND);
  // This must append a second field. Matching the loaded name by its part before the zero would
  // overwrite that field instead.
  ASSERT_EQ(bag->SetInt(u"a", 2), S_OK);
  UINT count = 0;
  bag->GetFieldCount(&count);
  EXPECT_EQ(count, 2u);
}

// A name of an odd byte length keeps its whole units (key from the odd L).
TEST(BagDoc, AnOddNameLengthDropsTheLastByte) {
  auto bag = MakeBag();
  ASSERT_EQ(Load(bag.Get(), DocBuilder()
                                .RawRecord(7, {0x61, 0x00, 0x62}, {1, 0, 0, 0})
                                .RawRecord(7, {0x62}, {2, 0, 0, 0})
                                .Record(7, u"a", {3, 0, 0, 0})
                                .Build()),
            S_OK);
  // The three bytes 61 00 62 give "a" and the single byte 62 gives "". The third record is also
  // "a", so it replaces the first in place and the bag ends with two fields, "a" holding 3.
  EXPECT_EQ(FieldNames(bag.Get()), (std::vector<std::u16string>{u"a", u""}));
  INT n = 0;
  ASSERT_EQ(bag->GetInt(u"a", &n), S_OK);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(bag->GetInt(u"", &n), S_OK);
  EXPECT_EQ(n, 2);
}

// A repeated name in a document acts like a second Set: the same type replaces the value and keeps
// the position, another type fails the read. Both sizes must agree, since the large one finds
// earlier names by another route.
TEST(BagDoc, RepeatedNamesBehaveAsStore) {
  for (int filler : {0, 40}) {  // a small document and one large enough for the name index
    DocBuilder same, differs;
    for (int i = 0; i < filler; ++i) {
      same.Record(2, u"fill" + std::u16string(1, char16_t(u'A' + i)), {0});
      differs.Record(2, u"fill" + std::u16string(1, char16_t(u'A' + i)), {0});
    }
    same.Record(7, u"x", {1, 0, 0, 0}).Record(7, u"y", {2, 0, 0, 0}).Record(7, u"x", {3, 0, 0, 0});
    differs.Record(7, u"x", {1, 0, 0, 0}).Record(8, u"x", {});
    auto bag = MakeBag();
    ASSERT_EQ(Load(bag.Get(), same.Build()), S_OK);
    auto names = FieldNames(bag.Get());
    ASSERT_EQ(names.size(), filler + 2u);
    EXPECT_EQ(names[filler], u"x");
    INT x = 0;
    EXPECT_EQ(bag->GetInt(u"x", &x), S_OK);
    EXPECT_EQ(x, 3);
    // The same bag is loaded again, so the count below also shows that the earlier contents were
    // cleared: 40 fillers and the Int "x" give 41 fields.
    EXPECT_EQ(Load(bag.Get(), differs.Build()), E_FAIL);
    UINT count = 0;
    bag->GetFieldCount(&count);
    EXPECT_EQ(count, filler + 1u);  // what came before the failing record stays
  }
}

// A value replaced within one document is taken off the figure only after
// the values read before it were added, so a thread watching the figure
// never sees it drop below where it started (or wrap around).
TEST(BagDoc, ReplacingAValueReadEarlierNeverLowersTheFigure) {
  DocBuilder builder;
  // The first "big" accounts for a megabyte that the second record replaces at once. The 20000
  // fields after it keep the read going long enough for the watcher to catch a figure lowered too
  // early.
  builder.Record(ZT_DATA_TYPE_STR, u"big", Bytes8(1 << 20, 0x41)).Record(ZT_DATA_TYPE_STR, u"big", {0x42, 0});
  for (int i = 0; i < 20000; ++i) builder.Record(ZT_DATA_TYPE_DWORD, u"rf" + std::u16string(1, char16_t(0x4000 + i)), U32(i));
  const Bytes8 doc = builder.Build();
  auto bag = MakeBag();
  const UINT before = GetDataMemoryUsage();
  std::atomic<bool> done{false};
  // Only the watcher writes these two, so a plain load and store is enough. They start at the
  // figure from before the reads, so a drop below it shows in lowest.
  std::atomic<UINT> lowest{before}, highest{before};
  std::thread watcher([&] {
    while (!done.load()) {
      const UINT now = GetDataMemoryUsage();
      if (now < lowest.load()) lowest = now;
      if (now > highest.load()) highest = now;
    }
  });
  for (int round = 0; round < 3; ++round) {
    // Each round destroys its bag before the next one starts, so the peak stays near the size of
    // one bag.
    auto fresh = MakeBag();
    EXPECT_EQ(Load(fresh.Get(), doc), S_OK);
  }
  done = true;
  watcher.join();
  EXPECT_GE(lowest.load(), before);
  // The subtraction is unsigned: a figure that had wrapped below zero would come out as a huge
  // difference and fail here.
  EXPECT_LT(highest.load() - before, 64u << 20);
}

TEST(BagDoc, TenThousandDistinctNamesReadBack) {
  DocBuilder builder;
  // The last unit runs from 0x3000 to 0x570F, so no two names are equal and no surrogate is used.
  for (int i = 0; i < 10000; ++i) builder.Record(7, u"name" + std::u16string(1, char16_t(0x3000 + i)), U32(i));
  const Bytes8 doc = builder.Build();
  auto bag = MakeBag();
  ASSERT_EQ(Load(bag.Get(), doc), S_OK);
  UINT count = 0;
  bag->GetFieldCount(&count);
  EXPECT_EQ(count, 10000u);
  INT n = 0;
  EXPECT_EQ(bag->GetInt((u"name" + std::u16string(1, char16_t(0x3000 + 9999))).c_str(), &n), S_OK);
  EXPECT_EQ(n, 9999);
  EXPECT_EQ(DocOf(bag.Get()), doc);
}

// E_FAIL stands for a block too short to be examined, or for a store that was refused.
// ZT_E_MALFORMED_DOCUMENT stands for a layout that breaks the rules. Nested documents pass their
// own code up unchanged.
TEST(BagDoc, MalformedDocuments) {
  const Bytes8 valid = DocBuilder().Record(7, u"a", {1, 0, 0, 0}).Build();
  Bytes8 extra = valid;
  extra.push_back(0);
  // A record that cannot be stored ends the read before the leftover byte.
  Bytes8 storeFails = DocBuilder().Record(7, u"a", {1, 0, 0, 0}).Record(4, u"a", {2, 0}).Build();
  storeFails.push_back(0);
  // The last two rows claim lengths of 0xFFFFFFFF and 0xFFFF with almost nothing behind them. The
  // reader has to compare a length with the bytes left; adding it to an offset first could wrap
  // around and pass.
  const struct {
    const char* what;
    Bytes8 doc;
    HRESULT expected;
  } cases[] = {
      {"3 bytes", {0x5A, 0x44, 0x01}, E_FAIL},
      {"5 bytes", {0x5A, 0x44, 0x01, 0x01, 0x00}, ZT_E_MALFORMED_DOCUMENT},
      {"wrong magic", {0x5A, 0x41, 0x01, 0x01, 0x00, 0x00}, ZT_E_MALFORMED_DOCUMENT},
      {"versions not examined", {0x5A, 0x44, 0x07, 0x09, 0x00, 0x00}, S_OK},
      {"one byte too many", extra, ZT_E_MALFORMED_DOCUMENT},
      {"a store that fails comes first", storeFails, E_FAIL},
      {"count above the records", DocBuilder().Record(7, u"a", {1, 0, 0, 0}).Build(2), ZT_E_MALFORMED_DOCUMENT},
      {"count below the records", DocBuilder().Record(7, u"a", {1, 0, 0, 0}).Build(0), ZT_E_MALFORMED_DOCUMENT},
      {"type 0", DocBuilder().Record(0, u"a", {}).Build(), ZT_E_MALFORMED_DOCUMENT},
      {"interface", DocBuilder().Record(10, u"a", {}).Build(), ZT_E_MALFORMED_DOCUMENT},
      {"type 17", DocBuilder().Record(17, u"a", {}).Build(), ZT_E_MALFORMED_DOCUMENT},
      {"short int", DocBuilder().Record(7, u"a", {1, 0, 0}).Build(), ZT_E_MALFORMED_DOCUMENT},
      {"short word", DocBuilder().Record(4, u"a", {1}).Build(), ZT_E_MALFORMED_DOCUMENT},
      {"short guid", DocBuilder().Record(13, u"a", Bytes8(15)).Build(), ZT_E_MALFORMED_DOCUMENT},
      {"short double", DocBuilder().Record(15, u"a", Bytes8(7)).Build(), ZT_E_MALFORMED_DOCUMENT},
      {"empty byte", DocBuilder().Record(2, u"a", {}).Build(), ZT_E_MALFORMED_DOCUMENT},
      {"nested bag malformed", DocBuilder().Record(11, u"a", {0x5A, 0x41, 1, 1, 0, 0}).Build(),
       ZT_E_MALFORMED_DOCUMENT},
      {"nested bag too short", DocBuilder().Record(11, u"a", {0x5A, 0x44}).Build(), E_FAIL},
      {"nested array malformed", DocBuilder().Record(12, u"a", {0x5A, 0x44, 1, 1, 0, 0, 0, 0}).Build(),
       ZT_E_MALFORMED_DOCUMENT},
      {"empty nested bag", DocBuilder().Record(11, u"a", {0x5A, 0x44, 1, 1, 0, 0}).Build(), S_OK},
      {"empty nested array", DocBuilder().Record(12, u"a", {0x5A, 0x41, 1, 1, 0, 0, 0, 0}).Build(), S_OK},
      {"value length past the end", {0x5A, 0x44, 1, 0, 1, 0, 7, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}, ZT_E_MALFORMED_DOCUMENT},
      {"name length past the end", {0x5A, 0x44, 1, 0, 1, 0, 7, 0xFF, 0xFF, 0, 0, 0, 0}, ZT_E_MALFORMED_DOCUMENT},
  };
  for (const auto& c : cases) {
    auto bag = MakeBag();
    EXPECT_EQ(Load(bag.Get(), c.doc), c.expected) << c.what;
  }
  auto bag = MakeBag();
  EXPECT_EQ(bag->SetDoc2(0, nullptr), E_FAIL);
  // SetDoc2 takes a writable block, so the const document is copied first.
  Bytes8 doc = valid;
  EXPECT_EQ(bag->SetDoc2(3, doc.data()), E_FAIL);
  EXPECT_EQ(bag->SetDoc(nullptr), E_FAIL);
  EXPECT_EQ(bag->SetDoc(MakeBuffer({}).Get()), E_FAIL);
}

// The header promises four records, so a cut at whatever point leaves one incomplete or missing
// and the read must fail. The cuts also fall inside the nested bag and array.
TEST(BagDoc, EveryTruncationFailsCleanly) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetStr(u"name", u"value"), S_OK);
  ASSERT_EQ(bag->SetGuid(u"g", kGuid), S_OK);
  ComPtr<IZTData> child;
  ASSERT_EQ(bag->SetNewData(u"child", &child), S_OK);
  ASSERT_EQ(child->SetDouble(u"d", 1.5), S_OK);
  ComPtr<IZTArray> array;
  ASSERT_EQ(bag->SetNewArray(u"list", &array), S_OK);
  ASSERT_EQ(array->AddStr(u"e"), S_OK);
  const Bytes8 doc = DocOf(bag.Get());
  const UINT bytes = GetDataMemoryUsage();
  for (std::size_t size = 0; size < doc.size(); ++size) {
    {
      // The target lives in an inner scope so that it is gone before the figure is compared with
      // the one taken above.
      auto target = MakeBag();
      const HRESULT hr = Load(target.Get(), Bytes8(doc.begin(), doc.begin() + size));
      EXPECT_TRUE(hr == ZT_E_MALFORMED_DOCUMENT || hr == E_FAIL) << size << ": " << std::hex << hr;
    }
    // Whatever was read before the failure is given back with the bag.
    EXPECT_EQ(GetDataMemoryUsage(), bytes) << size;
  }
}

// SetDoc2 unscrambles inside the caller's block, so that block is spent after one read. SetDoc
// leaves its buffer as it was.
TEST(BagDoc, ReadingTwiceFromTheSameBlockSeesItUnscrambled) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetStr(u"key", u"value"), S_OK);
  Bytes8 block = DocOf(bag.Get());
  const Bytes8 original = block;
  auto target = MakeBag();
  ASSERT_EQ(target->SetDoc2(static_cast<UINT>(block.size()), block.data()), S_OK);
  // The name starts at offset 9, after the header (6), the type (1) and the name length (2), and
  // takes 6 bytes.
  EXPECT_EQ(Bytes8(block.begin() + 9, block.begin() + 15), Utf16(u"key"));  // restored in place
  EXPECT_NE(block, original);
  // A second read applies the key to text that is already plain and scrambles it again. The name
  // comes out wrong or the document is refused; the test accepts either.
  const HRESULT again = target->SetDoc2(static_cast<UINT>(block.size()), block.data());
  if (again == S_OK) EXPECT_NE(FieldNames(target.Get()), std::vector<std::u16string>{u"key"});
  else EXPECT_EQ(again, ZT_E_MALFORMED_DOCUMENT);

  // SetDoc reads a copy: the buffer stays and can be read again.
  auto buffer = MakeBuffer(original);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(target->SetDoc(buffer.Get()), S_OK);
    EXPECT_EQ(BufferBytes(buffer.Get()), original);
    EXPECT_EQ(FieldNames(target.Get()), std::vector<std::u16string>{u"key"});
  }
}

// The old contents go before the first record is read. A failed read therefore leaves neither the
// old fields nor an empty bag, but the records that came before the bad one.
TEST(BagDoc, ReadingReplacesTheWholeContents) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetInt(u"old", 1), S_OK);
  ASSERT_EQ(Load(bag.Get(), DocBuilder().Record(2, u"new", {7}).Build()), S_OK);
  EXPECT_EQ(FieldNames(bag.Get()), std::vector<std::u16string>{u"new"});
  // A failed read keeps what was read before the failure.
  ASSERT_EQ(Load(bag.Get(), DocBuilder().Record(2, u"first", {7}).Record(2, u"second", {}).Build()),
            ZT_E_MALFORMED_DOCUMENT);
  EXPECT_EQ(FieldNames(bag.Get()), std::vector<std::u16string>{u"first"});
}

TEST(BagDoc, ATreeContainingItselfHasNoDocument) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetInt(u"n", 1), S_OK);
  ComPtr<IZTData> child;
  ASSERT_EQ(bag->SetNewData(u"child", &child), S_OK);
  // Bag and child now hold references to each other. Removing "loop" further down is also what
  // lets both be freed.
  ASSERT_EQ(child->SetData(u"loop", bag.Get()), S_OK);
  ComPtr<IZTBuffer> doc;
  EXPECT_EQ(bag->GetDoc(&doc), E_FAIL);
  // The output stays null on failure, so a caller never receives half a document.
  EXPECT_FALSE(doc);
  EXPECT_EQ(child->GetDoc(&doc), E_FAIL);
  // Still usable afterwards, and whole again once the loop is cut.
  ASSERT_EQ(child->RemoveAField(u"loop", 0), S_OK);
  EXPECT_EQ(bag->GetDoc(&doc), S_OK);
}

// A chain of bags `levels` deep (the outermost is level 1).
ComPtr<IZTData> Chain(int levels) {
  auto top = MakeBag();
  ComPtr<IZTData> at = top;
  // The count starts at 1 for the outermost bag: Chain(1) has no child and Chain(3) has two bags
  // below the top. Each bag is held by its parent, so returning the top keeps the whole chain.
  for (int i = 1; i < levels; ++i) {
    ComPtr<IZTData> next;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(at->SetNewData(u"c", &next), S_OK);
    at = next;
  }
  return top;
}

// The document of a chain, built by hand from the innermost outwards.
Bytes8 ChainDoc(int levels) {
  Bytes8 doc = DocBuilder().Build();
  // Each turn makes the document so far the value of a record "c" in a new one, adding 15 bytes:
  // header 6, type and lengths 7, name 2.
  for (int i = 1; i < levels; ++i) doc = DocBuilder().Record(11, u"c", doc).Build();
  return doc;
}

// Writer and reader share one bound, so a document that can be written can also be read back. One
// level more is E_FAIL when writing and a malformed document when reading.
TEST(BagDoc, NestingDepthIsBoundedBothWays) {
  EXPECT_FALSE(DocOf(Chain(kMaxDocDepth).Get()).empty());
  EXPECT_EQ(DocOf(Chain(kMaxDocDepth).Get()), ChainDoc(kMaxDocDepth));
  ComPtr<IZTBuffer> doc;
  EXPECT_EQ(Chain(kMaxDocDepth + 1)->GetDoc(&doc), E_FAIL);

  auto bag = MakeBag();
  EXPECT_EQ(Load(bag.Get(), ChainDoc(kMaxDocDepth)), S_OK);
  // This failure happens at the deepest level. If the reader did not lower its depth count on the
  // way out, the valid load after it would be refused.
  EXPECT_EQ(Load(bag.Get(), ChainDoc(kMaxDocDepth + 1)), ZT_E_MALFORMED_DOCUMENT);
  EXPECT_EQ(Load(bag.Get(), ChainDoc(kMaxDocDepth)), S_OK);  // the counter unwound
}

}  // namespace
}  // namespace nimbic::data::testing
