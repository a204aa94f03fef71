// Documents of the SSO bag and array: the same bytes as the general family
// for types 1-14, Double and BufTyped refused, unstorable fields skipped.
#include <gtest/gtest.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/ids.h>

#include "data/sso_data.h"
#include "sso_test_util.h"

namespace nimbic::data::testing {
namespace {

// The eight trailing bytes all differ, so a copy that reorders them no longer compares equal.
constexpr GUID kGuid = {0xA0B0C0D0, 0x1122, 0x3344, {1, 2, 3, 4, 5, 6, 7, 8}};

// A general bag holding every kind 1-14: nested bags and arrays (an array
// of bags among them), an Interface and an "@" field that no document has.
ComPtr<IZTData> GeneralBagOfEveryKind(IUnknown* object) {
  // Several values lie where a wrong type would show: 200 does not fit a signed byte, 60000 does
  // not fit a signed 16-bit number, and the negative ones change if they are read as unsigned.
  auto bag = MakeBag();
  bag->SetBool(u"b", 1);
  bag->SetByte(u"y", 200);
  bag->SetChar(u"c", -100);
  bag->SetWord(u"w", 60000);
  bag->SetShort(u"s", -30000);
  bag->SetDWord(u"dw", 0xDEADBEEF);
  bag->SetInt(u"n", -7);
  bag->SetStr(u"str", u"\u4E2D\u6587 text");
  bag->SetBuf(u"buf", MakeBuffer({0, 1, 2, 255}).Get());
  bag->SetInterface(u"i", IID_IUnknown, object);
  bag->SetGuid(u"g", kGuid);
  // This is -1125899906842624, far outside 32 bits, so dropping the upper half changes the value.
  bag->SetInt64(u"l", -(1LL << 50));
  bag->SetInt(u"@hidden", 1);
  ComPtr<IZTData> child;
  bag->SetNewData(u"d", &child);
  child->SetStr(u"inner", u"x");
  ComPtr<IZTArray> grand;
  child->SetNewArray(u"words", &grand);
  grand->AddWord(1);
  grand->AddWord(2);
  ComPtr<IZTArray> bags;
  bag->SetNewArray(u"a", &bags);
  // The elements get k = 0 and k = 1, so the two bags differ and a swapped order changes the
  // bytes.
  for (int i = 0; i < 2; ++i) {
    ComPtr<IZTData> element;
    bags->AddNewData(&element);
    element->SetInt64(u"k", i);
  }
  return bag;
}

TEST(SSODoc, TypesOneToFourteenGiveTheSameBytesInBothFamilies) {
  // The object lives on the stack and the bag is given its pointer. It is declared before the bag
  // so that it is destroyed after it.
  Counted object;
  auto general = GeneralBagOfEveryKind(&object);
  const Bytes8 doc = AnyDocOf(general.Get());
  // A failed GetDoc shows up as an empty vector, so this has to hold before the document can serve
  // as the reference for the comparisons below.
  ASSERT_FALSE(doc.empty());

  auto sso = MakeSSOBag();
  ASSERT_EQ(LoadAny(sso.Get(), doc), S_OK);
  EXPECT_EQ(AnyDocOf(sso.Get()), doc);
  // Going back to the general family closes the circle: the bytes written by the SSO bag must load
  // there and come out unchanged once more.
  auto back = MakeBag();
  ASSERT_EQ(LoadAny(back.Get(), AnyDocOf(sso.Get())), S_OK);
  EXPECT_EQ(AnyDocOf(back.Get()), doc);

  // Values as the SSO getters give them; nested objects are SSO objects.
  ComPtr<IZTSSOBuffer> buf;
  ASSERT_EQ(sso->GetBuf(u"buf", &buf), S_OK);
  EXPECT_EQ(BufferBytes(buf.Get()), (Bytes8{0, 1, 2, 255}));
  GUID g{};
  ASSERT_EQ(sso->GetGuid(u"g", &g), S_OK);
  EXPECT_EQ(g, kGuid);
  ComPtr<IZTSSODataRead> child;
  ASSERT_EQ(sso->GetDataRead(u"d", &child), S_OK);
  ComPtr<IZTSSOArrayRead> words;
  ASSERT_EQ(child->GetArrayRead(u"words", &words), S_OK);
  WORD w = 0;
  // Index 1 is the second of the words 1 and 2, so 2 is expected; the zero set before the call
  // could not pass for it.
  ASSERT_EQ(words->GetWord(1, &w), S_OK);
  EXPECT_EQ(w, 2);
  ComPtr<IZTSSOArrayRead> bags;
  ASSERT_EQ(sso->GetArrayRead(u"a", &bags), S_OK);
  ComPtr<IZTSSODataRead> element;
  ASSERT_EQ(bags->GetDataRead(1, &element), S_OK);
  // The document came from general objects, but the nested objects read from it must belong to the
  // SSO family. Asking each one for the general interfaces and for the change interface has to
  // fail.
  for (IUnknown* nested : {static_cast<IUnknown*>(child.Get()), static_cast<IUnknown*>(words.Get()),
                           static_cast<IUnknown*>(element.Get())}) {
    ComPtr<IUnknown> general_itf, change;
    EXPECT_EQ(nested->QueryInterface(IID_IZTData, general_itf.AsOut()), E_NOINTERFACE);
    EXPECT_EQ(nested->QueryInterface(IID_IZTArray, general_itf.AsOut()), E_NOINTERFACE);
    EXPECT_EQ(nested->QueryInterface(IID_IZTChangeObject, change.AsOut()), E_NOINTERFACE);
  }
  // Equal has three outcomes here: E_FAIL for null, S_OK for equal bags and S_FALSE once n changes
  // from -7 to 8. S_FALSE counts as a success code, so SUCCEEDED cannot tell equal from different.
  EXPECT_EQ(sso->Equal(nullptr), E_FAIL);
  auto again = MakeSSOBag();
  ASSERT_EQ(LoadAny(again.Get(), doc), S_OK);
  EXPECT_EQ(sso->Equal(again.Get()), S_OK);
  again->SetInt(u"n", 8);
  EXPECT_EQ(sso->Equal(again.Get()), S_FALSE);
}

// An array document of each element kind reads into an SSO array and is
// written back unchanged.
TEST(SSODoc, ArrayDocumentsOfEveryKindGiveTheSameBytes) {
  // The fill functions are lambdas without captures, which convert to plain function pointers, so
  // the whole table can be a constant array.
  struct Case {
    const char* kind;
    void (*fill)(IZTArray*);
  };
  const Case cases[] = {
      {"Bool", [](IZTArray* a) { a->AddBool(1), a->AddBool(0); }},
      {"Byte", [](IZTArray* a) { a->AddByte(1), a->AddByte(255); }},
      {"Char", [](IZTArray* a) { a->AddChar(-1), a->AddChar(5); }},
      {"Word", [](IZTArray* a) { a->AddWord(65535), a->AddWord(5); }},
      {"Short", [](IZTArray* a) { a->AddShort(-2), a->AddShort(3); }},
      {"DWord", [](IZTArray* a) { a->AddDWord(0xFFFFFFFF), a->AddDWord(0); }},
      {"Int", [](IZTArray* a) { a->AddInt(-5), a->AddInt(6); }},
      {"Str", [](IZTArray* a) { a->AddStr(u"ab"), a->AddStr(u""); }},
      {"Buf", [](IZTArray* a) { a->AddBuf(MakeBuffer({7, 8}).Get()), a->AddBuf(nullptr); }},
      {"Data",
       [](IZTArray* a) {
         ComPtr<IZTData> d;
         a->AddNewData(&d);
         d->SetStr(u"x", u"y");
       }},
      {"Array",
       [](IZTArray* a) {
         ComPtr<IZTArray> inner;
         a->AddNewArray(&inner);
         inner->AddInt64(9);
       }},
      {"Guid", [](IZTArray* a) { a->AddGuid(kGuid); }},
      {"Int64", [](IZTArray* a) { a->AddInt64(-(1LL << 40)), a->AddInt64(1); }},
  };
  for (const Case& c : cases) {
    // Both arrays are new in each round, so each document holds elements of one kind. Among the
    // elements are an empty string and a null buffer, which must survive the trip as well.
    auto general = MakeArray();
    c.fill(general.Get());
    const Bytes8 doc = AnyDocOf(general.Get());
    auto sso = MakeSSOArray();
    ASSERT_EQ(LoadAny(sso.Get(), doc), S_OK) << c.kind;
    EXPECT_EQ(AnyDocOf(sso.Get()), doc) << c.kind;
  }
}

// Documents holding a Double or BufTyped value anywhere are malformed for
// the SSO family.
TEST(SSODoc, DoubleAndBufTypedAreMalformedAtAnyDepth) {
  // Every fill function receives both a bag and an array and uses one of them. The flag says which
  // of the two gives the document and which SSO object has to refuse it.
  struct Case {
    const char* what;
    bool array;  // the document is an array's
    void (*fill)(IZTData* bag, IZTArray* array);
  };
  const Case cases[] = {
      {"Double field", false, [](IZTData* b, IZTArray*) { b->SetDouble(u"d", 0.5); }},
      {"BufTyped field", false, [](IZTData* b, IZTArray*) { b->SetBufTyped(u"t", MakeBuffer({1, 2}).Get(), 3); }},
      {"Double in a nested bag", false,
       [](IZTData* b, IZTArray*) {
         b->SetStr(u"before", u"kept?");
         ComPtr<IZTData> child;
         b->SetNewData(u"child", &child);
         child->SetDouble(u"d", 1.5);
       }},
      {"BufTyped in a nested array", false,
       [](IZTData* b, IZTArray*) {
         ComPtr<IZTArray> child;
         b->SetNewArray(u"list", &child);
         child->AddBufTyped(MakeBuffer({4}).Get(), 1);
       }},
      {"Double elements", true, [](IZTData*, IZTArray* a) { a->AddDouble(2.5); }},
      {"BufTyped elements", true, [](IZTData*, IZTArray* a) { a->AddBufTyped(MakeBuffer({}).Get(), 7); }},
      {"Double in a bag element", true,
       [](IZTData*, IZTArray* a) {
         ComPtr<IZTData> element;
         a->AddNewData(&element);
         element->SetDouble(u"d", 3.5);
       }},
  };
  for (const Case& c : cases) {
    auto bag = MakeBag();
    auto array = MakeArray();
    c.fill(bag.Get(), array.Get());
    // The counters are read after the general objects are filled and before an SSO object exists.
    const UINT bytes = GetDataMemoryUsage();
    const UINT bags = GetDataCount();
    if (c.array) {
      auto sso = MakeSSOArray();
      EXPECT_EQ(LoadAny(sso.Get(), AnyDocOf(array.Get())), ZT_E_MALFORMED_DOCUMENT) << c.what;
    } else {
      auto sso = MakeSSOBag();
      EXPECT_EQ(LoadAny(sso.Get(), AnyDocOf(bag.Get())), ZT_E_MALFORMED_DOCUMENT) << c.what;
    }
    // The SSO object went out of scope at the closing brace above, while the general bag and array
    // are still alive as they were at the first reading. Equal numbers therefore mean that the
    // refused load left no bytes and no bags behind, not even the fields read before the refused
    // one.
    EXPECT_EQ(GetDataMemoryUsage(), bytes) << c.what;
    EXPECT_EQ(GetDataCount(), bags) << c.what;
  }
}

// A field the SSO bag cannot store is skipped and the reading goes on past
// its value, which is freed (nested objects released); the general bag
// stops with E_FAIL.
TEST(SSODoc, AFieldThatCannotBeStoredIsSkipped) {
  auto nested = MakeBag();
  nested->SetStr(u"inner", u"v");
  auto list = MakeArray();
  list->AddStr(u"e");
  // The first record makes x an Int with the value 5. The next five carry the same name with other
  // types and must be skipped with their values, nested objects included. The second Int then
  // turns x into 6, and y shows that the reader was still at the right position, which leaves two
  // fields.
  const Bytes8 doc = DocBuilder()
                         .Record(ZT_DATA_TYPE_INT, u"x", U32(5))
                         .Record(ZT_DATA_TYPE_STR, u"x", Utf16(u"text"))
                         .Record(ZT_DATA_TYPE_DATA, u"x", DocOf(nested.Get()))
                         .Record(ZT_DATA_TYPE_ARRAY, u"x", AnyDocOf(list.Get()))
                         .Record(ZT_DATA_TYPE_GUID, u"x", Bytes8(16, 7))
                         .Record(ZT_DATA_TYPE_INT64, u"x", Bytes8(8, 7))
                         .Record(ZT_DATA_TYPE_INT, u"x", U32(6))
                         .Record(ZT_DATA_TYPE_BYTE, u"y", {9})
                         .Build();
  auto sso = MakeSSOBag();
  ASSERT_EQ(LoadAny(sso.Get(), doc), S_OK);
  UINT count = 0;
  sso->GetFieldCount(&count);
  EXPECT_EQ(count, 2u);
  INT x = 0;
  EXPECT_EQ(sso->GetInt(u"x", &x), S_OK);
  EXPECT_EQ(x, 6) << "a later record of the field's own type still replaces it";
  BYTE y = 0;
  EXPECT_EQ(sso->GetByte(u"y", &y), S_OK);
  EXPECT_EQ(y, 9);

  // The same bytes stop the general bag at the first record whose type differs from the stored
  // field, so the two families part ways here on purpose of the check above.
  auto general = MakeBag();
  EXPECT_EQ(LoadAny(general.Get(), doc), E_FAIL);
}

TEST(SSODoc, FieldsPastAFullBagAreSkipped) {
  // 255 * 32 is 8160 fields. The loop runs up to and including that number, so it writes 8161
  // records with different names, one more than fits.
  constexpr UINT kFull = 255 * 32;
  DocBuilder builder;
  for (UINT i = 0; i <= kFull; ++i) builder.Record(ZT_DATA_TYPE_BYTE, u"f" + std::u16string(1, char16_t(0x4E00 + i)), {1});
  builder.Record(ZT_DATA_TYPE_BYTE, u"f" + std::u16string(1, char16_t(0x4E00)), {2});  // replaces nothing: full
  auto sso = MakeSSOBag();
  // Running out of room is not an error for the load: it reports S_OK although records were
  // dropped, so a caller has to look at the field count to notice.
  ASSERT_EQ(LoadAny(sso.Get(), builder.Build()), S_OK);
  UINT count = 0;
  sso->GetFieldCount(&count);
  EXPECT_EQ(count, kFull);
  BYTE last = 0;
  // Names end in a code unit counted up from 0x4E00. The record with index 8160 ends in 0x6DE0 and
  // is the first one without room, so it must not be found.
  const std::u16string dropped = u"f" + std::u16string(1, char16_t(0x4E00 + kFull));
  EXPECT_EQ(sso->GetByte(dropped.c_str(), &last), ZT_E_FIELD_NOT_FOUND);
}

TEST(SSODoc, ReaderChecksAsTheGeneralOne) {
  struct Case {
    const char* what;
    Bytes8 doc;
    // The code that loading the document into an empty SSO bag must return.
    HRESULT bag;
  };
  const Case cases[] = {
      {"3 bytes", {0x5A, 0x44, 0x01}, E_FAIL},
      {"5 bytes", {0x5A, 0x44, 0x01, 0x01, 0x00}, ZT_E_MALFORMED_DOCUMENT},
      {"array magic", {0x5A, 0x41, 0x01, 0x01, 0x00, 0x00}, ZT_E_MALFORMED_DOCUMENT},
      {"one byte too many", {0x5A, 0x44, 0x01, 0x01, 0x00, 0x00, 0x00}, ZT_E_MALFORMED_DOCUMENT},
      {"Interface record", DocBuilder().Record(ZT_DATA_TYPE_INTERFACE, u"i", {}).Build(), ZT_E_MALFORMED_DOCUMENT},
      {"type 17", DocBuilder().Record(17, u"i", {}).Build(), ZT_E_MALFORMED_DOCUMENT},
      {"short Int", DocBuilder().Record(ZT_DATA_TYPE_INT, u"i", {1, 2}).Build(), ZT_E_MALFORMED_DOCUMENT},
  };
  // Two failures are kept apart. The 3-byte input gives E_FAIL, the code that null arguments get
  // below, while all the other cases give the malformed code.
  for (const Case& c : cases) {
    auto sso = MakeSSOBag();
    EXPECT_EQ(LoadAny(sso.Get(), c.doc), c.bag) << c.what;
  }
  auto sso = MakeSSOBag();
  EXPECT_EQ(sso->SetDoc2(0, nullptr), E_FAIL);
  EXPECT_EQ(sso->SetDoc(nullptr), E_FAIL);
  EXPECT_EQ(sso->GetDoc(nullptr), E_FAIL);
  auto array = MakeSSOArray();
  EXPECT_EQ(array->SetDoc(nullptr), E_FAIL);
  EXPECT_EQ(array->GetDoc(nullptr), E_FAIL);
}

TEST(SSODoc, SetDocLeavesTheBufferAsItWas) {
  auto general = MakeBag();
  general->SetStr(u"name", u"value");
  const Bytes8 doc = AnyDocOf(general.Get());
  auto buf = MakeSSOBuffer(doc);
  auto sso = MakeSSOBag();
  ASSERT_EQ(sso->SetDoc(buf.Get()), S_OK);
  // The second load from the same buffer would fail or give something else if the first had
  // consumed or changed the bytes.
  ASSERT_EQ(sso->SetDoc(buf.Get()), S_OK);
  EXPECT_EQ(BufferBytes(buf.Get()), doc);
  EXPECT_EQ(AnyDocOf(sso.Get()), doc);
}

TEST(SSODoc, ATreeContainingItselfHasNoDocument) {
  auto bag = MakeSSOBag();
  ASSERT_EQ(bag->SetData(u"self", bag.Get()), S_OK);
  ComPtr<IZTSSOBuffer> doc;
  EXPECT_EQ(bag->GetDoc(&doc), E_FAIL);
  // A failed GetDoc must leave the out pointer null, so the caller has nothing to release.
  EXPECT_EQ(doc.Get(), nullptr);
  auto other = MakeSSOBag();
  // CopyTo fails on the same cycle with the same code, so copying is no way round the missing
  // document.
  EXPECT_EQ(bag->CopyTo(other.Get()), E_FAIL);
  EXPECT_EQ(bag->RemoveAField(u"self", 0), S_OK);  // breaks the cycle

  auto array = MakeSSOArray();
  ASSERT_EQ(array->AddArray(array.Get()), S_OK);
  ComPtr<IZTSSOBuffer> arrayDoc;
  EXPECT_EQ(array->GetDoc(&arrayDoc), E_FAIL);
  // Emptying the array drops the reference it holds on itself. Without this step the count would
  // not reach zero when the ComPtr goes.
  EXPECT_EQ(array->RemoveAll(), S_OK);
}

}  // namespace
}  // namespace nimbic::data::testing
