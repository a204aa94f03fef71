// CopyTo and Equal of the property bag.
#include <gtest/gtest.h>
#include <nimbic/platform/ids.h>

#include "bag_test_util.h"

namespace nimbic::data::testing {
namespace {

TEST(BagCopy, CopyReplacesSameNamedFieldsWhateverTheirType) {
  auto source = MakeBag();
  auto target = MakeBag();
  ASSERT_EQ(target->SetStr(u"x", u"old"), S_OK);
  ASSERT_EQ(target->SetInt(u"keep", 1), S_OK);
  ASSERT_EQ(source->SetInt(u"x", 5), S_OK);
  EXPECT_EQ(source->CopyTo(target.Get()), S_OK);
  EXPECT_EQ(FieldNames(target.Get()), (std::vector<std::u16string>{u"keep", u"x"}));
  INT x = 0;
  EXPECT_EQ(target->GetInt(u"x", &x), S_OK);
  EXPECT_EQ(x, 5);
}

TEST(BagCopy, DeepCopyOfEveryKind) {
  auto source = MakeBag();
  auto object = MakeBag();
  SetEveryValueKind(source.Get());
  ASSERT_EQ(source->SetInterface(u"obj", IID_IUnknown, object.Get()), S_OK);
  ASSERT_EQ(source->SetStr(u"@local", u"copied too"), S_OK);
  ComPtr<IZTData> child;
  ASSERT_EQ(source->SetNewData(u"child", &child), S_OK);
  ASSERT_EQ(child->SetInt(u"inner", 1), S_OK);
  ComPtr<IZTArray> array;
  ASSERT_EQ(source->SetNewArray(u"list", &array), S_OK);
  ASSERT_EQ(array->AddStr(u"e"), S_OK);

  auto target = MakeBag();
  ASSERT_EQ(source->CopyTo(target.Get()), S_OK);
  EXPECT_EQ(FieldNames(target.Get()), FieldNames(source.Get()));
  EXPECT_EQ(source->Equal(target.Get()), S_OK);
  EXPECT_EQ(DocOf(target.Get()), DocOf(source.Get()));

  IUnknown* shared = nullptr;
  ASSERT_EQ(target->GetInterface(u"obj", IID_IZTData, &shared), S_OK);
  EXPECT_EQ(shared, static_cast<IUnknown*>(object.Get()));  // the object itself
  shared->Release();
  ComPtr<IZTData> copiedChild;
  ASSERT_EQ(target->GetData(u"child", &copiedChild), S_OK);
  EXPECT_NE(copiedChild.Get(), child.Get());  // nested objects are copies
  ASSERT_EQ(child->SetInt(u"inner", 2), S_OK);
  INT inner = 0;
  EXPECT_EQ(copiedChild->GetInt(u"inner", &inner), S_OK);
  EXPECT_EQ(inner, 1);
  ComPtr<IZTArray> copiedArray;
  ASSERT_EQ(target->GetArray(u"list", &copiedArray), S_OK);
  EXPECT_NE(copiedArray.Get(), array.Get());
  UINT size = 0;
  copiedArray->GetSize(&size);
  EXPECT_EQ(size, 1u);
}

TEST(BagCopy, TextIsCopiedAsSetStrWouldTakeIt) {
  auto source = MakeBag();
  ASSERT_EQ(Load(source.Get(), DocBuilder()
                                   .Record(8, u"zero", Utf16(std::u16string(u"ab\0cd", 5)))
                                   .Record(8, u"odd", {0x61, 0x00, 0x62})
                                   .Build()),
            S_OK);
  auto target = MakeBag();
  ASSERT_EQ(source->CopyTo(target.Get()), S_OK);
  BSTR s = nullptr;
  ASSERT_EQ(target->GetStr(u"zero", &s), S_OK);
  EXPECT_EQ(TakeBstr(s), u"ab");
  ASSERT_EQ(target->GetStr(u"odd", &s), S_OK);
  EXPECT_EQ(TakeBstr(s), u"a");
  EXPECT_EQ(DocOf(target.Get()),
            DocBuilder().Record(8, u"zero", Utf16(u"ab")).Record(8, u"odd", {0x61, 0x00}).Build());
}

TEST(BagCopy, TargetItselfOrNothing) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetInt(u"n", 1), S_OK);
  EXPECT_EQ(bag->CopyTo(bag.Get()), S_OK);
  EXPECT_EQ(FieldNames(bag.Get()), std::vector<std::u16string>{u"n"});
  EXPECT_EQ(bag->CopyTo(nullptr), E_FAIL);
}

TEST(BagCopy, AShortBufTypedStopsTheCopy) {
  auto source = MakeBag();
  ASSERT_EQ(Load(source.Get(), DocBuilder()
                                   .Record(7, u"before", {1, 0, 0, 0})
                                   .Record(16, u"short", {1, 2})
                                   .Record(7, u"after", {1, 0, 0, 0})
                                   .Build()),
            S_OK);
  // The target's own "short" is removed before the value is found short.
  auto target = MakeBag();
  ASSERT_EQ(target->SetInt(u"short", 5), S_OK);
  EXPECT_EQ(source->CopyTo(target.Get()), E_FAIL);
  EXPECT_EQ(FieldNames(target.Get()), std::vector<std::u16string>{u"before"});
}

