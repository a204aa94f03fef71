// Fields of the property bag: storing, replacing, removing, every getter's
// result codes, limits and the statistics.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/ids.h>

#include "bag_test_util.h"
#include "data/name_table.h"
#include "data/zt_data.h"
#include "support/log_capture.h"

namespace nimbic::data::testing {
namespace {

using nimbic::testing::LogCaptureTest;

// The bytes are 1 to 16 without a repeat, so a swapped or shifted part cannot go unnoticed.
constexpr GUID kGuid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// Release returns the count left after it, so the pair gives the count the object had on entry: 1
// goes to 2 and back, and 1 is returned. The object must be alive, since a last release here would
// destroy it.
ULONG RefCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

// Each kind gets a value that would change under a wrong width or sign: Word 0xFFFE must not come
// back as -2, and Int64 uses a bit above the low 32.
TEST(BagFields, EveryKindReadsBackAsStored) {
  auto bag = MakeBag();
  auto buf = MakeBuffer({1, 2, 3});
  ASSERT_EQ(bag->SetBool(u"b", 7), S_OK);
  ASSERT_EQ(bag->SetByte(u"c", 0xFE), S_OK);
  ASSERT_EQ(bag->SetChar(u"ch", -2), S_OK);
  ASSERT_EQ(bag->SetWord(u"w", 0xFFFE), S_OK);
  ASSERT_EQ(bag->SetShort(u"s", -3), S_OK);
  ASSERT_EQ(bag->SetDWord(u"dw", 0xFFFFFFF0u), S_OK);
  ASSERT_EQ(bag->SetInt(u"n", -5), S_OK);
  ASSERT_EQ(bag->SetStr(u"str", u"h\u00e9llo"), S_OK);
  ASSERT_EQ(bag->SetBuf(u"buf", buf.Get()), S_OK);
  ASSERT_EQ(bag->SetGuid(u"g", kGuid), S_OK);
  ASSERT_EQ(bag->SetInt64(u"ll", -(1LL << 40)), S_OK);
  ASSERT_EQ(bag->SetDouble(u"d", -2.5), S_OK);
  ASSERT_EQ(bag->SetBufTyped(u"bt", buf.Get(), 0xA1B2C3D4u), S_OK);

  BOOL b = 0;
  BYTE c = 0;
  CHAR ch = 0;
  WORD w = 0;
  SHORT s = 0;
  DWORD dw = 0;
  INT n = 0;
  LONGLONG ll = 0;
  DOUBLE d = 0;
  GUID g{};
  BSTR str = nullptr;
  ComPtr<IZTBuffer> out, typed;
  UINT subtype = 0;
  EXPECT_EQ(bag->GetBool(u"b", &b), S_OK);
  // Only zero and nonzero are kept for a Bool: the 7 stored above reads back as 1.
  EXPECT_EQ(b, 1);
  EXPECT_EQ(bag->GetByte(u"c", &c), S_OK);
  EXPECT_EQ(c, 0xFE);
  EXPECT_EQ(bag->GetChar(u"ch", &ch), S_OK);
  EXPECT_EQ(ch, -2);
  EXPECT_EQ(bag->GetWord(u"w", &w), S_OK);
  EXPECT_EQ(w, 0xFFFE);
  EXPECT_EQ(bag->GetShort(u"s", &s), S_OK);
  EXPECT_EQ(s, -3);
  EXPECT_EQ(bag->GetDWord(u"dw", &dw), S_OK);
  EXPECT_EQ(dw, 0xFFFFFFF0u);
  EXPECT_EQ(bag->GetInt(u"n", &n), S_OK);
  EXPECT_EQ(n, -5);
  EXPECT_EQ(bag->GetInt64(u"ll", &ll), S_OK);
  EXPECT_EQ(ll, -(1LL << 40));
  EXPECT_EQ(bag->GetDouble(u"d", &d), S_OK);
  EXPECT_EQ(d, -2.5);
  EXPECT_EQ(bag->GetGuid(u"g", &g), S_OK);
  EXPECT_EQ(g, kGuid);
  EXPECT_EQ(bag->GetStr(u"str", &str), S_OK);
  EXPECT_EQ(TakeBstr(str), u"h\u00e9llo");
  EXPECT_EQ(bag->GetBuf(u"buf", &out), S_OK);
  EXPECT_EQ(BufferBytes(out.Get()), (Bytes8{1, 2, 3}));
  EXPECT_EQ(bag->GetBufTyped(u"bt", &typed, &subtype), S_OK);
  EXPECT_EQ(BufferBytes(typed.Get()), (Bytes8{1, 2, 3}));
  EXPECT_EQ(subtype, 0xA1B2C3D4u);

  // These codes are the type bytes of the document format, so a change here would also break
  // stored documents.
  const struct {
    const char16_t* name;
    BYTE type;
  } codes[] = {{u"b", 1},   {u"c", 2},    {u"ch", 3}, {u"w", 4},  {u"s", 5},  {u"dw", 6},  {u"n", 7},
               {u"str", 8}, {u"buf", 9},  {u"g", 13}, {u"ll", 14}, {u"d", 15}, {u"bt", 16}};
  for (const auto& code : codes) {
    BYTE type = 0xFF;
    EXPECT_EQ(bag->FieldType(code.name, &type), S_OK);
    EXPECT_EQ(type, code.type);
    EXPECT_EQ(bag->IsFieldType(code.name, code.type), S_OK);
    // Type 0 means "no such field" to IsFieldType, so it has to be false for a field that exists.
    EXPECT_EQ(bag->IsFieldType(code.name, 0), S_FALSE);
  }
}

// A getter of the wrong kind fails without converting. Plain outputs keep the caller's value, here
// 77, while GetDataRead and GetInterface clear theirs so that no pointer is left to release.
TEST(BagFields, GettersOfAnotherKindLeaveTheOutputAlone) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetStr(u"x", u"text"), S_OK);
  ASSERT_EQ(bag->SetInt(u"i", 9), S_OK);
  BOOL b = 77;
  INT n = 77;
  LONGLONG ll = 77;
  DOUBLE d = 77;
  BSTR s = nullptr;
  ComPtr<IZTBuffer> buf;
  ComPtr<IZTDataRead> child;
  // A pointer that is not null and is never followed: it only shows whether the call overwrote it.
  IUnknown* unk = reinterpret_cast<IUnknown*>(1);
  const std::vector<std::function<HRESULT()>> getters = {
      [&] { return bag->GetBool(u"x", &b); },
      [&] { return bag->GetInt(u"x", &n); },
      [&] { return bag->GetInt64(u"x", &ll); },
      [&] { return bag->GetDouble(u"x", &d); },
      [&] { return bag->GetStr(u"i", &s); },
      [&] { return bag->GetBuf(u"x", &buf); },
      [&] { return bag->GetBufTyped(u"x", &buf, nullptr); },
      [&] { return bag->GetDataRead(u"x", &child); },
      [&] { return bag->GetInterface(u"x", IID_IUnknown, &unk); },
  };
  for (std::size_t k = 0; k < getters.size(); ++k) EXPECT_EQ(getters[k](), ZT_E_TYPE_DIFFERS) << "getter " << k;
  EXPECT_EQ(b, 77);
  EXPECT_EQ(n, 77);
  EXPECT_EQ(ll, 77);
  EXPECT_EQ(d, 77);
  EXPECT_EQ(s, nullptr);
  EXPECT_FALSE(buf);
  EXPECT_FALSE(child);    // set to null on failure
  EXPECT_EQ(unk, nullptr);  // likewise
}

