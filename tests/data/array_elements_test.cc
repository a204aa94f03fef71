// Element storage of the typed array: the element type, the Add, Insert and
// Set families, getters, removal, moves, capacity, statistics and the
// references it takes and gives back.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "data/data_factory.h"
#include "data/zt_data_array.h"
#include "support/counted.h"
#include "support/log_capture.h"

namespace nimbic::data {
namespace {

// Adopt takes over the reference that NewArray returns instead of adding another, so the array
// goes away when this pointer does. The tests that compare g_accountedBytes after a scope ends
// depend on that.
ComPtr<IZTArray> MakeArray() { return ComPtr<IZTArray>::Adopt(NewArray()); }
// The downcast is unchecked, so pass only arrays that come from NewArray. It gives the tests
// ElementType and Capacity, which they read from the class itself.
CZTDataArray& Impl(IZTArray* a) { return *static_cast<CZTDataArray*>(a); }

using nimbic::testing::Counted;

using nimbic::testing::RefsOf;

// Works for Int arrays and for empty arrays of any element type, because the loop then never runs.
// With another type, GetInt refuses each read, the expectation records it and the slot stays 0.
std::vector<INT> Ints(IZTArray* a) {
  UINT n = 0;
  EXPECT_EQ(a->GetSize(&n), S_OK);
  std::vector<INT> out(n);
  for (UINT i = 0; i < n; ++i) EXPECT_EQ(a->GetInt(i, &out[i]), S_OK);
  return out;
}

UINT SizeOfArray(IZTArray* a) {
  UINT n = 0;
  EXPECT_EQ(a->GetSize(&n), S_OK);
  return n;
}

// An empty vector skips CopyFrom, so the caller gets a newly made buffer that was never written
// to.
ComPtr<IZTBuffer> BufferOf(std::vector<BYTE> bytes) {
  auto buf = ComPtr<IZTBuffer>::Adopt(NewBuffer());
  if (!bytes.empty()) {
    EXPECT_EQ(buf->CopyFrom(bytes.data(), static_cast<UINT>(bytes.size())), S_OK);
  }
  return buf;
}

// Both results are ignored on purpose of simplicity: p starts as null, so a buffer without storage
// comes out as an empty vector rather than as a read through null.
std::vector<BYTE> BytesOf(IZTBuffer* buf) {
  BYTE* p = nullptr;
  UINT n = 0;
  buf->GetNativeBuf(&p);
  buf->GetSize(&n);
  return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
}

TEST(ArrayElements, FirstSuccessfulAddFixesTheTypeForGood) {
  ComPtr<IZTArray> a = MakeArray();
  // Both calls must fail before the type is settled. If a refused AddData had fixed it, the AddInt
  // below would return ZT_E_TYPE_DIFFERS.
  EXPECT_EQ(a->AddData(nullptr), E_INVALIDARG);  // a refused add fixes nothing
  EXPECT_EQ(a->AddBufTyped(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(Impl(a.Get()).ElementType(), ZT_DATA_TYPE_NONE);

  EXPECT_EQ(a->AddInt(1), S_OK);
  EXPECT_EQ(a->AddStr(u"x"), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(a->InsertStr(0, u"x"), ZT_E_TYPE_DIFFERS);
  // Starts at a value other than the expected one, so the check also proves that GetType wrote to
  // it.
  BYTE type = 99;
  EXPECT_EQ(a->GetType(0, &type), S_OK);
  EXPECT_EQ(type, ZT_DATA_TYPE_INT);

  // The array is emptied twice, once with RemoveAt and once with RemoveAll. Neither makes the type
  // open again: AddStr is still refused each time, while AddInt is still accepted in between.
  EXPECT_EQ(a->RemoveAt(0), S_OK);
  EXPECT_EQ(a->AddStr(u"x"), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(a->AddInt(2), S_OK);
  EXPECT_EQ(a->RemoveAll(), S_OK);
  EXPECT_EQ(a->AddStr(u"x"), ZT_E_TYPE_DIFFERS);
  UINT size = 9;
  EXPECT_EQ(a->GetSize(&size), S_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Impl(a.Get()).ElementType(), ZT_DATA_TYPE_INT);
}

TEST(ArrayElements, InlineKindsKeepTheirValues) {
  const GUID g = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  struct Case {
    const char* kind;
    // A plain function pointer accepts only lambdas that capture nothing. The GUID check reads g
    // from the enclosing test, so it stands on its own after the loop.
    void (*check)(IZTArray* a);
  } cases[] = {
      {"Bool", [](IZTArray* a) {
         // Any nonzero BOOL is reduced to 1 on the way through: 7 goes in and 1 comes out, so
         // callers can't get the original number back.
         ASSERT_EQ(a->AddBool(7), S_OK);
         ASSERT_EQ(a->AddBool(0), S_OK);
         BOOL b = 9;
         EXPECT_EQ(a->GetBool(0, &b), S_OK);
         EXPECT_EQ(b, 1);
         EXPECT_EQ(a->GetBool(1, &b), S_OK);
         EXPECT_EQ(b, 0);
       }},
      {"Byte", [](IZTArray* a) {
         // 0xFE has its top bit set. It must come back as 254 and not as the signed value -2.
         ASSERT_EQ(a->AddByte(0xFE), S_OK);
         BYTE v = 0;
         EXPECT_EQ(a->GetByte(0, &v), S_OK);
         EXPECT_EQ(v, 0xFE);
       }},
      {"Char", [](IZTArray* a) {
         ASSERT_EQ(a->AddChar(-3), S_OK);
         CHAR v = 0;
         EXPECT_EQ(a->GetChar(0, &v), S_OK);
         EXPECT_EQ(v, -3);
       }},
      {"Word", [](IZTArray* a) {
         ASSERT_EQ(a->AddWord(0xFFFF), S_OK);
         WORD v = 0;
         EXPECT_EQ(a->GetWord(0, &v), S_OK);
         EXPECT_EQ(v, 0xFFFF);
       }},
      {"Short", [](IZTArray* a) {
         ASSERT_EQ(a->AddShort(-2), S_OK);
         SHORT v = 0;
         EXPECT_EQ(a->GetShort(0, &v), S_OK);
         EXPECT_EQ(v, -2);
       }},
      {"DWord", [](IZTArray* a) {
         ASSERT_EQ(a->AddDWord(0xFFFFFFFEu), S_OK);
         DWORD v = 0;
         EXPECT_EQ(a->GetDWord(0, &v), S_OK);
         EXPECT_EQ(v, 0xFFFFFFFEu);
       }},
      {"Int", [](IZTArray* a) {
         ASSERT_EQ(a->AddInt(-5), S_OK);
         INT v = 0;
         EXPECT_EQ(a->GetInt(0, &v), S_OK);
         EXPECT_EQ(v, -5);
       }},
      {"Int64", [](IZTArray* a) {
         // The low 32 bits of this value are just 1, so a store that cut it to 32 bits would show
         // at once.
         ASSERT_EQ(a->AddInt64(INT64_MIN + 1), S_OK);
         LONGLONG v = 0;
         EXPECT_EQ(a->GetInt64(0, nullptr), E_INVALIDARG);
         EXPECT_EQ(a->GetInt64(0, &v), S_OK);
         EXPECT_EQ(v, INT64_MIN + 1);
       }},
      {"Double", [](IZTArray* a) {
         ASSERT_EQ(a->AddDouble(-0.5), S_OK);
         DOUBLE v = 0;
         EXPECT_EQ(a->GetDouble(0, nullptr), E_INVALIDARG);
         EXPECT_EQ(a->GetDouble(0, &v), S_OK);
         EXPECT_EQ(v, -0.5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Each kind needs an array of its own, because the first successful add fixes the element
    // type.
    ComPtr<IZTArray> a = MakeArray();
    c.check(a.Get());
  }

  ComPtr<IZTArray> a = MakeArray();
  ASSERT_EQ(a->AddGuid(g), S_OK);
  GUID out{};
  EXPECT_EQ(a->GetGuid(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(a->GetGuid(0, &out), S_OK);
  EXPECT_TRUE(out == g);
}

TEST(ArrayElements, GettersCheckIndexThenTypeAndWriteOnlyOnSuccess) {
  ComPtr<IZTArray> a = MakeArray();
  ASSERT_EQ(a->AddInt(5), S_OK);
  // 77 is a marker: finding it unchanged after a failed getter shows that the output was left
  // alone.
  INT n = 77;
  EXPECT_EQ(a->GetInt(1, &n), E_INVALIDARG);
  EXPECT_EQ(n, 77);
  WORD w = 77;
  EXPECT_EQ(a->GetWord(0, &w), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(w, 77);
  EXPECT_EQ(a->GetWord(1, &w), E_INVALIDARG) << "index comes first";
  BSTR s = nullptr;
  EXPECT_EQ(a->GetStr(0, &s), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(s, nullptr);
  // This pointer is only compared, never followed. Because it isn't null, the check can tell "left
  // alone" from "set to null", which the BSTR check above can't.
  IZTData* d = reinterpret_cast<IZTData*>(0x1);
  EXPECT_EQ(a->GetData(0, &d), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(d, reinterpret_cast<IZTData*>(0x1));

  // GetType differs from the value getters here: on a bad index it still overwrites the output, so
  // 99 becomes 0.
  BYTE type = 99;
  EXPECT_EQ(a->GetType(1, &type), E_INVALIDARG);
  EXPECT_EQ(type, 0) << "GetType writes 0 first";
}

TEST(ArrayElements, TextStopsAtTheFirstZeroUnit) {
  ComPtr<IZTArray> a = MakeArray();
  // The literal holds a, b, 0, c, d and a closing 0. AddStr receives only a pointer, so it takes
  // the text up to the first 0 and keeps two units.
  const char16_t withZero[] = u"ab\0cd";
  ASSERT_EQ(a->AddStr(withZero), S_OK);
  // A null string is a valid element and reads back as empty text, just like u"".
  ASSERT_EQ(a->AddStr(nullptr), S_OK);
  ASSERT_EQ(a->AddStr(u""), S_OK);
  const std::u16string expected[] = {u"ab", u"", u""};
  for (UINT i = 0; i < 3; ++i) {
    BSTR s = nullptr;
    ASSERT_EQ(a->GetStr(i, &s), S_OK);
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), expected[i]);
    // GetStr hands out a string that the caller owns, so each one is freed here.
    SysFreeString(s);
  }
}

TEST(ArrayElements, BuffersAreCopiedInAndOut) {
  ComPtr<IZTArray> a = MakeArray();
  ComPtr<IZTBuffer> src = BufferOf({1, 2, 3});
  ASSERT_EQ(a->AddBuf(src.Get()), S_OK);
  // A null buffer is accepted and still takes up an element, which is read back as index 1 below.
  ASSERT_EQ(a->AddBuf(nullptr), S_OK);
  // Changing the source after the add shows that the array took its own copy. The write to out
  // further down checks the same for the way back, by reading the element a second time.
  src->SetAt(0, 9);

  ComPtr<IZTBuffer> out;
  ASSERT_EQ(a->GetBuf(0, &out), S_OK);
  EXPECT_EQ(BytesOf(out.Get()), (std::vector<BYTE>{1, 2, 3}));
  out->SetAt(1, 9);
  ComPtr<IZTBuffer> again;
  ASSERT_EQ(a->GetBuf(0, &again), S_OK);
  EXPECT_EQ(BytesOf(again.Get()), (std::vector<BYTE>{1, 2, 3}));
  ComPtr<IZTBuffer> empty;
  ASSERT_EQ(a->GetBuf(1, &empty), S_OK);
  // The element stored from null comes back as a real buffer object with no bytes, so readers
  // needn't handle a null output here.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(BytesOf(empty.Get()).empty());
}

TEST(ArrayElements, TypedBuffersKeepSubtypeAndBytes) {
  ComPtr<IZTArray> a = MakeArray();
  // The temporary buffer is released at the end of this statement, so the bytes read below must
  // come from what the array kept.
  ASSERT_EQ(a->AddBufTyped(BufferOf({7, 8}).Get(), 0x11223344u), S_OK);
  UINT subtype = 0;
  ComPtr<IZTBuffer> out;
  ASSERT_EQ(a->GetBufTyped(0, &out, &subtype), S_OK);
  EXPECT_EQ(subtype, 0x11223344u);
  EXPECT_EQ(BytesOf(out.Get()), (std::vector<BYTE>{7, 8}));
  EXPECT_EQ(a->GetBufTyped(0, nullptr, nullptr), S_OK) << "either output may be left out";
  // Unlike AddBuf, the typed calls refuse a null buffer. Index 0 exists here, so the null is what
  // causes the error.
  EXPECT_EQ(a->SetBufTyped(0, nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(a->InsertBufTyped(0, nullptr, 1), E_INVALIDARG);
}

TEST(ArrayElements, InsertBeyondTheEndAppends) {
  ComPtr<IZTArray> a = MakeArray();
  ASSERT_EQ(a->AddInt(1), S_OK);
  ASSERT_EQ(a->AddInt(2), S_OK);
  // The array has two elements, so index 5 is past the end and the value lands at index 2. No gap
  // is filled in between.
  EXPECT_EQ(a->InsertInt(5, 9), S_OK);
  EXPECT_EQ(Ints(a.Get()), (std::vector<INT>{1, 2, 9}));
  // Step by step: {1, 2, 9} becomes {7, 1, 2, 9}, then {7, 1, 8, 2, 9}. Index 5 now equals the
  // size, so 6 goes to the end.
  EXPECT_EQ(a->InsertInt(0, 7), S_OK);
  EXPECT_EQ(a->InsertInt(2, 8), S_OK);
  EXPECT_EQ(a->InsertInt(5, 6), S_OK);
  EXPECT_EQ(Ints(a.Get()), (std::vector<INT>{7, 1, 8, 2, 9, 6}));
}

TEST(ArrayElements, InsertFixesTheTypeOfAnEmptyArray) {
  ComPtr<IZTArray> a = MakeArray();
  // On an empty array, Insert acts as the first add at any index: the value is appended and its
  // type becomes the type of the array.
  ASSERT_EQ(a->InsertWord(3, 4), S_OK);
  EXPECT_EQ(Impl(a.Get()).ElementType(), ZT_DATA_TYPE_WORD);
  EXPECT_EQ(a->InsertInt(0, 1), ZT_E_TYPE_DIFFERS);
}

using ArrayLogTest = nimbic::testing::LogCaptureTest;

TEST_F(ArrayLogTest, SetPastTheEndLogsOutOfRange) {
  ComPtr<IZTArray> a = MakeArray();
  ASSERT_EQ(a->AddInt(1), S_OK);
  ASSERT_EQ(a->AddInt(2), S_OK);
  // Index 2 equals the size. Insert would append there, but Set needs an existing element and
  // refuses it.
  EXPECT_EQ(a->SetInt(2, 9), E_INVALIDARG);
  // RemoveAt reports a bad index as E_FAIL, not as the E_INVALIDARG that Set returns, and it
  // writes no log record.
  EXPECT_EQ(a->RemoveAt(2), E_FAIL);
  EXPECT_EQ(a->SetWord(0, 9), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(a->SetInt(1, 9), S_OK);
  EXPECT_EQ(Ints(a.Get()), (std::vector<INT>{1, 9}));

  std::vector<log::LogRecord> records = Records();
  ASSERT_EQ(records.size(), 1u) << "only the out-of-range Set logs";
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].source, u"Array");  // the log keeps the last part of "ZTData\\Array"
  EXPECT_EQ(records[0].function, u"CZTDataArray::BaseSetXXX");
  EXPECT_EQ(records[0].tag, u"Assert");
  EXPECT_EQ(records[0].message, u"Out of range");
}

TEST(ArrayElements, RemoveAtShiftsTheRest) {
  ComPtr<IZTArray> a = MakeArray();
  for (INT v : {1, 2, 3}) ASSERT_EQ(a->AddInt(v), S_OK);
  EXPECT_EQ(a->RemoveAt(1), S_OK);
  EXPECT_EQ(Ints(a.Get()), (std::vector<INT>{1, 3}));
  // Index 1 now holds 3, since the first removal moved it down from index 2. After this call only
  // one element is left, so the third call meets index 1 as past the end.
  EXPECT_EQ(a->RemoveAt(1), S_OK);
  EXPECT_EQ(a->RemoveAt(1), E_FAIL);
  EXPECT_EQ(Ints(a.Get()), (std::vector<INT>{1}));
}

TEST(ArrayElements, MoveElementBothWaysAndBounds) {
  // The target is the index the element has after the move. Moving 0 to 2 in {1, 2, 3} takes out
  // the 1, shifts 2 and 3 down and gives {2, 3, 1}. Here 3 equals the size and is refused on
  // either side.
  struct Case {
    UINT from, to;
    HRESULT hr;
    std::vector<INT> after;
  } cases[] = {
      {0, 2, S_OK, {2, 3, 1}},         {2, 0, S_OK, {3, 1, 2}},         {1, 1, S_OK, {1, 2, 3}},
      {0, 1, S_OK, {2, 1, 3}},         {3, 0, E_INVALIDARG, {1, 2, 3}}, {0, 3, E_INVALIDARG, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    ComPtr<IZTArray> a = MakeArray();
    for (INT v : {1, 2, 3}) ASSERT_EQ(a->AddInt(v), S_OK);
    ComPtr<IZTChangeObject> change;
    ASSERT_EQ(a.As(IID_IZTChangeObject, &change), S_OK);
    // The three adds have already marked the array as changed. Without this reset, the check at
    // the end couldn't tell whether the move itself set the flag.
    ASSERT_EQ(change->SetChanged(0), S_OK);
    EXPECT_EQ(a->MoveElement(c.from, c.to), c.hr);
    EXPECT_EQ(Ints(a.Get()), c.after);
    BOOL changed = 9;
    ASSERT_EQ(change->IsChanged(0, &changed), S_OK);
    // Moving an element onto itself succeeds but doesn't count as a change, and neither does a
    // refused move.
    EXPECT_EQ(changed, c.hr == S_OK && c.from != c.to ? 1 : 0);
  }
}

TEST(ArrayElements, CapacityGrowsInStepsOf32) {
  ComPtr<IZTArray> a = MakeArray();
  CZTDataArray& impl = Impl(a.Get());
  EXPECT_EQ(impl.Capacity(), 0u);
  // Requests are rounded up to a multiple of 32: 33 needs two steps and gives 64, and 65 needs
  // three and gives 96.
  EXPECT_EQ(a->Reserve(33), S_OK);
  EXPECT_EQ(impl.Capacity(), 64u);
  EXPECT_EQ(a->Reserve(10), S_OK);
  EXPECT_EQ(impl.Capacity(), 64u) << "never shrinks";
  EXPECT_EQ(a->Reserve(65), S_OK);
  EXPECT_EQ(impl.Capacity(), 96u);

  ComPtr<IZTArray> b = MakeArray();
  ASSERT_EQ(b->AddInt(0), S_OK);
  EXPECT_EQ(Impl(b.Get()).Capacity(), 32u);
  // Adds the values 1 to 32, which makes 33 elements with the 0 above. The last one no longer fits
  // into 32 slots and brings in the second step.
  for (INT i = 1; i < 33; ++i) ASSERT_EQ(b->AddInt(i), S_OK);
  EXPECT_EQ(Impl(b.Get()).Capacity(), 64u);
  // Clearing drops the elements but keeps the slots, so a refill up to 64 elements needs no
  // growth.
  EXPECT_EQ(b->RemoveAll(), S_OK);
  EXPECT_EQ(Impl(b.Get()).Capacity(), 64u);
}

TEST(ArrayElements, StatisticsCountTheObjectAndItsOwnedValues) {
  // The counter is global, so each check looks at the difference from this starting value.
  const std::int64_t base = g_accountedBytes.load();
  {
    ComPtr<IZTArray> a = MakeArray();
    EXPECT_EQ(g_accountedBytes.load() - base, 36);
    ASSERT_EQ(a->Reserve(100), S_OK);
    EXPECT_EQ(g_accountedBytes.load() - base, 36) << "slots are not counted";
    ASSERT_EQ(a->AddStr(u"ab"), S_OK);
    // The text is counted as two bytes per unit plus one: "ab" gives 2 * 2 + 1 = 5, and "abc"
    // below gives 2 * 3 + 1 = 7. Replacing must take off the old 5 before or after adding the 7,
    // or the total would be 12.
    EXPECT_EQ(g_accountedBytes.load() - base, 36 + 5);
    ASSERT_EQ(a->SetStr(0, u"abc"), S_OK);
    EXPECT_EQ(g_accountedBytes.load() - base, 36 + 7);
    ASSERT_EQ(a->RemoveAt(0), S_OK);
    EXPECT_EQ(g_accountedBytes.load() - base, 36);

    ComPtr<IZTArray> wide = MakeArray();
    ASSERT_EQ(wide->AddInt64(1), S_OK);
    ASSERT_EQ(wide->AddInt64(2), S_OK);
    // Two arrays at 36 each make 72, and two 64-bit values at 8 each make 16.
    EXPECT_EQ(g_accountedBytes.load() - base, 72 + 16);
    ComPtr<IZTArray> guids = MakeArray();
    ASSERT_EQ(guids->AddGuid(GUID_NULL), S_OK);
    // Three arrays make 108. The two 64-bit values add 16 and the one GUID adds another 16.
    EXPECT_EQ(g_accountedBytes.load() - base, 108 + 16 + 16);
    EXPECT_EQ(guids->AddInt64(1), ZT_E_TYPE_DIFFERS);
    // The refused 64-bit value must not stay in the count, so the total is the same as before the
    // call.
    EXPECT_EQ(g_accountedBytes.load() - base, 108 + 16 + 16);
  }
  EXPECT_EQ(g_accountedBytes.load(), base);
}

TEST(ArrayElements, ArraysAreNotLiveBags) {
  // Read before the array is made, so a bag counted during its creation would show up as a
  // difference.
  const std::int64_t bags = g_liveBags.load();
  ComPtr<IZTArray> a = MakeArray();
  EXPECT_EQ(g_liveBags.load(), bags);
}

TEST(ArrayElements, FailedStoresGiveBackWhatTheyWereGiven) {
  Counted obj;
  ComPtr<IZTArray> ints = MakeArray();
  ASSERT_EQ(ints->AddInt(1), S_OK);
  // Add, Insert and Set are each tried because every one has to give back a reference it took
  // before the type check failed. The count of 1 is the reference of the test itself.
  EXPECT_EQ(ints->AddInterface(IID_IUnknown, &obj), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(ints->InsertInterface(0, IID_IUnknown, &obj), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(ints->SetInterface(0, IID_IUnknown, &obj), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(obj.refs, 1u);

  ComPtr<IZTArray> objects = MakeArray();
  ASSERT_EQ(objects->AddInterface(IID_IUnknown, &obj), S_OK);
  EXPECT_EQ(obj.refs, 2u);
  // Index 1 equals the size, so the type matches and only the index is wrong. This covers the
  // other way a store can fail after receiving an object.
  EXPECT_EQ(objects->SetInterface(1, IID_IUnknown, &obj), E_INVALIDARG);
  EXPECT_EQ(objects->AddInterface(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(obj.refs, 2u);

  // A bag refused by an Int array is released again.
  ComPtr<IZTData> bag = ComPtr<IZTData>::Adopt(NewBag());
  ASSERT_TRUE(bag);
  const ULONG before = RefsOf(bag.Get());
  EXPECT_EQ(ints->AddData(bag.Get()), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(ints->InsertData(0, bag.Get()), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(ints->SetData(0, bag.Get()), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(RefsOf(bag.Get()), before);

  const std::int64_t bytes = g_accountedBytes.load();
  EXPECT_EQ(ints->AddStr(u"long enough text"), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(ints->SetGuid(0, GUID_NULL), ZT_E_TYPE_DIFFERS);
  // Both the index and the type are wrong here, and the index decides the result, as it does in
  // the getters.
  EXPECT_EQ(ints->SetDouble(5, 1.0), E_INVALIDARG);
  EXPECT_EQ(g_accountedBytes.load(), bytes);
}

TEST(ArrayElements, HeldObjectsAreReleasedOnReplaceRemoveAndDestruction) {
  // Declared outside the inner scope so the objects outlive the array and their counts can still
  // be read after it is destroyed.
  Counted a, b, c;
  {
    ComPtr<IZTArray> objects = MakeArray();
    ASSERT_EQ(objects->AddInterface(IID_IUnknown, &a), S_OK);
    ASSERT_EQ(objects->AddInterface(IID_IUnknown, &b), S_OK);
    ASSERT_EQ(objects->SetInterface(0, IID_IUnknown, &c), S_OK);
    EXPECT_EQ(a.refs, 1u);
    EXPECT_EQ(c.refs, 2u);
    // The count must end at 2 again, one for the test and one for the array. A replace that forgot
    // the old reference would give 3, and one that released twice would give 1.
    ASSERT_EQ(objects->SetInterface(0, IID_IUnknown, &c), S_OK) << "replacing with itself";
    EXPECT_EQ(c.refs, 2u);
    ASSERT_EQ(objects->RemoveAt(1), S_OK);
    EXPECT_EQ(b.refs, 1u);
  }
  // Only the destruction of the array can have dropped this reference, since c was still an
  // element when the scope ended.
  EXPECT_EQ(c.refs, 1u);
}

// An object that calls back into an array from AddRef or its last Release,
// as a foreign object may.
class Hooked final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The hook is taken out before it is called, so it runs once and can't call itself again if it
  // leads to another AddRef on this object.
  ULONG AddRef() override {
    ++refs;
    if (auto hook = std::exchange(onAddRef, nullptr)) hook();
    return refs;
  }
  // Reaching zero doesn't delete anything. The objects live on the stack of the test, which reads
  // refs afterwards. This hook isn't cleared and would run again if the count returned to zero.
  ULONG Release() override {
    if (--refs == 0 && onLastRelease) onLastRelease();
    return refs;
  }
  // Starts with the reference of the test. Calling Release once after an add leaves the array as
  // the only holder.
  ULONG refs = 1;
  std::function<void()> onAddRef;
  std::function<void()> onLastRelease;
};

TEST(ArrayReentry, ReleaseThatAddsDuringRemoveAllLosesNothing) {
  // Destruction of the first element adds two more to the array being
  // cleared; every value is still released exactly once.
  Counted kept, x, y;
  Hooked first;
  ComPtr<IZTArray> a = MakeArray();
  ASSERT_EQ(a->AddInterface(IID_IUnknown, &first), S_OK);
  ASSERT_EQ(a->AddInterface(IID_IUnknown, &kept), S_OK);
  first.Release();  // the array holds the last reference
  // Set after the Release above, and it runs inside RemoveAll when the array drops its last
  // reference. The adds therefore arrive while the clearing is under way.
  first.onLastRelease = [&] {
    EXPECT_EQ(a->AddInterface(IID_IUnknown, &x), S_OK);
    EXPECT_EQ(a->AddInterface(IID_IUnknown, &y), S_OK);
  };
  ASSERT_EQ(a->RemoveAll(), S_OK);
  EXPECT_EQ(first.refs, 0u);
  EXPECT_EQ(kept.refs, 1u) << "the second element is released";
  EXPECT_EQ(SizeOfArray(a.Get()), 0u) << "empty afterwards, whatever the releases added";
  // A count of 1 means that the reference taken by the add inside the hook was given back as well.
  EXPECT_EQ(x.refs, 1u);
  EXPECT_EQ(y.refs, 1u);
}

TEST(ArrayReentry, ReleaseAtTheArraysEndMayReenterTheArray) {
  // The last element's release reads the dying array: it must still be whole.
  Hooked element;
  // Held as a raw pointer so the test decides exactly which Release is the last one.
  IZTArray* a = NewArray();
  ASSERT_EQ(a->AddInterface(IID_IUnknown, &element), S_OK);
  element.Release();  // the array holds the last reference
  UINT seen = 99;
  element.onLastRelease = [&] {
    // This takes and drops a reference on an array that is already being destroyed. Dropping it
    // must not start the destruction a second time.
    ComPtr<IZTArray> held(a);
    held->GetSize(&seen);
  };
  a->Release();
  EXPECT_EQ(element.refs, 0u);
  EXPECT_EQ(seen, 0u) << "the element was taken out before its release";
}

TEST(ArrayReentry, RemoveAllOfTheLastSelfReference) {
  // Only the array's own element keeps it alive: clearing it frees it, after
  // the clearing is done.
  const std::int64_t base = g_accountedBytes.load();
  IZTArray* a = NewArray();
  // The array now has two references, one from the test and one from its own element. The Release
  // below leaves only the second.
  ASSERT_EQ(a->AddArray(a), S_OK);
  a->Release();
  // The pointer must not be used after this call, because the array is freed before it returns.
  // The check reads the global counter for that reason.
  EXPECT_EQ(a->RemoveAll(), S_OK);
  EXPECT_EQ(g_accountedBytes.load(), base) << "freed";
}

TEST(ArrayReentry, CopyToStopsAtElementsRemovedMeanwhile) {
  Hooked trigger;
  Counted other;
  ComPtr<IZTArray> src = MakeArray();
  ASSERT_EQ(src->AddInterface(IID_IUnknown, &trigger), S_OK);
  ASSERT_EQ(src->AddInterface(IID_IUnknown, &other), S_OK);
  // Set only after the adds, because AddInterface calls AddRef too and would have used up the
  // hook. It now runs when CopyTo takes its reference to the first element, and it empties the
  // source in the middle of the copy.
  trigger.onAddRef = [&] { EXPECT_EQ(src->RemoveAll(), S_OK); };
  ComPtr<IZTArray> dst = MakeArray();
  ASSERT_EQ(src->CopyTo(dst.Get()), S_OK);
  EXPECT_EQ(SizeOfArray(dst.Get()), 1u) << "the removed element is not copied";
  EXPECT_EQ(other.refs, 1u);
  ASSERT_EQ(dst->RemoveAll(), S_OK);
  // The source dropped its reference inside the hook and the destination drops its own here, which
  // leaves the one held by the test.
  EXPECT_EQ(trigger.refs, 1u);
}

TEST(ArrayElements, GetInterfaceIgnoresTheIdentifier) {
  Counted obj;
  ComPtr<IZTArray> a = MakeArray();
  // The identifier given on the add and the one given on the read differ, yet the same pointer
  // comes back. The caller must know the real interface of the element, because the getter doesn't
  // convert it.
  ASSERT_EQ(a->AddInterface(IID_IZTData, &obj), S_OK);
  IUnknown* out = nullptr;
  ASSERT_EQ(a->GetInterface(0, IID_IZTBuffer, &out), S_OK);
  EXPECT_EQ(out, &obj);
  // One reference each for the test, the array and out. The getter adds its own, which the Release
  // below gives back.
  EXPECT_EQ(obj.refs, 3u);
  out->Release();
}

TEST(ArrayElements, ObjectGettersHandOutTheElementItself) {
  ComPtr<IZTArray> a = MakeArray();
  ComPtr<IZTArray> child;
  ASSERT_EQ(a->AddNewArray(&child), S_OK);
  ASSERT_TRUE(child);
  EXPECT_EQ(RefsOf(child.Get()), 2u) << "caller and array";
  ComPtr<IZTArray> got;
  ASSERT_EQ(a->GetArray(0, &got), S_OK);
  EXPECT_EQ(got.Get(), child.Get());
  ComPtr<IZTArrayRead> read;
  ASSERT_EQ(a->GetArrayRead(0, &read), S_OK);
  // Compares as IZTArrayRead pointers, so it shows that the read-only getter gives another view of
  // the same object, not a copy.
  EXPECT_EQ(read.Get(), static_cast<IZTArrayRead*>(child.Get()));
  IZTData* none = nullptr;
  EXPECT_EQ(a->GetData(0, &none), ZT_E_TYPE_DIFFERS);
}

TEST(ArrayElements, NewVariantsCreateIntoTheOutPointerFirst) {
  ComPtr<IZTArray> a = MakeArray();
  // A null output is refused before anything is stored, so the type stays open. Otherwise the
  // AddNewArray below couldn't succeed after this call.
  EXPECT_EQ(a->AddNewData(nullptr), E_INVALIDARG);
  EXPECT_EQ(a->InsertNewArray(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(a->SetNewData(0, nullptr), E_INVALIDARG);

  ComPtr<IZTArray> first;
  ASSERT_EQ(a->AddNewArray(&first), S_OK);
  ComPtr<IZTArray> inserted;
  // Inserting at 0 pushes first to index 1, which is why the SetNewArray on index 1 further down
  // replaces that one.
  ASSERT_EQ(a->InsertNewArray(0, &inserted), S_OK);
  ComPtr<IZTArray> at0;
  ASSERT_EQ(a->GetArray(0, &at0), S_OK);
  EXPECT_EQ(at0.Get(), inserted.Get());

  // Refused stores still hand out the new object, owned by the caller alone.
  ComPtr<IZTData> bag;
  // The output is filled even though the call fails, so callers have to release the object on this
  // path too.
  EXPECT_EQ(a->AddNewData(&bag), ZT_E_TYPE_DIFFERS);
  ASSERT_TRUE(bag);
  EXPECT_EQ(RefsOf(bag.Get()), 1u);
  ComPtr<IZTArray> orphan;
  EXPECT_EQ(a->SetNewArray(5, &orphan), E_INVALIDARG);
  ASSERT_TRUE(orphan);
  EXPECT_EQ(RefsOf(orphan.Get()), 1u);
  ComPtr<IZTArray> replaced;
  EXPECT_EQ(a->SetNewArray(1, &replaced), S_OK);
  ComPtr<IZTArray> at1;
  ASSERT_EQ(a->GetArray(1, &at1), S_OK);
  EXPECT_EQ(at1.Get(), replaced.Get());
  // The remaining reference is the one in the variable first. The array gave up its own when index
  // 1 was replaced.
  EXPECT_EQ(RefsOf(first.Get()), 1u) << "the replaced element was released";
}

TEST(ArrayElements, AnswersItsInterfacesOnly) {
  ComPtr<IZTArray> a = MakeArray();
  const IID answered[] = {IID_IZTArray, IID_IZTArrayRead, IID_IDispatch, IID_IZTChangeObject, IID_IUnknown};
  for (const IID& iid : answered) {
    // A new pointer for each round releases the reference from the previous query.
    ComPtr<IUnknown> p;
    EXPECT_EQ(a->QueryInterface(iid, p.AsOut()), S_OK);
  }
  ComPtr<IUnknown> p;
  EXPECT_EQ(a->QueryInterface(IID_IZTData, p.AsOut()), E_NOINTERFACE);
  EXPECT_EQ(a->ZBegReserve(), E_NOTIMPL);
  EXPECT_EQ(a->ZEndReserve(), E_NOTIMPL);
}

}  // namespace
}  // namespace nimbic::data
