// The SSO bag: capacity in blocks of 32, the 8160-field limit, the results
// that differ from the general bag, no statistics, no log lines.
#include <string>

#include <gtest/gtest.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/ids.h>

#include "data/sso_data.h"
#include "data/sso_data_array.h"
#include "sso_test_util.h"
#include "support/log_capture.h"

namespace nimbic::data::testing {
namespace {

// Casts down without a check, so the bag must really be a CZTSSOData, as those from MakeSSOBag and
// SetNewData are. Tests act through the IZTSSOData interface and use this cast for the slot
// capacity and the debug flag. Object lifetimes are followed separately, through the reference
// count of a Counted object that outlives the bags holding it.
CZTSSOData& Impl(IZTSSOData* bag) { return *static_cast<CZTSSOData*>(bag); }

// Gives each index its own two-unit name. The largest index used here, 8160, yields 0x4E00 +
// 0x1FE0 = 0x6DE0, which is below the surrogate range, so each name is valid UTF-16.
std::u16string Name(UINT i) { return u"f" + std::u16string(1, char16_t(0x4E00 + i)); }

TEST(SSOBag, CapacityGrowsInBlocksOf32) {
  struct Case {
    UINT fields;
    UINT slots;
  };
  // Full blocks and the first field after them are paired: 32 fields keep 32 slots and 33 take 64,
  // then 64 keep 64 and 65 take 96.
  for (const Case c : {Case{0, 0}, Case{1, 32}, Case{32, 32}, Case{33, 64}, Case{64, 64}, Case{65, 96}}) {
    auto bag = MakeSSOBag();
    for (UINT i = 0; i < c.fields; ++i) ASSERT_EQ(bag->SetInt(Name(i).c_str(), 1), S_OK);
    EXPECT_EQ(Impl(bag.Get()).CapacitySlots(), c.slots) << c.fields << " fields";
  }
}

using SSOBagLog = nimbic::testing::LogCaptureTest;

// 255 blocks of 32: the 8161st field would wrap the block counter and is
// refused; as at the general bag's limit, so is every other Set. Neither
// the refused Sets nor a document read past the limit write a log line.
TEST_F(SSOBagLog, The8161stFieldIsRefusedWithoutALogLine) {
  constexpr UINT kFull = 255 * 32;
  auto bag = MakeSSOBag();
  for (UINT i = 0; i < kFull; ++i) ASSERT_EQ(bag->SetByte(Name(i).c_str(), 1), S_OK) << i;
  EXPECT_EQ(Impl(bag.Get()).CapacitySlots(), kFull);

  EXPECT_EQ(bag->SetByte(Name(kFull).c_str(), 1), E_INVALIDARG);
  // This field exists and has the same type, so no slot would be needed, yet the Set is refused as
  // well. The read further down confirms that the old value 1 survived.
  EXPECT_EQ(bag->SetByte(Name(0).c_str(), 2), E_INVALIDARG);
  ComPtr<IZTSSOData> child;
  EXPECT_EQ(bag->SetNewData(u"child", &child), E_INVALIDARG);
  EXPECT_EQ(child.Get(), nullptr);
  UINT count = 0;
  bag->GetFieldCount(&count);
  EXPECT_EQ(count, kFull);
  BYTE b = 0;
  EXPECT_EQ(bag->GetByte(Name(0).c_str(), &b), S_OK);
  EXPECT_EQ(b, 1);

  // Removal still works on a full bag and lifts the refusal: the count drops to 8159, so one new
  // name fits again.
  ASSERT_EQ(bag->RemoveAField(Name(0).c_str(), 0), S_OK);
  EXPECT_EQ(bag->SetByte(Name(kFull).c_str(), 3), S_OK);

  DocBuilder past;
  // The bound is inclusive, so the document holds 8161 records, one more than a bag can take.
  // Loading it still reports S_OK.
  for (UINT i = 0; i <= kFull; ++i) past.Record(ZT_DATA_TYPE_BYTE, Name(i), {1});
  EXPECT_EQ(LoadAny(bag.Get(), past.Build()), S_OK);
  EXPECT_TRUE(Records().empty()) << Records().size() << " log records";
}

TEST(SSOBag, RemoveAField) {
  struct Case {
    const char16_t* name;
    BYTE type;
    HRESULT result;
    bool gone;  // "x" is absent afterwards
  };
  const Case cases[] = {
      {u"never-stored-anywhere-sso", 0, S_OK, false},
      {u"y", 0, S_OK, false},  // interned by another bag, absent here
      {u"x", ZT_DATA_TYPE_STR, ZT_E_TYPE_DIFFERS, false},
      {u"x", ZT_DATA_TYPE_INT, S_OK, true},
      {u"x", 0, S_OK, true},
      {nullptr, 0, E_INVALIDARG, false},
  };
  // Declared outside the loop so that it stays alive, and with it the stored name y, while the
  // cases run.
  auto other = MakeSSOBag();
  other->SetInt(u"y", 1);
  for (const Case& c : cases) {
    // A fresh bag for each case, since a successful removal would otherwise change what the next
    // case finds.
    auto bag = MakeSSOBag();
    bag->SetInt(u"x", 1);
    bag->SetInt(u"z", 2);
    EXPECT_EQ(bag->RemoveAField(c.name, c.type), c.result) << (c.name ? "named" : "null");
    // Type 0 means different things in the two calls. RemoveAField takes it as whatever type the
    // field has, while IsFieldType matches it against an absent field: S_OK once x is gone,
    // S_FALSE while x is still stored as an Int.
    EXPECT_EQ(bag->IsFieldType(u"x", 0), c.gone ? S_OK : S_FALSE);
  }
}

TEST(SSOBag, EnumDataIsNotImplemented) {
  auto bag = MakeSSOBag();
  // Serves just as a non-null value that EnumData has to overwrite with null; it is not
  // dereferenced as an enumerator.
  auto* sentinel = reinterpret_cast<IZTSSOEnumData*>(bag.Get());
  IZTSSOEnumData* e = sentinel;
  EXPECT_EQ(bag->EnumData(&e), E_NOTIMPL);
  EXPECT_EQ(e, nullptr);
  // A null output pointer gives the same result, so EnumData has to test the pointer before
  // clearing what it points to.
  EXPECT_EQ(bag->EnumData(nullptr), E_NOTIMPL);
}

TEST(SSOBag, InterfacesAnswered) {
  auto bag = MakeSSOBag();
  auto array = MakeSSOArray();
  struct Case {
    IUnknown* object;
    const IID* iid;
    bool answered;
  };
  // Besides refusing the general interfaces, the table fixes a difference within the family: the
  // bag answers IDebugAssert and the array does not.
  const Case cases[] = {
      {bag.Get(), &IID_IZTSSOData, true},       {bag.Get(), &IID_IZTSSODataRead, true},
      {bag.Get(), &IID_IDispatch, true},        {bag.Get(), &IID_IDebugAssert, true},
      {bag.Get(), &IID_IZTData, false},         {bag.Get(), &IID_IZTDataRead, false},
      {bag.Get(), &IID_IZTChangeObject, false}, {array.Get(), &IID_IZTSSOArray, true},
      {array.Get(), &IID_IZTSSOArrayRead, true}, {array.Get(), &IID_IDispatch, true},
      {array.Get(), &IID_IZTArray, false},      {array.Get(), &IID_IZTChangeObject, false},
      {array.Get(), &IID_IDebugAssert, false},
  };
  for (const Case& c : cases) {
    ComPtr<IUnknown> got;
    EXPECT_EQ(SUCCEEDED(c.object->QueryInterface(*c.iid, got.AsOut())), c.answered);
  }
}

TEST(SSOBag, DebugFlagIsSetAtCreationAndPassedToChildren) {
  auto bag = MakeSSOBag();
  EXPECT_TRUE(Impl(bag.Get()).DebugAssertEnabled());
  // Off comes first because a new bag starts with the flag on; a child that merely used the
  // default would fail the first pass. The second pass stores a new child under the same name and
  // expects it to follow the flag as it is then.
  for (BYTE enable : {0, 1}) {
    ComPtr<IDebugAssert> debug;
    ASSERT_EQ(bag->QueryInterface(IID_IDebugAssert, debug.AsOut()), S_OK);
    debug->SetDebugAssert(enable);
    ComPtr<IZTSSOData> child;
    ASSERT_EQ(bag->SetNewData(u"child", &child), S_OK);
    EXPECT_EQ(Impl(child.Get()).DebugAssertEnabled(), enable != 0);
  }
  ComPtr<IZTSSOData> created;
  ASSERT_TRUE(Util::SSOData::CreateZTData(&created));
  EXPECT_TRUE(Impl(created.Get()).DebugAssertEnabled());
}

TEST(SSOBag, NullObjectsChangeNothing) {
  auto bag = MakeSSOBag();
  // S_OK does not mean that something was stored: a null bag or array adds no field, as the count
  // of 0 shows.
  EXPECT_EQ(bag->SetData(u"d", nullptr), S_OK);
  EXPECT_EQ(bag->SetArray(u"a", nullptr), S_OK);
  UINT count = 1;
  bag->GetFieldCount(&count);
  EXPECT_EQ(count, 0u);
  // A null interface is different: it creates a field that holds null, and reading it succeeds
  // with a null pointer.
  EXPECT_EQ(bag->SetInterface(u"i", IID_IUnknown, nullptr), S_OK);
  ComPtr<IUnknown> got;
  EXPECT_EQ(bag->GetInterface(u"i", IID_IUnknown, &got), S_OK);
  EXPECT_EQ(got.Get(), nullptr);
}

// Unlike the SSO array, the bag asks the stored object for the identifier.
TEST(SSOBag, GetInterfaceQueriesTheStoredObject) {
  Counted object;
  auto bag = MakeSSOBag();
  // The bag stores the object under an identifier the object does not support. The mismatch shows
  // up on reading, as E_NOINTERFACE in the second case.
  ASSERT_EQ(bag->SetInterface(u"i", IID_IZTSSOData, &object), S_OK);
  ASSERT_EQ(bag->SetInterface(u"none", IID_IUnknown, nullptr), S_OK);
  struct Case {
    const char16_t* name;
    const IID* iid;
    HRESULT result;
    IUnknown* got;
  };
  // A stored null yields S_OK with null for an identifier, since there is no object to ask,
  // whereas an absent name is reported as not found.
  const Case cases[] = {
      {u"i", &IID_IUnknown, S_OK, &object},
      {u"i", &IID_IZTSSOData, E_NOINTERFACE, nullptr},
      {u"none", &IID_IZTSSOData, S_OK, nullptr},
      {u"absent-sso", &IID_IUnknown, ZT_E_FIELD_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    IUnknown* got = reinterpret_cast<IUnknown*>(bag.Get());  // overwritten in every case
    EXPECT_EQ(bag->GetInterface(c.name, *c.iid, &got), c.result);
    EXPECT_EQ(got, c.got);
    // A successful GetInterface hands over a reference, and this raw pointer has no owner to drop
    // it. Without the Release the final count would be 3 instead of 2, one for the object itself
    // and one for the bag.
    if (got) got->Release();
  }
  EXPECT_EQ(bag->GetInterface(u"none", IID_IUnknown, nullptr), E_FAIL);
  EXPECT_EQ(object.refs, 2u);
}

TEST(SSOBag, FieldsKeepTheirTypeAndPlace) {
  auto bag = MakeSSOBag();
  ASSERT_EQ(bag->SetInt(u"a", 1), S_OK);
  ASSERT_EQ(bag->SetStr(u"b", u"text"), S_OK);
  // A Set with another type is refused and leaves the field alone; one with the same type
  // overwrites the value in place, so a is still field 0 below.
  EXPECT_EQ(bag->SetWord(u"a", 2), ZT_E_TYPE_DIFFERS);
  ASSERT_EQ(bag->SetInt(u"a", 5), S_OK);
  INT a = 0;
  EXPECT_EQ(bag->GetInt(u"a", &a), S_OK);
  EXPECT_EQ(a, 5);
  WORD w = 0;
  EXPECT_EQ(bag->GetWord(u"a", &w), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(bag->GetWord(u"never-stored-sso", &w), ZT_E_FIELD_NOT_FOUND);
  BYTE type = 9;
  EXPECT_EQ(bag->FieldType(u"missing", &type), ZT_E_FIELD_NOT_FOUND);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(bag->FieldType(u"b", &type), S_OK);
  EXPECT_EQ(type, ZT_DATA_TYPE_STR);
  BSTR name = nullptr;
  ASSERT_EQ(bag->GetFieldName(0, &name), S_OK);
  EXPECT_EQ(TakeBstr(name), u"a");
  EXPECT_EQ(bag->GetFieldName(2, &name), E_FAIL);
  LONGLONG l = 0;
  // The field a is an Int, so a type check would give ZT_E_TYPE_DIFFERS; E_INVALIDARG shows that
  // the null output pointer is rejected first.
  EXPECT_EQ(bag->GetInt64(u"a", nullptr), E_INVALIDARG);
  EXPECT_EQ(bag->SetInt64(u"l", -3), S_OK);
  EXPECT_EQ(bag->GetInt64(u"l", &l), S_OK);
  EXPECT_EQ(l, -3);
}

TEST(SSOBag, CopyToDeepCopiesIntoAnotherSSOBag) {
  Counted object;
  auto source = MakeSSOBag();
  source->SetInt(u"x", 1);
  source->SetBuf(u"buf", MakeSSOBuffer({1, 2, 3}).Get());
  source->SetInterface(u"i", IID_IUnknown, &object);
  ComPtr<IZTSSOData> child;
  source->SetNewData(u"child", &child);
  child->SetStr(u"s", u"v");
  ComPtr<IZTSSOArray> list;
  source->SetNewArray(u"list", &list);
  list->AddShort(-4);

  auto target = MakeSSOBag();
  // The target holds x as a string and the source as an Int. A plain SetInt would be refused here,
  // but CopyTo replaces the field, type included, and puts it after first.
  target->SetStr(u"x", u"replaced");
  target->SetInt(u"first", 0);
  EXPECT_EQ(source->CopyTo(nullptr), E_FAIL);
  EXPECT_EQ(source->CopyTo(source.Get()), S_OK);
  ASSERT_EQ(source->CopyTo(target.Get()), S_OK);
  EXPECT_EQ(target->IsFieldType(u"x", ZT_DATA_TYPE_INT), S_OK);
  BSTR name = nullptr;
  target->GetFieldName(0, &name);
  EXPECT_EQ(TakeBstr(name), u"first") << "x moved to the end";
  // One reference is the object's own, one belongs to the source and one to the target. Bags and
  // arrays are copied deeply, interface pointers are not.
  EXPECT_EQ(object.refs, 3u) << "the Interface field is shared";

  ComPtr<IZTSSOData> copied;
  ASSERT_EQ(target->GetData(u"child", &copied), S_OK);
  EXPECT_NE(copied.Get(), child.Get());
  ComPtr<IZTSSOArray> copiedList;
  ASSERT_EQ(target->GetArray(u"list", &copiedList), S_OK);
  EXPECT_NE(copiedList.Get(), list.Get());
  // The field first exists in the target alone and has to go before the two bags can compare
  // equal.
  ASSERT_EQ(target->RemoveAField(u"first", 0), S_OK);
  EXPECT_EQ(source->Equal(target.Get()), S_OK);
}

// Every object an SSO bag or array creates for the caller or for itself is
// of the SSO family: children, buffers, documents, and the children that a
// document read or a copy makes.
TEST(SSOBag, EverythingItCreatesIsOfTheFamily) {
  auto bag = MakeSSOBag();
  auto list = MakeSSOArray();
  // Bags, buffers and arrays go into separate arrays because an array accepts a single element
  // type.
  auto bags = MakeSSOArray();
  bag->SetBuf(u"buf", MakeSSOBuffer({1}).Get());
  list->AddBuf(MakeSSOBuffer({2}).Get());
  ComPtr<IZTSSOData> newData, insertedData;
  ComPtr<IZTSSOArray> newArray, insertedArray;
  ASSERT_EQ(bag->SetNewData(u"d", &newData), S_OK);
  ASSERT_EQ(bag->SetNewArray(u"a", &newArray), S_OK);
  ASSERT_EQ(bags->AddNewData(&insertedData), S_OK);
  // Reuses the pointer, so the table below checks the bag from InsertNewData, not the one from
  // AddNewData.
  ASSERT_EQ(bags->InsertNewData(0, &insertedData), S_OK);
  auto lists = MakeSSOArray();
  ASSERT_EQ(lists->InsertNewArray(0, &insertedArray), S_OK);
  ComPtr<IZTSSOBuffer> bagBuf, listBuf, bagDoc, listDoc;
  ASSERT_EQ(bag->GetBuf(u"buf", &bagBuf), S_OK);
  ASSERT_EQ(list->GetBuf(0, &listBuf), S_OK);
  ASSERT_EQ(bag->GetDoc(&bagDoc), S_OK);
  ASSERT_EQ(list->GetDoc(&listDoc), S_OK);
  auto read = MakeSSOBag();
  ASSERT_EQ(read->SetDoc(bagDoc.Get()), S_OK);
  ComPtr<IZTSSOData> readData;
  ComPtr<IZTSSOArray> readArray;
  ASSERT_EQ(read->GetData(u"d", &readData), S_OK);
  ASSERT_EQ(read->GetArray(u"a", &readArray), S_OK);
  auto readBags = MakeSSOArray();
  ASSERT_EQ(LoadAny(readBags.Get(), AnyDocOf(bags.Get())), S_OK);
  ComPtr<IZTSSOData> readElement;
  ASSERT_EQ(readBags->GetData(0, &readElement), S_OK);
  auto copy = MakeSSOBag();
  ASSERT_EQ(bag->CopyTo(copy.Get()), S_OK);
  ComPtr<IZTSSOData> copiedData;
  ComPtr<IZTSSOArray> copiedArray;
  ASSERT_EQ(copy->GetData(u"d", &copiedData), S_OK);
  ASSERT_EQ(copy->GetArray(u"a", &copiedArray), S_OK);

  struct Case {
    const char* what;
    IUnknown* object;
    const IID* own;
  };
  const Case cases[] = {
      {"SetNewData", newData.Get(), &IID_IZTSSOData},
      {"SetNewArray", newArray.Get(), &IID_IZTSSOArray},
      {"InsertNewData", insertedData.Get(), &IID_IZTSSOData},
      {"InsertNewArray", insertedArray.Get(), &IID_IZTSSOArray},
      {"bag GetBuf", bagBuf.Get(), &IID_IZTSSOBuffer},
      {"array GetBuf", listBuf.Get(), &IID_IZTSSOBuffer},
      {"bag GetDoc", bagDoc.Get(), &IID_IZTSSOBuffer},
      {"array GetDoc", listDoc.Get(), &IID_IZTSSOBuffer},
      {"bag read from a document", readData.Get(), &IID_IZTSSOData},
      {"array read from a document", readArray.Get(), &IID_IZTSSOArray},
      {"array element read from a document", readElement.Get(), &IID_IZTSSOData},
      {"bag made by CopyTo", copiedData.Get(), &IID_IZTSSOData},
      {"array made by CopyTo", copiedArray.Get(), &IID_IZTSSOArray},
  };
  // Membership is tested from both sides: each object must answer its own SSO interface and refuse
  // each of the four general ones.
  for (const Case& c : cases) {
    ComPtr<IUnknown> got;
    EXPECT_EQ(c.object->QueryInterface(*c.own, got.AsOut()), S_OK) << c.what;
    for (const IID* general : {&IID_IZTData, &IID_IZTArray, &IID_IZTBuffer, &IID_IZTChangeObject})
      EXPECT_EQ(c.object->QueryInterface(*general, got.AsOut()), E_NOINTERFACE) << c.what;
  }
}

// Creating, filling, reading, emptying and destroying SSO objects leaves the
// statistics where they were at every step.
TEST(SSOBag, StatisticsAreUntouched) {
  // The counters are compared with their values at the start and not with zero, so general objects
  // alive elsewhere in the process do not disturb the test.
  const UINT bytes = GetDataMemoryUsage();
  const UINT bags = GetDataCount();
  auto unchanged = [&](const char* step) {
    EXPECT_EQ(GetDataMemoryUsage(), bytes) << step;
    EXPECT_EQ(GetDataCount(), bags) << step;
  };
  {
    auto bag = MakeSSOBag();
    auto array = MakeSSOArray();
    unchanged("created");
    // Forty fields go past the first block of 32, so the growth to 64 slots is covered by the
    // check as well.
    for (UINT i = 0; i < 40; ++i) bag->SetInt64(Name(i).c_str(), i);
    bag->SetStr(u"s", u"text");
    bag->SetBuf(u"b", MakeSSOBuffer({1, 2}).Get());
    bag->SetGuid(u"g", GUID{});
    ComPtr<IZTSSOData> child;
    bag->SetNewData(u"child", &child);
    child->SetStr(u"inner", u"x");
    ComPtr<IZTSSOArray> list;
    bag->SetNewArray(u"list", &list);
    list->AddInt64(5);
    for (int i = 0; i < 40; ++i) array->AddStr(u"element");
    unchanged("filled");
    const Bytes8 doc = AnyDocOf(bag.Get());
    auto read = MakeSSOBag();
    ASSERT_EQ(LoadAny(read.Get(), doc), S_OK);
    auto copy = MakeSSOBag();
    ASSERT_EQ(bag->CopyTo(copy.Get()), S_OK);
    auto arrayCopy = MakeSSOArray();
    ASSERT_EQ(array->CopyTo(arrayCopy.Get()), S_OK);
    ASSERT_EQ(LoadAny(arrayCopy.Get(), AnyDocOf(array.Get())), S_OK);
    unchanged("read and copied");
    bag->RemoveAField(u"s", 0);
    array->RemoveAt(0);
    array->RemoveAll();
    // Loading this document empties the bag, which exercises the release of its remaining fields,
    // the nested bag and list among them.
    ASSERT_EQ(LoadAny(bag.Get(), {0x5A, 0x44, 0x01, 0x01, 0x00, 0x00}), S_OK);
    unchanged("emptied");
  }
  unchanged("destroyed");
}

// Every reference a bag takes is given back: on replacement, removal,
// reading a document over the contents, and destruction.
TEST(SSOBag, ReferencesAreBalanced) {
  // The expected counts include the 1 a Counted object starts with, so 2 means that the bag holds
  // one reference and 1 that it holds none. The actions are plain function pointers, so their
  // lambdas cannot capture anything.
  struct Case {
    const char* what;
    void (*act)(IZTSSOData* bag, IUnknown* object);
    ULONG refsAfter;  // with the bag still alive
  };
  const Case cases[] = {
      {"stored", [](IZTSSOData* b, IUnknown* o) { b->SetInterface(u"i", IID_IUnknown, o); }, 2},
      {"replaced",
       [](IZTSSOData* b, IUnknown* o) {
         b->SetInterface(u"i", IID_IUnknown, o);
         // Storing null over the object must release the old pointer, even though the field itself
         // remains.
         b->SetInterface(u"i", IID_IUnknown, nullptr);
       },
       1},
      {"refused for another type",
       [](IZTSSOData* b, IUnknown* o) {
         b->SetInt(u"i", 1);
         // The field is an Int, so this Set fails; a reference taken before the type check has to
         // be given back.
         b->SetInterface(u"i", IID_IUnknown, o);
       },
       1},
      {"removed",
       [](IZTSSOData* b, IUnknown* o) {
         b->SetInterface(u"i", IID_IUnknown, o);
         b->RemoveAField(u"i", 0);
       },
       1},
      {"cleared by a document",
       [](IZTSSOData* b, IUnknown* o) {
         b->SetInterface(u"i", IID_IUnknown, o);
         LoadAny(b, {0x5A, 0x44, 0x01, 0x01, 0x00, 0x00});
       },
       1},
      {"in a nested array",
       [](IZTSSOData* b, IUnknown* o) {
         ComPtr<IZTSSOArray> list;
         b->SetNewArray(u"list", &list);
         // Adding the same object twice takes two references, one per element, hence 3. The local
         // list pointer is gone when the lambda returns, so the bag alone keeps the array alive.
         list->AddInterface(IID_IUnknown, o);
         list->AddInterface(IID_IUnknown, o);
       },
       3},
      {"read back through GetInterface",
       [](IZTSSOData* b, IUnknown* o) {
         b->SetInterface(u"i", IID_IUnknown, o);
         // Drops its reference at the end of the lambda, which leaves the count at 2.
         ComPtr<IUnknown> got;
         b->GetInterface(u"i", IID_IUnknown, &got);
       },
       2},
  };
  for (const Case& c : cases) {
    // Lives outside the inner block, so the bag is destroyed first and the last check sees whether
    // all its references, nested ones too, were returned.
    Counted object;
    {
      auto bag = MakeSSOBag();
      c.act(bag.Get(), &object);
      EXPECT_EQ(object.refs, c.refsAfter) << c.what;
    }
    EXPECT_EQ(object.refs, 1u) << c.what;
  }
}

}  // namespace
}  // namespace nimbic::data::testing
