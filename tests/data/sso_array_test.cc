// The SSO array: growth by 32, CopyTo, RemoveAt past the end, GetInterface
// whatever the identifier, null objects refused.
#include <gtest/gtest.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/ids.h>

#include "data/sso_data_array.h"
#include "sso_test_util.h"

namespace nimbic::data::testing {
namespace {

// Casts down without a check, so it holds only for arrays whose concrete class is CZTSSODataArray,
// such as those MakeSSOArray returns here. The tests drive arrays through IZTSSOArray and use this
// cast to read the capacity and element type.
CZTSSODataArray& Impl(IZTSSOArray* a) { return *static_cast<CZTSSODataArray*>(a); }

TEST(SSOArray, GrowsBy32Slots) {
  struct Case {
    UINT elements;
    UINT capacity;
  };
  // The cases sit on both sides of a block edge: 32 elements still fit one block, the 33rd takes
  // the capacity to 64 and the 65th to 96. An empty array holds no slots.
  for (const Case c : {Case{0, 0}, Case{1, 32}, Case{32, 32}, Case{33, 64}, Case{65, 96}}) {
    auto a = MakeSSOArray();
    for (UINT i = 0; i < c.elements; ++i) ASSERT_EQ(a->AddInt(static_cast<INT>(i)), S_OK);
    EXPECT_EQ(Impl(a.Get()).Capacity(), c.capacity) << c.elements;
  }
}

TEST(SSOArray, CopyToKeepsTheElementKind) {
  auto shorts = MakeSSOArray();
  for (SHORT v : {-3, 0, 32767}) shorts->AddShort(v);
  auto copy = MakeSSOArray();
  ASSERT_EQ(shorts->CopyTo(copy.Get()), S_OK);
  EXPECT_EQ(Impl(copy.Get()).ElementType(), ZT_DATA_TYPE_SHORT);
  EXPECT_EQ(AnyDocOf(copy.Get()), AnyDocOf(shorts.Get()));
  EXPECT_EQ(shorts->Equal(copy.Get()), S_OK);
  EXPECT_EQ(shorts->CopyTo(nullptr), E_POINTER);

  // Appends: a target of another kind takes nothing.
  auto ints = MakeSSOArray();
  ints->AddInt(1);
  // S_OK comes back although nothing is copied, so the size is the real check: three appended
  // shorts would have made it 4.
  ASSERT_EQ(shorts->CopyTo(ints.Get()), S_OK);
  UINT size = 0;
  ints->GetSize(&size);
  EXPECT_EQ(size, 1u);
}

TEST(SSOArray, CopyToDeepCopiesBagsAndArrays) {
  auto bags = MakeSSOArray();
  ComPtr<IZTSSOData> element;
  ASSERT_EQ(bags->AddNewData(&element), S_OK);
  element->SetStr(u"s", u"v");
  auto copy = MakeSSOArray();
  ASSERT_EQ(bags->CopyTo(copy.Get()), S_OK);
  ComPtr<IZTSSOData> copied;
  ASSERT_EQ(copy->GetData(0, &copied), S_OK);
  // A different pointer with equal contents is what proves a deep copy; either check alone would
  // also pass for a shared or an empty bag.
  EXPECT_NE(copied.Get(), element.Get());
  EXPECT_EQ(copied->Equal(element.Get()), S_OK);

  auto nested = MakeSSOArray();
  ComPtr<IZTSSOArray> inner;
  ASSERT_EQ(nested->AddNewArray(&inner), S_OK);
  inner->AddGuid(GUID{1, 2, 3, {4}});
  auto nestedCopy = MakeSSOArray();
  ASSERT_EQ(nested->CopyTo(nestedCopy.Get()), S_OK);
  EXPECT_EQ(AnyDocOf(nestedCopy.Get()), AnyDocOf(nested.Get()));
}

TEST(SSOArray, RemoveAtAndMoveElement) {
  auto a = MakeSSOArray();
  for (const char16_t* s : {u"a", u"b", u"c"}) a->AddStr(s);
  // Index 3 equals the size and is already out of range. The two calls report it with different
  // codes, and both must leave a b c intact for the steps below.
  EXPECT_EQ(a->RemoveAt(3), E_FAIL);
  EXPECT_EQ(a->MoveElement(0, 3), E_INVALIDARG);
  ASSERT_EQ(a->MoveElement(0, 2), S_OK);  // b c a
  ASSERT_EQ(a->RemoveAt(1), S_OK);        // b a
  BSTR s = nullptr;
  ASSERT_EQ(a->GetStr(1, &s), S_OK);
  EXPECT_EQ(TakeBstr(s), u"a");
  EXPECT_EQ(a->GetStr(2, &s), E_INVALIDARG);
  ASSERT_EQ(a->InsertStr(9, u"z"), S_OK);  // past the end appends
  ASSERT_EQ(a->GetStr(2, &s), S_OK);
  EXPECT_EQ(TakeBstr(s), u"z");
  ASSERT_EQ(a->RemoveAll(), S_OK);
  EXPECT_EQ(a->AddInt(1), ZT_E_TYPE_DIFFERS) << "the element type stays";
  BYTE type = 9;
  // The output starts at 9 to show that a failed GetType still writes 0.
  EXPECT_EQ(a->GetType(0, &type), E_INVALIDARG);
  EXPECT_EQ(type, 0);
}

TEST(SSOArray, GetInterfaceIgnoresTheIdentifier) {
  Counted object;
  auto a = MakeSSOArray();
  ASSERT_EQ(a->AddInterface(IID_IZTData, &object), S_OK);
  for (const IID* iid : {&IID_IUnknown, &IID_IZTSSOData, &IID_IZTBuffer}) {
    ComPtr<IUnknown> got;
    ASSERT_EQ(a->GetInterface(0, *iid, &got), S_OK);
    EXPECT_EQ(got.Get(), &object);
  }
  // Each got has given its reference back by now, so destroying the array must release the last
  // one it took, leaving the count of 1 the object began with.
  a.Reset();
  EXPECT_EQ(object.refs, 1u);
}

TEST(SSOArray, NullObjectsAreRefused) {
  auto a = MakeSSOArray();
  EXPECT_EQ(a->AddData(nullptr), E_INVALIDARG);
  EXPECT_EQ(a->AddArray(nullptr), E_INVALIDARG);
  EXPECT_EQ(a->AddInterface(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(a->InsertData(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(a->InsertArray(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(a->InsertInterface(0, IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(a->AddNewData(nullptr), E_INVALIDARG);
  EXPECT_EQ(a->InsertNewArray(0, nullptr), E_INVALIDARG);
  UINT size = 1;
  a->GetSize(&size);
  EXPECT_EQ(size, 0u);
  // A refused object must not fix the element type either, or the still empty array would turn
  // away elements of other kinds.
  EXPECT_EQ(Impl(a.Get()).ElementType(), ZT_DATA_TYPE_NONE);
}

TEST(SSOArray, NewElementsAreSSOObjects) {
  auto a = MakeSSOArray();
  ComPtr<IZTSSOArray> inner;
  ASSERT_EQ(a->AddNewArray(&inner), S_OK);
  ComPtr<IUnknown> general;
  EXPECT_EQ(inner->QueryInterface(IID_IZTArray, general.AsOut()), E_NOINTERFACE);
  ComPtr<IUnknown> sso;
  EXPECT_EQ(inner->QueryInterface(IID_IZTSSOArray, sso.AsOut()), S_OK);
  ComPtr<IZTSSOArrayRead> read;
  ASSERT_EQ(a->GetArrayRead(0, &read), S_OK);
  // The interface types differ, so both are compared as IUnknown; equality shows that the read
  // interface belongs to the stored array and not to a copy.
  EXPECT_EQ(static_cast<IUnknown*>(read.Get()), static_cast<IUnknown*>(inner.Get()));
}

TEST(SSOArray, BufferElementsAreSSOBuffers) {
  auto a = MakeSSOArray();
  ASSERT_EQ(a->AddBuf(MakeSSOBuffer({5, 6}).Get()), S_OK);
  // Unlike a null bag, array or interface, a null buffer is accepted; it takes a slot and reads
  // back as a buffer without bytes.
  ASSERT_EQ(a->AddBuf(nullptr), S_OK);
  ComPtr<IZTSSOBuffer> buf;
  ASSERT_EQ(a->GetBuf(0, &buf), S_OK);
  EXPECT_EQ(BufferBytes(buf.Get()), (Bytes8{5, 6}));
  ASSERT_EQ(a->GetBuf(1, &buf), S_OK);
  EXPECT_TRUE(BufferBytes(buf.Get()).empty());
}

}  // namespace
}  // namespace nimbic::data::testing