// Releasing the target's old value runs code that changes the source; the
// copy still takes the value the source held when the field was reached.
TEST(BagCopy, ReleaseOfTheTargetsOldValueMayChangeTheSource) {
  auto source = MakeBag();
  auto target = MakeBag();
  ASSERT_EQ(source->SetStr(u"s", u"kept text"), S_OK);
  ASSERT_EQ(source->SetInt(u"n", 2), S_OK);
  IZTData* src = source.Get();
  IUnknown* object = OnLastRelease::New([src] { src->RemoveAField(u"s", 0); });
  ASSERT_EQ(target->SetInterface(u"s", IID_IUnknown, object), S_OK);
  object->Release();

  EXPECT_EQ(source->CopyTo(target.Get()), S_OK);
  BSTR text = nullptr;
  ASSERT_EQ(target->GetStr(u"s", &text), S_OK);
  EXPECT_EQ(TakeBstr(text), u"kept text");
  EXPECT_EQ(FieldNames(source.Get()), std::vector<std::u16string>{u"n"});
}

// The target is a child of the source: the copy of that child would grow
// while it is read, so it is refused instead of nesting without end.
TEST(BagCopy, IntoItsOwnChild) {
  auto bag = MakeBag();
  ComPtr<IZTData> child;
  ASSERT_EQ(bag->SetInt(u"n", 1), S_OK);
  ASSERT_EQ(bag->SetNewData(u"c", &child), S_OK);
  ASSERT_EQ(child->SetInt(u"own", 2), S_OK);
  EXPECT_EQ(bag->CopyTo(child.Get()), E_FAIL);
  EXPECT_EQ(FieldNames(child.Get()), (std::vector<std::u16string>{u"own", u"n", u"c"}));
  ComPtr<IZTData> copy;
  ASSERT_EQ(child->GetData(u"c", &copy), S_OK);
  EXPECT_EQ(FieldNames(copy.Get()), std::vector<std::u16string>{});
  // The refusal ends with the copy: the child copies normally afterwards.
  auto other = MakeBag();
  EXPECT_EQ(child->CopyTo(other.Get()), S_OK);
  EXPECT_EQ(child->Equal(other.Get()), S_OK);
}

TEST(BagEqual, OrderMattersAndNullFails) {
  auto a = MakeBag();
  auto b = MakeBag();
  ASSERT_EQ(a->SetInt(u"x", 1), S_OK);
  ASSERT_EQ(a->SetInt(u"y", 2), S_OK);
  ASSERT_EQ(b->SetInt(u"y", 2), S_OK);
  ASSERT_EQ(b->SetInt(u"x", 1), S_OK);
  EXPECT_EQ(a->Equal(b.Get()), S_FALSE);
  EXPECT_EQ(a->Equal(a.Get()), S_OK);
  EXPECT_EQ(a->Equal(nullptr), E_FAIL);
  ASSERT_EQ(b->RemoveAField(u"y", 0), S_OK);
  ASSERT_EQ(b->SetInt(u"y", 2), S_OK);
  EXPECT_EQ(a->Equal(b.Get()), S_OK);
  ASSERT_EQ(b->SetInt(u"y", 3), S_OK);
  EXPECT_EQ(a->Equal(b.Get()), S_FALSE);
}

TEST(BagEqual, NestedContentIsCompared) {
  auto a = MakeBag();
  auto b = MakeBag();
  ComPtr<IZTData> ca, cb;
  ASSERT_EQ(a->SetNewData(u"c", &ca), S_OK);
  ASSERT_EQ(b->SetNewData(u"c", &cb), S_OK);
  EXPECT_EQ(a->Equal(b.Get()), S_OK);
  ASSERT_EQ(cb->SetInt(u"deep", 1), S_OK);
  EXPECT_EQ(a->Equal(b.Get()), S_FALSE);
}

// A bag holding a child that holds the bag again. The loop is cut at the
// end so that both are freed.
class SelfContainingBag : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bag_->SetInt(u"n", 1), S_OK);
    ASSERT_EQ(bag_->SetNewData(u"child", &child_), S_OK);
    ASSERT_EQ(child_->SetData(u"loop", bag_.Get()), S_OK);
  }
  void TearDown() override { child_->RemoveAField(u"loop", 0); }
  ComPtr<IZTData> bag_ = MakeBag();
  ComPtr<IZTData> child_;
};

TEST_F(SelfContainingBag, CopyToAndEqualAreRefusedInsteadOfRecursing) {
  auto target = MakeBag();
  EXPECT_EQ(bag_->CopyTo(target.Get()), E_FAIL);
  auto other = MakeBag();
  // A tree without a document cannot be compared.
  EXPECT_EQ(bag_->Equal(other.Get()), E_FAIL);
  EXPECT_EQ(other->Equal(bag_.Get()), E_FAIL);
  EXPECT_EQ(bag_->Equal(bag_.Get()), S_OK);  // the same object
  // A later copy of a tree without the loop works again.
  ASSERT_EQ(child_->RemoveAField(u"loop", 0), S_OK);
  auto again = MakeBag();
  EXPECT_EQ(bag_->CopyTo(again.Get()), S_OK);
  EXPECT_EQ(bag_->Equal(again.Get()), S_OK);
}

TEST_F(SelfContainingBag, ItsOwnChildDirectly) {
  ASSERT_EQ(bag_->SetData(u"me", bag_.Get()), S_OK);
  auto target = MakeBag();
  EXPECT_EQ(bag_->CopyTo(target.Get()), E_FAIL);
  ComPtr<IZTBuffer> doc;
  EXPECT_EQ(bag_->GetDoc(&doc), E_FAIL);
  ASSERT_EQ(bag_->RemoveAField(u"me", 0), S_OK);
}

}  // namespace
}  // namespace nimbic::data::testing