// A field's type is fixed while it exists, and a Set of another type is refused with the old value
// intact. Removing the field lifts this, but the name then comes back at the end: "b", "a".
TEST(BagFields, ASetOfAnotherTypeChangesNothingUntilTheFieldIsRemoved) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetInt(u"a", 1), S_OK);
  ASSERT_EQ(bag->SetInt(u"b", 2), S_OK);
  EXPECT_EQ(bag->SetWord(u"a", 2), ZT_E_TYPE_DIFFERS);
  INT n = 0;
  EXPECT_EQ(bag->GetInt(u"a", &n), S_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(bag->RemoveAField(u"a", 0), S_OK);
  EXPECT_EQ(bag->SetWord(u"a", 2), S_OK);
  EXPECT_EQ(FieldNames(bag.Get()), (std::vector<std::u16string>{u"b", u"a"}));
}

// Replacing writes into the existing slot, so setting "a" again leaves it first. "Name" and "name"
// are two fields with separate values.
TEST(BagFields, ReplacingKeepsThePositionAndNamesAreCaseSensitive) {
  auto bag = MakeBag();
  for (const char16_t* name : {u"a", u"b", u"c", u"Name", u"name"}) ASSERT_EQ(bag->SetInt(name, 1), S_OK);
  ASSERT_EQ(bag->SetInt(u"a", 5), S_OK);
  ASSERT_EQ(bag->SetInt(u"Name", 6), S_OK);
  EXPECT_EQ(FieldNames(bag.Get()), (std::vector<std::u16string>{u"a", u"b", u"c", u"Name", u"name"}));
  INT upper = 0, lower = 0;
  EXPECT_EQ(bag->GetInt(u"Name", &upper), S_OK);
  EXPECT_EQ(bag->GetInt(u"name", &lower), S_OK);
  EXPECT_EQ(upper, 6);
  EXPECT_EQ(lower, 1);
}

