// Field-to-field comparison and copy between two bags, in both data
// families.
#include <string>

#include "field_test_util.h"

namespace nimbic::data::testing {
namespace {

// Checks comparing and copying single fields between bags, where 1 means equal or copied and 0 the
// rest. The typed tests walk the kinds a family stores, with value 0 of a kind as the matching
// case and value 1 as the differing one. A refused copy is judged by the target, whose document or
// field names must stay as they were. Other tests follow ownership: copied bags and arrays are new
// objects, while interface fields share one object with balanced references. The untyped tests use
// general bags for unreadable typed buffers, write-protected views and the count of live bags.
template <class F>
class FieldPair : public FamilyTest<F> {};
TYPED_TEST_SUITE(FieldPair, Families);

TYPED_TEST(FieldPair, EqualFieldOfEveryKind) {
  using F = TypeParam;
  for (BYTE kind : KindsOf<F>()) {
    SCOPED_TRACE(::testing::Message() << "kind " << int(kind));
    auto a = this->Bag();
    auto b = this->Bag();
    ASSERT_EQ(SetKind<F>(a.Get(), kind, u"x", 0, this->objects_), S_OK);
    // For bag and array kinds this builds a separate child with the same content as the one in a,
    // so the expected match rests on content. For an interface it stores the same object in both
    // bags.
    ASSERT_EQ(SetKind<F>(b.Get(), kind, u"same", 0, this->objects_), S_OK);
    // For an int, "x" and "same" hold -7 and "other" holds -8.
    ASSERT_EQ(SetKind<F>(b.Get(), kind, u"other", 1, this->objects_), S_OK);
    // This field is an int, or a word when the kind under test is int itself, so it always differs
    // from "x" in kind.
    ASSERT_EQ(SetKind<F>(b.Get(), OtherKind(kind), u"kind", 0, this->objects_), S_OK);
    EXPECT_EQ(EqualZTDataField(a.Get(), b.Get(), u"x", u"same"), 1);
    EXPECT_EQ(EqualZTDataField(b.Get(), a.Get(), u"same", u"x"), 1);
    EXPECT_EQ(EqualZTDataField(a.Get(), b.Get(), u"x", u"other"), 0);
    EXPECT_EQ(EqualZTDataField(a.Get(), b.Get(), u"x", u"kind"), 0);
    EXPECT_EQ(EqualZTDataField(a.Get(), b.Get(), u"x", u"missing"), 0);
    // The same object never compares, not even a field with itself.
    EXPECT_EQ(EqualZTDataField(a.Get(), a.Get(), u"x", u"x"), 0);
    EXPECT_EQ(EqualZTDataField(b.Get(), b.Get(), u"same", u"same"), 0);
  }
}

TYPED_TEST(FieldPair, EqualFieldWithoutBagsOrNames) {
  using R = typename TypeParam::DataRead;
  auto a = this->Bag();
  auto b = this->Bag();
  ASSERT_EQ(a->SetInt(u"x", 1), S_OK);
  ASSERT_EQ(b->SetInt(u"x", 1), S_OK);
  // Proves that the two fields match, so each 0 below comes from the one argument that was
  // changed.
  ASSERT_EQ(EqualZTDataField(a.Get(), b.Get(), u"x", u"x"), 1);
  EXPECT_EQ(EqualZTDataField(static_cast<R*>(nullptr), b.Get(), u"x", u"x"), 0);
  EXPECT_EQ(EqualZTDataField(a.Get(), static_cast<R*>(nullptr), u"x", u"x"), 0);
  EXPECT_EQ(EqualZTDataField(a.Get(), b.Get(), nullptr, u"x"), 0);
  EXPECT_EQ(EqualZTDataField(a.Get(), b.Get(), u"x", nullptr), 0);
  // A field absent from both bags does not count as equal.
  EXPECT_EQ(EqualZTDataField(a.Get(), b.Get(), u"missing", u"missing"), 0);
}

// For every kind: onto a field of another kind the write fails and the
// target is unchanged; onto the same kind the value is replaced in place;
// onto an absent name the field is appended.
TYPED_TEST(FieldPair, CopyFieldOfEveryKind) {
  using F = TypeParam;
  for (BYTE kind : KindsOf<F>()) {
    SCOPED_TRACE(::testing::Message() << "kind " << int(kind));
    auto source = this->Bag();
    auto target = this->Bag();
    ASSERT_EQ(SetKind<F>(source.Get(), kind, u"x", 0, this->objects_), S_OK);
    ASSERT_EQ(target->SetInt(u"first", 1), S_OK);
    // "r" starts with value 1 while "x" has value 0, so their equality after the copy proves that
    // the value was really replaced.
    ASSERT_EQ(SetKind<F>(target.Get(), kind, u"r", 1, this->objects_), S_OK);
    ASSERT_EQ(SetKind<F>(target.Get(), OtherKind(kind), u"z", 0, this->objects_), S_OK);
    const std::vector<std::u16string> names = {u"first", u"r", u"z"};

    // Taken before the refused copy, so that a write which removed or changed any field of the
    // target would show up in the comparison.
    const Bytes8 before = AnyDocOf(target.Get());
    EXPECT_EQ(CopyZTDataField(source.Get(), target.Get(), u"x", u"z"), 0);
    EXPECT_EQ(AnyDocOf(target.Get()), before);
    EXPECT_EQ(NamesIn(target.Get()), names);

    EXPECT_EQ(CopyZTDataField(source.Get(), target.Get(), u"x", u"r"), 1);
    // The same list in the same order: replacing a value neither moves the field nor adds a second
    // one.
    EXPECT_EQ(NamesIn(target.Get()), names);
    EXPECT_EQ(EqualZTDataField(source.Get(), target.Get(), u"x", u"r"), 1);

    EXPECT_EQ(CopyZTDataField(source.Get(), target.Get(), u"x", u"y"), 1);
    EXPECT_EQ(NamesIn(target.Get()).back(), u"y");
    EXPECT_EQ(TypeIn(target.Get(), u"y"), kind);
    EXPECT_EQ(EqualZTDataField(source.Get(), target.Get(), u"x", u"y"), 1);
  }
}

TYPED_TEST(FieldPair, CopiedBagsAndArraysAreIndependentInterfacesShared) {
  using F = TypeParam;
  auto source = this->Bag();
  ComPtr<typename F::Data> child;
  ASSERT_EQ(source->SetNewData(u"c", &child), S_OK);
  ASSERT_EQ(child->SetInt(u"v", 1), S_OK);
  ComPtr<typename F::Data> grandchild;
  // A second level of nesting tells a deep copy from one that copies the outer bag and shares what
  // lies inside it.
  ASSERT_EQ(child->SetNewData(u"g", &grandchild), S_OK);
  ASSERT_EQ(grandchild->SetStr(u"s", u"deep"), S_OK);
  ComPtr<typename F::Array> list;
  ASSERT_EQ(source->SetNewArray(u"list", &list), S_OK);
  ASSERT_EQ(list->AddInt(1), S_OK);
  ASSERT_EQ(source->SetInterface(u"obj", IID_IUnknown, this->objects_[0]), S_OK);
  const Bytes8 sourceDoc = AnyDocOf(source.Get());

  auto target = this->Bag();
  // The names go in the order in which the source got its fields, because copied fields are
  // appended and the two documents are compared as a whole.
  for (LPCWSTR name : {u"c", u"list", u"obj"}) ASSERT_EQ(CopyZTDataField(source.Get(), target.Get(), name, name), 1);
  EXPECT_EQ(AnyDocOf(target.Get()), sourceDoc);

  ComPtr<typename F::Data> copied;
  ASSERT_EQ(target->GetData(u"c", &copied), S_OK);
  EXPECT_NE(copied.Get(), child.Get());
  ComPtr<typename F::Data> copiedGrandchild;
  ASSERT_EQ(copied->GetData(u"g", &copiedGrandchild), S_OK);
  EXPECT_NE(copiedGrandchild.Get(), grandchild.Get());
  // Each copied level gets a change of its own: the bag, the bag inside it and the array. If any
  // level were shared, the source's document would no longer equal the one taken at the start.
  ASSERT_EQ(copied->SetInt(u"v", 2), S_OK);
  ASSERT_EQ(copiedGrandchild->SetStr(u"s", u"changed"), S_OK);
  ComPtr<typename F::Array> copiedList;
  ASSERT_EQ(target->GetArray(u"list", &copiedList), S_OK);
  EXPECT_NE(copiedList.Get(), list.Get());
  ASSERT_EQ(copiedList->AddInt(2), S_OK);
  EXPECT_EQ(AnyDocOf(source.Get()), sourceDoc);

  // The interface field is the exception: the target holds the very same object and not a copy.
  EXPECT_EQ(EqualInterface(target.Get(), u"obj", this->objects_[0]), 1);
}

TYPED_TEST(FieldPair, CopyWithoutBagsOrFieldsOrWithinOneBag) {
  using F = TypeParam;
  using R = typename F::DataRead;
  auto bag = this->Bag();
  auto other = this->Bag();
  ASSERT_EQ(bag->SetInt(u"n", 1), S_OK);
  // One variable serves for both names because the refusal within one bag depends on equal
  // pointers, and two equal literals need not share an address.
  LPCWSTR n = u"n";

  EXPECT_EQ(CopyZTDataField(static_cast<R*>(nullptr), other.Get(), n, n), 0);
  EXPECT_EQ(CopyZTDataField(bag.Get(), static_cast<typename F::Data*>(nullptr), n, n), 0);
  EXPECT_EQ(CopyZTDataField(bag.Get(), other.Get(), u"missing", n), 0);
  EXPECT_EQ(CopyZTDataField(bag.Get(), other.Get(), nullptr, n), 0);
  EXPECT_EQ(CopyZTDataField(bag.Get(), other.Get(), n, nullptr), 0);
  // None of the refused copies may leave a field behind in the target.
  EXPECT_EQ(NamesIn(other.Get()), std::vector<std::u16string>{});

  // One bag and one name pointer is refused; the same text through another
  // pointer is a plain rewrite, another name a copy within the bag.
  EXPECT_EQ(CopyZTDataField(bag.Get(), bag.Get(), n, n), 0);
  // The string has storage of its own, so its pointer differs from n although the text is the
  // same.
  const std::u16string sameText(u"n");
  EXPECT_EQ(CopyZTDataField(bag.Get(), bag.Get(), n, sameText.c_str()), 1);
  EXPECT_EQ(CopyZTDataField(bag.Get(), bag.Get(), n, u"m"), 1);
  // The rewrite of "n" added no second field of that name; the copy to "m" was appended.
  EXPECT_EQ(NamesIn(bag.Get()), (std::vector<std::u16string>{u"n", u"m"}));
  EXPECT_EQ(EqualInt(bag.Get(), u"m", 1), 1);

  ComPtr<typename F::Data> child;
  ASSERT_EQ(bag->SetNewData(u"c", &child), S_OK);
  ASSERT_EQ(child->SetInt(u"v", 1), S_OK);
  // Copying a bag field within its own parent still makes a new child, equal in content to the
  // first.
  EXPECT_EQ(CopyZTDataField(bag.Get(), bag.Get(), u"c", u"c2"), 1);
  ComPtr<typename F::Data> copy;
  ASSERT_EQ(bag->GetData(u"c2", &copy), S_OK);
  EXPECT_NE(copy.Get(), child.Get());
  EXPECT_EQ(EqualZTData(bag.Get(), u"c2", child.Get()), 1);
}

// Reading an interface field to compare or copy it keeps no reference.
TYPED_TEST(FieldPair, InterfaceFieldsKeepTheirReferencesBalanced) {
  // Declared outside the block so that it outlives both bags, which still release their references
  // to it when the block ends.
  Counted object;
  {
    auto source = this->Bag();
    auto target = this->Bag();
    ASSERT_EQ(source->SetInterface(u"o", IID_IUnknown, &object), S_OK);
    // One reference belongs to the test itself and one to the source field; the copy below adds a
    // third for the target field.
    ASSERT_EQ(object.refs, 2u);
    EXPECT_EQ(CopyZTDataField(source.Get(), target.Get(), u"o", u"o"), 1);
    EXPECT_EQ(object.refs, 3u);
    EXPECT_EQ(EqualZTDataField(source.Get(), target.Get(), u"o", u"o"), 1);
    EXPECT_EQ(EqualInterface(target.Get(), u"o", &object), 1);
    // A failed write hands nothing on.
    ASSERT_EQ(target->SetInt(u"n", 1), S_OK);
    EXPECT_EQ(CopyZTDataField(source.Get(), target.Get(), u"o", u"n"), 0);
    // Still three: neither the two comparisons nor the refused copy kept a reference.
    EXPECT_EQ(object.refs, 3u);
  }
  // Both bags are gone, so only the test's own reference is left.
  EXPECT_EQ(object.refs, 1u);
}

// A typed buffer too short for its subtype cannot be read: neither copied
// nor compared.
TEST(FieldPairGeneral, ShortTypedBuffer) {
  auto a = MakeBag();
  // Loading accepts the record although two bytes cannot hold the four-byte subtype; the failure
  // comes only when the field is read.
  ASSERT_EQ(Load(a.Get(), DocBuilder().Record(16, u"t", {1, 2}).Build()), S_OK);
  auto b = MakeBag();
  ASSERT_EQ(Load(b.Get(), DocBuilder().Record(16, u"t", {1, 2}).Build()), S_OK);
  // Both fields hold the same two bytes, yet they do not match, because a field that cannot be
  // read equals nothing.
  EXPECT_EQ(EqualZTDataField(a.Get(), b.Get(), u"t", u"t"), 0);
  EXPECT_EQ(CopyZTDataField(a.Get(), b.Get(), u"t", u"u"), 0);
  EXPECT_EQ(NamesIn(b.Get()), std::vector<std::u16string>{u"t"});
}

// A nested bag whose copy fails (it holds a typed buffer too short for its
// subtype) is not stored: the write counts as failed and the target keeps
// its fields.
TEST(FieldPairGeneral, NestedBagThatCannotBeCopied) {
  auto source = MakeBag();
  ComPtr<IZTData> child;
  ASSERT_EQ(source->SetNewData(u"c", &child), S_OK);
  // The readable int stands before the unreadable buffer, so a copy that kept whatever it had
  // managed to read would show up in the target.
  ASSERT_EQ(Load(child.Get(), DocBuilder().Record(7, u"n", U32(1)).Record(16, u"t", {1, 2}).Build()), S_OK);
  auto target = MakeBag();
  ASSERT_EQ(target->SetInt(u"first", 1), S_OK);
  ComPtr<IZTData> old;
  ASSERT_EQ(target->SetNewData(u"c", &old), S_OK);
  ASSERT_EQ(old->SetInt(u"old", 1), S_OK);
  const Bytes8 before = DocOf(target.Get());
  // Covers both ways of storing the child: over the bag field that the target already has, and
  // under a new name.
  for (LPCWSTR name : {u"c", u"fresh"}) {
    SCOPED_TRACE(::testing::Message() << "into " << (name[0] == u'c' ? "a bag field" : "a new name"));
    EXPECT_EQ(CopyZTDataField(source.Get(), target.Get(), u"c", name), 0);
    EXPECT_EQ(DocOf(target.Get()), before);
  }
  ComPtr<IZTData> kept;
  ASSERT_EQ(target->GetData(u"c", &kept), S_OK);
  // Compares pointers, so the target must still hold its original child and not another bag with
  // equal content.
  EXPECT_EQ(kept.Get(), old.Get());
}

// Through write-protected views: a view as the source gives the target
// plain copies it may change; a view as the target takes nothing.
TEST(FieldPairGeneral, ViewsAsSourceAndTarget) {
  auto bag = MakeBag();
  ComPtr<IZTData> child;
  ASSERT_EQ(bag->SetNewData(u"c", &child), S_OK);
  ASSERT_EQ(child->SetInt(u"v", 1), S_OK);
  ComPtr<IZTArray> list;
  ASSERT_EQ(bag->SetNewArray(u"list", &list), S_OK);
  ASSERT_EQ(list->AddInt(1), S_OK);
  ASSERT_EQ(bag->SetInt(u"n", 1), S_OK);
  ComPtr<IZTDataRead> view;
  ASSERT_EQ(CreateZTDataSafe(bag.Get(), &view), 1);
  const Bytes8 bagDoc = DocOf(bag.Get());

  auto target = MakeBag();
  for (LPCWSTR name : {u"c", u"list", u"n"}) ASSERT_EQ(CopyZTDataField(view.Get(), target.Get(), name, name), 1);
  EXPECT_EQ(DocOf(target.Get()), bagDoc);
  ComPtr<IZTData> copied;
  ASSERT_EQ(target->GetData(u"c", &copied), S_OK);
  // The write succeeds, so the child copied out of the view is an ordinary bag and did not inherit
  // the write protection.
  EXPECT_EQ(copied->SetInt(u"v", 2), S_OK);
  ComPtr<IZTArray> copiedList;
  ASSERT_EQ(target->GetArray(u"list", &copiedList), S_OK);
  EXPECT_EQ(copiedList->AddInt(2), S_OK);
  // The view is an object of its own, so the rule that a bag never compares with itself does not
  // apply between it and the bag behind it.
  EXPECT_EQ(EqualZTDataField(view.Get(), bag.Get(), u"c", u"c"), 1);
  EXPECT_EQ(DocOf(bag.Get()), bagDoc);

  ComPtr<IZTDataRead> targetRead;
  ASSERT_EQ(CreateZTDataSafe(bag.Get(), &targetRead), 1);
  ComPtr<IZTData> targetView;
  // A copy target must be a writable interface. The view hands one out on request, but writes made
  // through it fail.
  ASSERT_EQ(targetRead->QueryInterface(IID_IZTData, targetView.AsOut()), S_OK);
  auto source = MakeBag();
  ASSERT_EQ(source->SetInt(u"n", 2), S_OK);
  ASSERT_EQ(source->SetNewData(u"c", &child), S_OK);
  // The protected bag already has both fields in the same kinds, so a clash of kinds cannot be the
  // reason for the 0.
  for (LPCWSTR name : {u"n", u"c"}) EXPECT_EQ(CopyZTDataField(source.Get(), targetView.Get(), name, name), 0);
  EXPECT_EQ(CopyZTDataField(source.Get(), targetView.Get(), u"n", u"new"), 0);
  EXPECT_EQ(DocOf(bag.Get()), bagDoc);
}

// Nothing the helpers create or read outlives the call.
TEST(FieldPairGeneral, EveryBagIsFreed) {
  // The count is compared with its value at the start, so bags that were alive before this test do
  // not matter.
  const UINT live = GetDataCount();
  {
    // The two objects for interface fields are bags as well, so they must be freed inside the
    // block, before the count is taken again.
    Objects objects;
    auto source = MakeBag();
    auto target = MakeBag();
    for (BYTE kind : KindsOf<GeneralUtilTraits>()) {
      // Gives each kind a name of its own, for example "ki" for kind 8, so all fields stay in both
      // bags until the block ends.
      const std::u16string name = u"k" + std::u16string(1, char16_t(u'a' + kind));
      ASSERT_EQ(SetKind<GeneralUtilTraits>(source.Get(), kind, name.c_str(), 0, objects), S_OK);
      ASSERT_EQ(CopyZTDataField(source.Get(), target.Get(), name.c_str(), name.c_str()), 1);
      ASSERT_EQ(EqualZTDataField(source.Get(), target.Get(), name.c_str(), name.c_str()), 1);
    }
  }
  // Covers the nested children and their copies too: one reference left behind by a copy or
  // comparison would keep a bag alive and raise the count.
  EXPECT_EQ(GetDataCount(), live);
}

}  // namespace
}  // namespace nimbic::data::testing
