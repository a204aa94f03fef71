// Whole-array operations: CopyTo (appending, deep for nested objects),
// Equal by document, and change tracking over the tree.
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "data/data_factory.h"
#include "data/zt_data_array.h"

namespace nimbic::data {
namespace {

// Treats arrays as whole values: copies one into another, compares two, and asks whether anything
// in a tree has changed. A new array arrives with one reference, which Adopt takes over without
// adding another. The first element fixes an array's type, and this decides what a copy or a later
// add may do. Equality compares the documents that both sides write, so it sees types as well as
// values. Change state is reached through a separate interface, whose calls also visit nested bags
// and arrays.
ComPtr<IZTArray> MakeArray() { return ComPtr<IZTArray>::Adopt(NewArray()); }

UINT SizeOf(IZTArrayRead* a) {
  UINT n = 0;
  EXPECT_EQ(a->GetSize(&n), S_OK);
  return n;
}

ComPtr<IZTChangeObject> ChangeOf(IUnknown* p) {
  ComPtr<IZTChangeObject> c;
  EXPECT_EQ(p->QueryInterface(IID_IZTChangeObject, c.AsOut()), S_OK);
  return c;
}

// Passes 0 for the clear argument, so looking does not alter the flag. The start value 9 makes a
// result that was never written stand out from 0 and 1.
BOOL Changed(IUnknown* p, HRESULT expected = S_OK) {
  BOOL changed = 9;
  EXPECT_EQ(ChangeOf(p)->IsChanged(0, &changed), expected);
  return changed;
}

TEST(ArrayCopy, CharArrayIntoAnEmptyArray) {
  ComPtr<IZTArray> src = MakeArray();
  for (CHAR c : {-1, 2, 3}) ASSERT_EQ(src->AddChar(c), S_OK);
  ComPtr<IZTArray> dst = MakeArray();
  EXPECT_EQ(src->CopyTo(dst.Get()), S_OK);
  // The empty target had no type of its own and takes the one of the source.
  EXPECT_EQ(static_cast<CZTDataArray*>(dst.Get())->ElementType(), ZT_DATA_TYPE_CHAR);
  EXPECT_EQ(dst->Equal(src.Get()), S_OK);
  CHAR c = 0;
  EXPECT_EQ(dst->GetChar(0, &c), S_OK);
  EXPECT_EQ(c, -1);
}

TEST(ArrayCopy, AppendsAndLeavesATargetOfAnotherTypeAlone) {
  ComPtr<IZTArray> chars = MakeArray();
  ASSERT_EQ(chars->AddChar(1), S_OK);
  ComPtr<IZTArray> ints = MakeArray();
  ASSERT_EQ(ints->AddInt(7), S_OK);
  // A type mismatch is not an error: the call returns S_OK and copies nothing. Only the size tells
  // whether elements arrived.
  EXPECT_EQ(chars->CopyTo(ints.Get()), S_OK);
  EXPECT_EQ(SizeOf(ints.Get()), 1u);

  ComPtr<IZTArray> more = MakeArray();
  ASSERT_EQ(more->AddInt(8), S_OK);
  EXPECT_EQ(more->CopyTo(ints.Get()), S_OK);
  EXPECT_EQ(SizeOf(ints.Get()), 2u) << "the target is not cleared";
  // The 2 elements become 4. The number to copy has to be settled before appending, since a loop
  // that kept reading the growing size would never end.
  EXPECT_EQ(ints->CopyTo(ints.Get()), S_OK);
  EXPECT_EQ(SizeOf(ints.Get()), 4u) << "into itself: each element once more";
  EXPECT_EQ(ints->CopyTo(nullptr), E_POINTER);
}

TEST(ArrayCopy, NestedBagsAndArraysAreCopiedDeep) {
  ComPtr<IZTArray> src = MakeArray();
  ComPtr<IZTData> bag;
  ASSERT_EQ(src->AddNewData(&bag), S_OK);
  ASSERT_EQ(bag->SetInt(u"n", 1), S_OK);
  ComPtr<IZTArray> arrays = MakeArray();
  ComPtr<IZTArray> inner;
  ASSERT_EQ(arrays->AddNewArray(&inner), S_OK);
  ASSERT_EQ(inner->AddStr(u"a"), S_OK);

  ComPtr<IZTArray> bagCopy = MakeArray();
  ComPtr<IZTArray> arrayCopy = MakeArray();
  ASSERT_EQ(src->CopyTo(bagCopy.Get()), S_OK);
  ASSERT_EQ(arrays->CopyTo(arrayCopy.Get()), S_OK);
  EXPECT_EQ(bagCopy->Equal(src.Get()), S_OK);
  EXPECT_EQ(arrayCopy->Equal(arrays.Get()), S_OK);

  ComPtr<IZTData> copiedBag;
  ASSERT_EQ(bagCopy->GetData(0, &copiedBag), S_OK);
  // Equal contents at different addresses: together the two checks show a real copy, where either
  // alone would also accept a shared or a wrong object.
  EXPECT_NE(copiedBag.Get(), bag.Get());
  ComPtr<IZTArray> copiedInner;
  ASSERT_EQ(arrayCopy->GetArray(0, &copiedInner), S_OK);
  EXPECT_NE(copiedInner.Get(), inner.Get());

  // Changes the originals only. The copies must then differ from them, and the copied inner array
  // must still hold its single string.
  ASSERT_EQ(bag->SetInt(u"n", 2), S_OK);
  ASSERT_EQ(inner->AddStr(u"b"), S_OK);
  // S_FALSE is a success code, so a test with SUCCEEDED would take unequal arrays for equal ones;
  // callers have to compare with S_OK.
  EXPECT_EQ(bagCopy->Equal(src.Get()), S_FALSE);
  EXPECT_EQ(arrayCopy->Equal(arrays.Get()), S_FALSE);
  EXPECT_EQ(SizeOf(copiedInner.Get()), 1u);
}

TEST(ArrayCopy, InterfaceElementsAreShared) {
  ComPtr<IZTArray> object = MakeArray();
  ComPtr<IZTArray> src = MakeArray();
  ASSERT_EQ(src->AddInterface(IID_IUnknown, object.Get()), S_OK);
  ComPtr<IZTArray> dst = MakeArray();
  ASSERT_EQ(src->CopyTo(dst.Get()), S_OK);
  ComPtr<IUnknown> got;
  ASSERT_EQ(dst->GetInterface(0, IID_IUnknown, &got), S_OK);
  // The same object comes back, unlike bags and arrays, which are cloned.
  EXPECT_EQ(got.Get(), static_cast<IUnknown*>(object.Get()));
}

TEST(ArrayCopy, ShortTypedBufferStopsTheCopy) {
  // BufTyped values under 4 bytes only come from documents.
  BYTE doc[] = {0x5A, 0x41, 1, 1, 2, 0, 0, 0, 16, 4, 0, 0, 0, 1, 0, 0, 0, 16, 3, 0, 0, 0, 1, 2, 3};
  // The document claims two records of type 16, the first with 4 value bytes and the second with
  // 3. Reading it succeeds; the short value fails only when it is fetched or copied, so element 0
  // gets across and element 1 stops the copy.
  ComPtr<IZTArray> src = MakeArray();
  ASSERT_EQ(src->SetDoc2(sizeof doc, doc), S_OK);
  ComPtr<IZTBuffer> buf;
  EXPECT_EQ(src->GetBufTyped(1, &buf, nullptr), E_FAIL);
  ComPtr<IZTArray> dst = MakeArray();
  EXPECT_EQ(src->CopyTo(dst.Get()), E_FAIL);
  EXPECT_EQ(SizeOf(dst.Get()), 1u) << "what was copied stays";
}

TEST(ArrayEqual, ComparesDocuments) {
  ComPtr<IZTArray> a = MakeArray();
  ComPtr<IZTArray> b = MakeArray();
  // A null argument gives E_FAIL here, while CopyTo answers E_POINTER.
  EXPECT_EQ(a->Equal(nullptr), E_FAIL);
  EXPECT_EQ(a->Equal(b.Get()), S_OK);
  ASSERT_EQ(a->AddInt(1), S_OK);
  EXPECT_EQ(a->Equal(b.Get()), S_FALSE);
  ASSERT_EQ(b->AddDWord(1), S_OK);
  EXPECT_EQ(a->Equal(b.Get()), S_FALSE) << "same bytes, another type";

  // Interface elements write nothing, so such arrays equal an empty one.
  ComPtr<IZTArray> objects = MakeArray();
  ASSERT_EQ(objects->AddInterface(IID_IUnknown, a.Get()), S_OK);
  EXPECT_EQ(objects->Equal(MakeArray().Get()), S_OK);
}

TEST(ArrayChange, DirtyFlagFollowsChanges) {
  ComPtr<IZTArray> a = MakeArray();
  EXPECT_EQ(Changed(a.Get()), 0);
  // A null string is accepted as an element, so it counts as a change and fixes the type to Str.
  // That is why the AddInt further down is refused.
  EXPECT_EQ(a->AddStr(nullptr), S_OK);
  EXPECT_EQ(Changed(a.Get()), 1);
  BOOL changed = 0;
  // With 1 the call reports the state as it was and then clears it, so it still answers 1 here and
  // the next look gives 0.
  EXPECT_EQ(ChangeOf(a.Get())->IsChanged(1, &changed), S_OK);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(Changed(a.Get()), 0) << "cleared by bClear";

  EXPECT_EQ(a->AddInt(1), ZT_E_TYPE_DIFFERS);
  EXPECT_EQ(Changed(a.Get()), 0) << "a failed add changes nothing";
  ComPtr<IZTArray> empty = MakeArray();
  EXPECT_EQ(empty->RemoveAll(), S_OK);
  EXPECT_EQ(Changed(empty.Get()), 0) << "RemoveAll of nothing";
  EXPECT_EQ(ChangeOf(a.Get())->SetChanged(1), S_OK);
  EXPECT_EQ(Changed(a.Get()), 1);
  EXPECT_EQ(ChangeOf(a.Get())->IsChanged(0, nullptr), S_OK);
}

TEST(ArrayChange, ChildrenAreVisitedForDataAndArrayElementsOnly) {
  ComPtr<IZTArray> parent = MakeArray();
  ComPtr<IZTArray> child;
  ASSERT_EQ(parent->AddNewArray(&child), S_OK);
  ASSERT_EQ(ChangeOf(parent.Get())->SetChanged(0), S_OK);
  EXPECT_EQ(Changed(child.Get()), 0) << "SetChanged reaches the child";
  ASSERT_EQ(child->AddInt(1), S_OK);
  // The parent's own flag is clear; the 1 comes from visiting the child during the call, as the
  // child does not notify its parent.
  EXPECT_EQ(Changed(parent.Get()), 1);
  ASSERT_EQ(ChangeOf(parent.Get())->SetChanged(1), S_OK);
  // Parent set, child clear: the clearing read of the parent, here without an out pointer, must
  // leave the child at 0.
  ASSERT_EQ(ChangeOf(child.Get())->SetChanged(0), S_OK);
  ASSERT_EQ(ChangeOf(parent.Get())->IsChanged(1, nullptr), S_OK);
  EXPECT_EQ(Changed(child.Get()), 0);

  ComPtr<IZTArray> bagParent = MakeArray();
  ComPtr<IZTData> bag;
  ASSERT_EQ(bagParent->AddNewData(&bag), S_OK);
  ASSERT_EQ(ChangeOf(bagParent.Get())->SetChanged(0), S_OK);
  EXPECT_EQ(Changed(bagParent.Get()), 0);
  ASSERT_EQ(bag->SetInt(u"x", 1), S_OK);
  EXPECT_EQ(Changed(bagParent.Get()), 1);

  // An array held as an Interface element is not a child.
  ComPtr<IZTArray> holder = MakeArray();
  ComPtr<IZTArray> held = MakeArray();
  ASSERT_EQ(holder->AddInterface(IID_IUnknown, held.Get()), S_OK);
  ASSERT_EQ(ChangeOf(holder.Get())->SetChanged(0), S_OK);
  ASSERT_EQ(held->AddInt(1), S_OK);
  EXPECT_EQ(Changed(holder.Get()), 0);
}

TEST(ArrayChange, ACycleMeetsTheBusyFlag) {
  ComPtr<IZTArray> a = MakeArray();
  ASSERT_EQ(a->AddArray(a.Get()), S_OK);
  // Visiting the elements leads straight back into the same array while the outer call is still
  // running. The inner call refuses with E_FAIL, and the outer one passes that on instead of
  // recursing without end.
  EXPECT_EQ(ChangeOf(a.Get())->SetChanged(0), E_FAIL) << "from the inner call";
  // The flag is written even on failure: 0 replaces the 9 set by the helper.
  EXPECT_EQ(Changed(a.Get(), E_FAIL), 0);
  // Also needed for cleanup, since the array holds a reference on itself and would otherwise never
  // be freed.
  ASSERT_EQ(a->RemoveAll(), S_OK);
  EXPECT_EQ(Changed(a.Get()), 1);
}

}  // namespace
}  // namespace nimbic::data