TEST(BagFields, AbsentFieldsAndNullNames) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetInt(u"present", 1), S_OK);
  // Names live in a table shared by the bags. Looking up an unknown name must not add it there, or
  // mere queries would make the table grow; the count is compared again after the lookups.
  const std::uint32_t entries = NameTableEntryCountForTesting();
  // The text must not be stored anywhere else in the test program. If it were in the table
  // already, the count could not rise and the check would prove nothing.
  const char16_t* never = u"bag-fields-never-stored-anywhere";
  INT n = 42;
  EXPECT_EQ(bag->GetInt(never, &n), ZT_E_FIELD_NOT_FOUND);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(bag->RemoveAField(never, 0), S_FALSE);
  EXPECT_EQ(bag->IsFieldType(never, 0), S_OK);
  EXPECT_EQ(bag->IsFieldType(never, 7), S_FALSE);
  BYTE type = 0xFF;
  EXPECT_EQ(bag->FieldType(never, &type), ZT_E_FIELD_NOT_FOUND);
  // Unlike GetInt, which leaves its output alone, FieldType sets the type to 0 when it fails.
  EXPECT_EQ(type, 0);
  EXPECT_EQ(NameTableEntryCountForTesting(), entries);

  // Interned elsewhere but not in this bag.
  auto other = MakeBag();
  // The second way to be absent: the name is in the shared table, but this bag has no field for
  // it. The result codes must not differ from those for an unknown name.
  ASSERT_EQ(other->SetInt(u"only-in-other", 1), S_OK);
  EXPECT_EQ(bag->GetInt(u"only-in-other", &n), ZT_E_FIELD_NOT_FOUND);
  EXPECT_EQ(bag->RemoveAField(u"only-in-other", 0), S_FALSE);

  EXPECT_EQ(bag->GetInt(nullptr, &n), E_INVALIDARG);
  EXPECT_EQ(bag->SetInt(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(bag->RemoveAField(nullptr, 0), E_INVALIDARG);
  type = 0xFF;
  EXPECT_EQ(bag->FieldType(nullptr, &type), E_INVALIDARG);
  EXPECT_EQ(type, 0);
  // A null name is an error for the other calls here, but IsFieldType treats it as an absent
  // field: type 0 matches and 7 does not.
  EXPECT_EQ(bag->IsFieldType(nullptr, 0), S_OK);
  EXPECT_EQ(bag->IsFieldType(nullptr, 7), S_FALSE);
  // "present" is an Int, so a type check made first would give ZT_E_TYPE_DIFFERS. The null output
  // is reported before the type is looked at.
  EXPECT_EQ(bag->GetInt64(u"present", nullptr), E_INVALIDARG);
  EXPECT_EQ(bag->GetGuid(u"present", nullptr), E_INVALIDARG);
  BSTR s = nullptr;
  // The bag has one field, so index 1 is the first one past the end.
  EXPECT_EQ(bag->GetFieldName(1, &s), E_FAIL);
  UINT count = 0;
  EXPECT_EQ(bag->GetFieldCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
}

TEST(BagFields, NullAndEmptyValues) {
  auto bag = MakeBag();
  // Null is handled per kind. SetData succeeds but stores nothing, SetArray and SetBufTyped refuse
  // it, and SetStr and SetBuf store an empty value.
  EXPECT_EQ(bag->SetData(u"d", nullptr), S_OK);
  EXPECT_EQ(bag->IsFieldType(u"d", 0), S_OK);
  EXPECT_EQ(bag->SetArray(u"a", nullptr), E_INVALIDARG);
  EXPECT_EQ(bag->IsFieldType(u"a", 0), S_OK);
  EXPECT_EQ(bag->SetBufTyped(u"t", nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(bag->SetStr(u"s", nullptr), S_OK);
  // The string is taken up to its first zero, so "cd" never reaches the bag.
  EXPECT_EQ(bag->SetStr(u"cut", u"ab\0cd"), S_OK);
  EXPECT_EQ(bag->SetBuf(u"b", nullptr), S_OK);

  BSTR s = nullptr;
  EXPECT_EQ(bag->GetStr(u"s", &s), S_OK);
  EXPECT_EQ(TakeBstr(s), u"");
  EXPECT_EQ(bag->GetStr(u"cut", &s), S_OK);
  EXPECT_EQ(TakeBstr(s), u"ab");
  ComPtr<IZTBuffer> buf;
  EXPECT_EQ(bag->GetBuf(u"b", &buf), S_OK);
  // An empty buffer field hands out a real buffer with no bytes, not a null pointer.
  ASSERT_TRUE(buf);
  EXPECT_TRUE(BufferBytes(buf.Get()).empty());
}

// The bag shares no storage with its callers: changing the buffer after the store, or one handed
// out by a getter, must leave the field at 1, 2.
TEST(BagFields, BuffersAreCopiesBothWays) {
  auto bag = MakeBag();
  auto source = MakeBuffer({1, 2});
  ASSERT_EQ(bag->SetBuf(u"b", source.Get()), S_OK);
  source->SetAt(0, 9);
  ComPtr<IZTBuffer> out;
  ASSERT_EQ(bag->GetBuf(u"b", &out), S_OK);
  EXPECT_EQ(BufferBytes(out.Get()), (Bytes8{1, 2}));
  out->SetAt(1, 9);
  ComPtr<IZTBuffer> again;
  ASSERT_EQ(bag->GetBuf(u"b", &again), S_OK);
  EXPECT_EQ(BufferBytes(again.Get()), (Bytes8{1, 2}));
}

// Either output may be null. With no data the stored value is just the four subtype bytes, which
// is still long enough to read.
TEST(BagFields, BufTypedOutputsAreOptional) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetBufTyped(u"t", MakeBuffer({}).Get(), 7), S_OK);
  UINT subtype = 0;
  EXPECT_EQ(bag->GetBufTyped(u"t", nullptr, &subtype), S_OK);
  EXPECT_EQ(subtype, 7u);
  ComPtr<IZTBuffer> buf;
  EXPECT_EQ(bag->GetBufTyped(u"t", &buf, nullptr), S_OK);
  ASSERT_TRUE(buf);
  EXPECT_TRUE(BufferBytes(buf.Get()).empty());
}

TEST(BagFields, InterfaceFields) {
  auto bag = MakeBag();
  auto object = MakeBag();
  // The object is a bag, not a buffer, and the store still succeeds: the IID given here is not
  // checked against it. GetInterface asks the object for the interface the caller names, which is
  // why the IZTBuffer request below fails.
  ASSERT_EQ(bag->SetInterface(u"obj", IID_IZTBuffer, object.Get()), S_OK);
  ASSERT_EQ(bag->SetInterface(u"none", IID_IUnknown, nullptr), S_OK);

  IUnknown* unk = nullptr;
  EXPECT_EQ(bag->GetInterface(u"obj", IID_IZTData, &unk), S_OK);
  EXPECT_EQ(unk, static_cast<IUnknown*>(object.Get()));
  unk->Release();
  EXPECT_EQ(bag->GetInterface(u"obj", IID_IZTBuffer, &unk), E_NOINTERFACE);

  unk = reinterpret_cast<IUnknown*>(1);
  // A stored null is a valid value: the call succeeds and must overwrite the output with null, as
  // there is no object to ask.
  EXPECT_EQ(bag->GetInterface(u"none", IID_IUnknown, &unk), S_OK);
  EXPECT_EQ(unk, nullptr);
  // A null output gives E_FAIL here, where the getters for plain values return E_INVALIDARG.
  EXPECT_EQ(bag->GetInterface(u"none", IID_IUnknown, nullptr), E_FAIL);
  unk = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(bag->GetInterface(u"missing", IID_IUnknown, &unk), ZT_E_FIELD_NOT_FOUND);
  EXPECT_EQ(unk, nullptr);
}

TEST(BagFields, ReferencesAreHeldOnceAndReleasedOnFailureRemovalAndDestruction) {
  auto child = MakeBag();
  auto array = MakeArray();
  // Counts from before the bag exists. Each check below is relative to them, so references held
  // elsewhere do not matter.
  const ULONG childRefs = RefCount(child.Get());
  const ULONG arrayRefs = RefCount(array.Get());
  {
    auto bag = MakeBag();
    ASSERT_EQ(bag->SetInt(u"taken", 1), S_OK);
    // A refused store must give back whatever reference it took on the way. One that is kept shows
    // in the counts below as an object that is never freed.
    EXPECT_EQ(bag->SetData(u"taken", child.Get()), ZT_E_TYPE_DIFFERS);
    EXPECT_EQ(bag->SetInterface(u"taken", IID_IUnknown, child.Get()), ZT_E_TYPE_DIFFERS);
    EXPECT_EQ(bag->SetArray(u"taken", array.Get()), ZT_E_TYPE_DIFFERS);
    EXPECT_EQ(RefCount(child.Get()), childRefs);
    EXPECT_EQ(RefCount(array.Get()), arrayRefs);

    ASSERT_EQ(bag->SetData(u"d", child.Get()), S_OK);
    // The new reference has to be in place before the old one is released. The count must end one
    // above the start, not two.
    ASSERT_EQ(bag->SetData(u"d", child.Get()), S_OK);  // replacing with itself
    ASSERT_EQ(bag->SetArray(u"a", array.Get()), S_OK);
    EXPECT_EQ(RefCount(child.Get()), childRefs + 1);
    EXPECT_EQ(RefCount(array.Get()), arrayRefs + 1);

    ComPtr<IZTData> got;
    ASSERT_EQ(bag->GetData(u"d", &got), S_OK);
    EXPECT_EQ(got.Get(), child.Get());
    got.Reset();
    // The second argument is the type the field must have, with 0 for no condition. A mismatch
    // removes nothing, so the next call still finds "d".
    EXPECT_EQ(bag->RemoveAField(u"d", ZT_DATA_TYPE_ARRAY), ZT_E_TYPE_DIFFERS);
    EXPECT_EQ(bag->RemoveAField(u"d", ZT_DATA_TYPE_DATA), S_OK);
    EXPECT_EQ(RefCount(child.Get()), childRefs);
  }
  // The array was never removed, so it is the bag's destruction that gives this reference back.
  EXPECT_EQ(RefCount(array.Get()), arrayRefs);
}

// Releasing an old value runs code that reads and changes the same bag:
// the bag is already consistent without the old value when that happens.
TEST(BagFields, ReleaseOfAnOldValueMayReenterTheBag) {
  // Each case drops the old object by another route. In the third, the callback stores "added"
  // while the bag is being cleared, and that field must go too, leaving only "z" from the
  // document.
  const struct {
    const char* what;
    std::function<HRESULT(IZTData*)> op;
    std::vector<std::u16string> seen;   // fields while the old value goes
    std::vector<std::u16string> after;  // fields afterwards
  } cases[] = {
      {"replace", [](IZTData* b) { return b->SetInterface(u"obj", IID_IUnknown, nullptr); },
       {u"obj", u"n"}, {u"obj", u"n", u"added"}},
      {"remove", [](IZTData* b) { return b->RemoveAField(u"obj", 0); }, {u"n"}, {u"n", u"added"}},
      {"read a document",
       [](IZTData* b) { return Load(b, DocBuilder().Record(7, u"z", {1, 0, 0, 0}).Build()); }, {}, {u"z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bag = MakeBag();
    IZTData* raw = bag.Get();
    std::vector<std::u16string> seen;
    bool seenNull = false;
    // The callback runs on the last release of the object. Inside it the bag is listed, queried
    // and given a new field, so a slot pointer or count held across the release would no longer be
    // right.
    IUnknown* object = OnLastRelease::New([&] {
      seen = FieldNames(raw);
      IUnknown* now = reinterpret_cast<IUnknown*>(1);
      // True if the field is gone or holds null. Either way the object being released can no
      // longer be fetched from the bag.
      seenNull = raw->GetInterface(u"obj", IID_IUnknown, &now) != S_OK || now == nullptr;
      EXPECT_EQ(raw->SetInt(u"added", 1), S_OK);
    });
    ASSERT_EQ(bag->SetInterface(u"obj", IID_IUnknown, object), S_OK);
    // Gives up the test's own reference, so the bag is the only owner and the operation below
    // triggers the callback.
    object->Release();
    ASSERT_EQ(bag->SetInt(u"n", 1), S_OK);
    EXPECT_EQ(c.op(raw), S_OK);
    EXPECT_EQ(seen, c.seen);
    EXPECT_TRUE(seenNull);
    EXPECT_EQ(FieldNames(raw), c.after);
  }
}

// The last reference to the bag goes while it holds a value whose release
// calls back into the bag, references included.
TEST(BagFields, ReleaseOfAValueAtTheBagsEndMayReenterTheBag) {
  // A raw pointer, because the test must make the last Release itself and the callback still needs
  // the address during it.
  IZTData* bag = NewBag();
  UINT seen = 99;
  IUnknown* object = OnLastRelease::New([&] {
    // Takes and drops a reference to a bag that is already being destroyed. That Release brings
    // the count down again and must not start a second destruction.
    ComPtr<IZTData> held(bag);
    held->GetFieldCount(&seen);
  });
  ASSERT_EQ(bag->SetInt(u"n", 1), S_OK);
  ASSERT_EQ(bag->SetInterface(u"obj", IID_IUnknown, object), S_OK);
  object->Release();
  // Taken while the bag still exists. Exactly one less afterwards shows that it was freed, and
  // only once.
  const UINT bags = GetDataCount();
  bag->Release();
  EXPECT_EQ(seen, 1u);  // "obj" already gone, "n" still there
  EXPECT_EQ(GetDataCount(), bags - 1);
}

// Later fields move down one place, so an index from GetFieldName is no longer valid after a
// removal. A new field goes behind the last one left.
TEST(BagFields, RemovingShiftsTheLaterFields) {
  auto bag = MakeBag();
  for (const char16_t* name : {u"a", u"b", u"c", u"d"}) ASSERT_EQ(bag->SetInt(name, 1), S_OK);
  EXPECT_EQ(bag->RemoveAField(u"b", 7), S_OK);
  EXPECT_EQ(bag->RemoveAField(u"b", 0), S_FALSE);
  EXPECT_EQ(bag->RemoveAField(u"d", 0), S_OK);
  EXPECT_EQ(FieldNames(bag.Get()), (std::vector<std::u16string>{u"a", u"c"}));
  ASSERT_EQ(bag->SetInt(u"e", 1), S_OK);
  EXPECT_EQ(FieldNames(bag.Get()), (std::vector<std::u16string>{u"a", u"c", u"e"}));
}

// Many fields stay findable through appends, replacements and removals.
TEST(BagFields, ManyFieldsStayFindableThroughChanges) {
  // Enough fields that lookup may not rely on a plain scan. Removal shifts positions, so whatever
  // maps names to slots has to follow each change.
  auto bag = MakeBag();
  auto key = [](int i) { return u"k" + std::u16string(1, char16_t(0x4E00 + i)); };
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(bag->SetInt(key(i).c_str(), i), S_OK);
  // Removes the 100 keys whose number is a multiple of 3. They come back two lines down as Str,
  // which works only because the Int fields are really gone.
  for (int i = 0; i < kCount; i += 3) ASSERT_EQ(bag->RemoveAField(key(i).c_str(), 0), S_OK);
  for (int i = 1; i < kCount; i += 3) ASSERT_EQ(bag->SetInt(key(i).c_str(), -i), S_OK);
  for (int i = 0; i < kCount; i += 3) ASSERT_EQ(bag->SetStr(key(i).c_str(), u"back"), S_OK);

  // The order to expect: the 200 fields never removed in their first order, then the 100 stored
  // again, for example k1, k2, k4 and so on up to k299, then k0, k3.
  std::vector<std::u16string> expected;
  for (int i = 0; i < kCount; ++i)
    if (i % 3) expected.push_back(key(i));
  for (int i = 0; i < kCount; i += 3) expected.push_back(key(i));
  EXPECT_EQ(FieldNames(bag.Get()), expected);
  for (int i = 0; i < kCount; ++i) {
    INT n = 0;
    if (i % 3 == 0) {
      EXPECT_EQ(bag->GetInt(key(i).c_str(), &n), ZT_E_TYPE_DIFFERS) << i;
      EXPECT_EQ(bag->IsFieldType(key(i).c_str(), ZT_DATA_TYPE_STR), S_OK) << i;
    } else {
      ASSERT_EQ(bag->GetInt(key(i).c_str(), &n), S_OK) << i;
      // Key 4 was replaced and gives -4; key 5 was never touched and gives 5.
      EXPECT_EQ(n, i % 3 == 1 ? -i : i);
    }
  }
  // This key was never stored, yet the result is not "field not found": the null output is checked
  // before the name is looked up.
  EXPECT_EQ(bag->GetInt(key(kCount).c_str(), nullptr), E_INVALIDARG);
  INT n = 0;
  EXPECT_EQ(bag->GetInt(u"k-absent", &n), ZT_E_FIELD_NOT_FOUND);
}

// The caller gets the same object the bag holds, not a copy, so filling the child after the call
// changes the field itself.
TEST(BagFields, NewChildrenAreStoredAndHandedOut) {
  auto bag = MakeBag();
  ComPtr<IZTData> child;
  ASSERT_EQ(bag->SetNewData(u"child", &child), S_OK);
  ASSERT_TRUE(child);
  ComPtr<IZTDataRead> read;
  ASSERT_EQ(bag->GetDataRead(u"child", &read), S_OK);
  EXPECT_EQ(static_cast<IZTDataRead*>(child.Get()), read.Get());
  ComPtr<IZTArray> array;
  ASSERT_EQ(bag->SetNewArray(u"list", &array), S_OK);
  ASSERT_TRUE(array);
  ComPtr<IZTArrayRead> readArray;
  ASSERT_EQ(bag->GetArrayRead(u"list", &readArray), S_OK);
  EXPECT_EQ(static_cast<IZTArrayRead*>(array.Get()), readArray.Get());

  ASSERT_EQ(bag->SetInt(u"n", 1), S_OK);
  ComPtr<IZTData> refused;
  EXPECT_EQ(bag->SetNewData(u"n", &refused), ZT_E_TYPE_DIFFERS);
  // A refused store hands out nothing, so the caller cannot go on filling a child that belongs to
  // no bag.
  EXPECT_FALSE(refused);
}

TEST(BagFields, Interfaces) {
  auto bag = MakeBag();
  for (const IID& iid : {IID_IUnknown, IID_IDispatch, IID_IZTDataRead, IID_IZTData, IID_IZTChangeObject,
                         IID_IDebugAssert}) {
    ComPtr<IUnknown> p;
    EXPECT_EQ(bag->QueryInterface(iid, p.AsOut()), S_OK);
  }
  ComPtr<IUnknown> p;
  EXPECT_EQ(bag->QueryInterface(IID_IZTArray, p.AsOut()), E_NOINTERFACE);
  // QueryInterface offers the interface, but these two methods do nothing and say so.
  EXPECT_EQ(bag->ZBegReserve(), E_NOTIMPL);
  EXPECT_EQ(bag->ZEndReserve(), E_NOTIMPL);

  ComPtr<IZTData> created;
  // The other way to make a bag, through the generic COM creation with no outer object. It must
  // give one that works like those from MakeBag.
  ASSERT_EQ(nimbic::com::CreateComInstance<CZTData>(nullptr, IID_IZTData, created.AsOut()), S_OK);
  EXPECT_EQ(created->SetInt(u"x", 1), S_OK);
}

// The figure is 36 bytes per bag, 9 per slot of capacity and the bytes a value holds outside its
// slot. A Str or buffer counts one byte more than its contents; an Int fits in its slot and adds
// nothing.
TEST(BagStatistics, ContainerSlotsAndOwnedValuesAreAccounted) {
  const UINT bytes = GetDataMemoryUsage();
  const UINT bags = GetDataCount();
  {
    auto bag = MakeBag();
    EXPECT_EQ(GetDataMemoryUsage() - bytes, 36u);
    EXPECT_EQ(GetDataCount() - bags, 1u);
    // Capacity is rounded up to a multiple of 8: 9 gives 16 slots (144 bytes), 16 needs no more,
    // and 17 gives 24 slots (216 bytes).
    ASSERT_EQ(bag->Reserve(9), S_OK);
    EXPECT_EQ(GetDataMemoryUsage() - bytes, 36u + 144u);
    ASSERT_EQ(bag->Reserve(16), S_OK);
    EXPECT_EQ(GetDataMemoryUsage() - bytes, 36u + 144u);
    ASSERT_EQ(bag->Reserve(17), S_OK);
    EXPECT_EQ(GetDataMemoryUsage() - bytes, 36u + 216u);

    // Taken after the reserve. The six fields below fit in the 24 slots, so from here on only the
    // values move the figure.
    const UINT base = GetDataMemoryUsage();
    ASSERT_EQ(bag->SetStr(u"s", u"abc"), S_OK);  // 6 + 1
    EXPECT_EQ(GetDataMemoryUsage() - base, 7u);
    ASSERT_EQ(bag->SetStr(u"s", u"a"), S_OK);  // replaced: 2 + 1
    EXPECT_EQ(GetDataMemoryUsage() - base, 3u);
    ASSERT_EQ(bag->SetGuid(u"g", kGuid), S_OK);
    ASSERT_EQ(bag->SetInt64(u"l", 1), S_OK);
    ASSERT_EQ(bag->SetDouble(u"d", 1), S_OK);
    // Subtype 4, data 1 and the extra byte make 6, so the total below is 3 + 16 + 8 + 8 + 6 = 41.
    // The Int stored next leaves it there.
    ASSERT_EQ(bag->SetBufTyped(u"t", MakeBuffer({1}).Get(), 0), S_OK);  // 5 + 1
    ASSERT_EQ(bag->SetInt(u"i", 1), S_OK);
    EXPECT_EQ(GetDataMemoryUsage() - base, 3u + 16u + 8u + 8u + 6u);
    // The GUID's 16 bytes must not stay on the account when the store is refused.
    EXPECT_EQ(bag->SetGuid(u"i", kGuid), ZT_E_TYPE_DIFFERS);
    EXPECT_EQ(GetDataMemoryUsage() - base, 3u + 16u + 8u + 8u + 6u);
    ASSERT_EQ(bag->RemoveAField(u"g", 0), S_OK);
    EXPECT_EQ(GetDataMemoryUsage() - base, 3u + 8u + 8u + 6u);
  }
  EXPECT_EQ(GetDataMemoryUsage(), bytes);
  EXPECT_EQ(GetDataCount(), bags);
}

TEST(BagStatistics, CapacityGrowsByEightSlotsPerStore) {
  const UINT bytes = GetDataMemoryUsage();
  auto bag = MakeBag();
  // Byte values take nothing outside their slots, so the figure shows capacity alone: 17 stores
  // pass 8 and 16 and end at 24 slots.
  for (int i = 0; i < 17; ++i) ASSERT_EQ(bag->SetByte(std::u16string(1, char16_t(u'a' + i)).c_str(), 1), S_OK);
  EXPECT_EQ(GetDataMemoryUsage() - bytes, 36u + 24u * 9u);
  for (int i = 0; i < 17; ++i) ASSERT_EQ(bag->RemoveAField(std::u16string(1, char16_t(u'a' + i)).c_str(), 0), S_OK);
  EXPECT_EQ(GetDataMemoryUsage() - bytes, 36u + 24u * 9u);  // never reduced
}

TEST(BagStatistics, ATreeReadCopiedAndFreedLeavesNothingAccounted) {
  const UINT bytes = GetDataMemoryUsage();
  const UINT bags = GetDataCount();
  {
    auto bag = MakeBag();
    SetEveryValueKind(bag.Get());
    ComPtr<IZTData> child;
    ASSERT_EQ(bag->SetNewData(u"child", &child), S_OK);
    SetEveryValueKind(child.Get());
    ComPtr<IZTArray> array;
    ASSERT_EQ(bag->SetNewArray(u"list", &array), S_OK);
    ASSERT_EQ(array->AddStr(u"e"), S_OK);
    // Three trees are made by three routes: by Set calls, by reading a document and by copying.
    // All of them have to balance when the scope ends.
    auto read = MakeBag();
    ASSERT_EQ(Load(read.Get(), DocOf(bag.Get())), S_OK);
    auto copy = MakeBag();
    ASSERT_EQ(read->CopyTo(copy.Get()), S_OK);
    // The list arrays are not part of this count: one in each tree would otherwise make it 9.
    EXPECT_EQ(GetDataCount() - bags, 6u);  // three bags, each with a child
    // The document promises one record and ends after its type byte. The tree that was in the bag
    // is freed first, so this covers clearing followed by a failed read.
    ASSERT_EQ(Load(read.Get(), {0x5A, 0x44, 1, 1, 1, 0, 8}), ZT_E_MALFORMED_DOCUMENT);
  }
  EXPECT_EQ(GetDataMemoryUsage(), bytes);
  EXPECT_EQ(GetDataCount(), bags);
}

// Misuse of the bag is logged with the tag "Assert".
class BagLimitTest : public LogCaptureTest {
 protected:
  // Hides the fixture's method of the same name and fixes the tag, so the test sees only these
  // lines.
  std::vector<nimbic::log::LogRecord> Records() { return LogCaptureTest::Records(u"Assert"); }
};

// 65518 is the most fields a bag takes. The limit is checked for room for one more field before
// the name is looked up, so even replacing an existing field is refused once the bag is full.
TEST_F(BagLimitTest, AFullBagRefusesEverySetAfterTwoLogLines) {
  // 65518 Byte fields, read from a document (appending by Set would scan).
  DocBuilder builder;
  // The name is "f" and two units made from i / 256 and i % 256, so each i has its own pair. The
  // last one, 65517, gives 255 and 237.
  for (int i = 0; i < 65518; ++i) builder.Record(ZT_DATA_TYPE_BYTE, u"f" + std::u16string(1, char16_t(0x4E00 + i / 256)) + char16_t(u'a' + i % 256), {1});
  auto bag = MakeBag();
  ASSERT_EQ(Load(bag.Get(), builder.Build()), S_OK);
  UINT count = 0;
  bag->GetFieldCount(&count);
  ASSERT_EQ(count, 65518u);
  // Filling the bag exactly to the limit is allowed and logs nothing.
  EXPECT_TRUE(Records().empty());

  EXPECT_EQ(bag->SetInt(u"one-more", 1), E_INVALIDARG);
  // This name exists and would need no new slot, yet the call fails. The read below shows that the
  // old value 1 is still there.
  EXPECT_EQ(bag->SetByte(FieldName(bag.Get(), 0).c_str(), 2), E_INVALIDARG);
  BYTE c = 0;
  EXPECT_EQ(bag->GetByte(FieldName(bag.Get(), 0).c_str(), &c), S_OK);
  EXPECT_EQ(c, 1);
  // Asking for exactly the limit succeeds without a log line; one more fails and logs once.
  EXPECT_EQ(bag->Reserve(65518), S_OK);
  EXPECT_EQ(bag->Reserve(65519), E_INVALIDARG);
  bag->GetFieldCount(&count);
  EXPECT_EQ(count, 65518u);

  const auto records = Records();
  // Two refused sets with two lines each, and one line from the direct Reserve(65519).
  ASSERT_EQ(records.size(), 5u);
  // The pairs start at 0 and 2. Reserve logs first because it fails inside the set, which then
  // adds its own line.
  for (int k : {0, 2}) {
    EXPECT_EQ(records[k].function, u"CZTData::Reserve");
    EXPECT_EQ(records[k].message, u"too big size...");
    EXPECT_EQ(records[k + 1].function, u"CZTData::BaseSetXXX");
    EXPECT_EQ(records[k + 1].message, u"Internal Reserve FAILED");
  }
  EXPECT_EQ(records[4].function, u"CZTData::Reserve");
  for (const auto& r : records) {
    EXPECT_EQ(r.level, 2);
    EXPECT_TRUE(std::u16string_view(u"ZTData\\Data").ends_with(r.source)) << "the log keeps the last part";
    // Needed beside the check above, since an empty string counts as an ending of any text.
    EXPECT_FALSE(r.source.empty());
  }
}

}  // namespace
}  // namespace nimbic::data::testing
