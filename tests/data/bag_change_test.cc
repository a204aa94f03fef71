// Change tracking over a tree of bags and arrays.
#include <gtest/gtest.h>
#include <nimbic/platform/ids.h>

#include "bag_test_util.h"
#include "data/zt_data.h"

namespace nimbic::data::testing {
namespace {

// Takes any IUnknown, so bags and arrays are handled alike. The returned pointer holds its own
// reference to the tracker.
ComPtr<IZTChangeObject> Tracker(IUnknown* object) {
  ComPtr<IZTChangeObject> tracker;
  EXPECT_EQ(object->QueryInterface(IID_IZTChangeObject, tracker.AsOut()), S_OK);
  return tracker;
}

// Only looks by default; passing TRUE for clear also resets the flag after reading it. The start
// value 2 is neither TRUE nor FALSE, so a call that writes nothing fails either comparison.
BOOL Changed(IUnknown* object, BOOL clear = FALSE) {
  BOOL changed = 2;
  EXPECT_EQ(Tracker(object)->IsChanged(clear, &changed), S_OK);
  return changed;
}

TEST(BagChange, EveryKindOfChangeSetsTheFlag) {
  auto bag = MakeBag();
  EXPECT_EQ(Changed(bag.Get()), FALSE);
  // The cases share one bag and run in order. The refused set needs the Int "n" left by the first
  // two, and the absent removal needs the removal before it. Expected refusals are turned into
  // S_OK, so one check on the result fits all cases.
  const struct {
    const char* what;
    std::function<HRESULT(IZTData*)> change;
    bool changes;
  } cases[] = {
      {"set", [](IZTData* b) { return b->SetInt(u"n", 1); }, true},
      {"replace", [](IZTData* b) { return b->SetInt(u"n", 2); }, true},
      {"refused set", [](IZTData* b) { return b->SetStr(u"n", u"x") == ZT_E_TYPE_DIFFERS ? S_OK : E_FAIL; }, false},
      {"remove", [](IZTData* b) { return b->RemoveAField(u"n", 0); }, true},
      {"remove absent", [](IZTData* b) { return b->RemoveAField(u"n", 0) == S_FALSE ? S_OK : E_FAIL; }, false},
      {"empty document", [](IZTData* b) { return Load(b, DocBuilder().Build()); }, true},
      {"read", [](IZTData* b) { return b->GetFieldCount(nullptr) == E_INVALIDARG ? S_OK : E_FAIL; }, false},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left behind, so the flag shows the effect of this change
    // alone.
    ASSERT_EQ(Tracker(bag.Get())->SetChanged(FALSE), S_OK);
    ASSERT_EQ(c.change(bag.Get()), S_OK) << c.what;
    EXPECT_EQ(Changed(bag.Get()), c.changes ? TRUE : FALSE) << c.what;
  }
}

TEST(BagChange, ChildrenReportAndClearThroughTheTree) {
  auto bag = MakeBag();
  ComPtr<IZTData> child;
  ComPtr<IZTArray> array;
  ASSERT_EQ(bag->SetNewData(u"child", &child), S_OK);
  ASSERT_EQ(bag->SetNewArray(u"list", &array), S_OK);
  ASSERT_EQ(Tracker(bag.Get())->SetChanged(FALSE), S_OK);
  EXPECT_EQ(Changed(child.Get()), FALSE);
  EXPECT_EQ(Changed(array.Get()), FALSE);

  // Only the child is touched, but the parent reports the change as well.
  ASSERT_EQ(child->SetInt(u"x", 1), S_OK);
  EXPECT_EQ(Changed(bag.Get()), TRUE);
  // The call returns the state from before the clearing, so it still answers TRUE.
  EXPECT_EQ(Changed(bag.Get(), TRUE), TRUE);  // and clears the tree
  EXPECT_EQ(Changed(child.Get()), FALSE);
  EXPECT_EQ(Changed(bag.Get()), FALSE);

  ASSERT_EQ(array->AddInt(1), S_OK);
  EXPECT_EQ(Changed(bag.Get()), TRUE);
  ASSERT_EQ(Tracker(bag.Get())->SetChanged(TRUE), S_OK);
  EXPECT_EQ(Changed(child.Get()), TRUE);  // setting reaches the children too
  // The output pointer may be null; the call then still succeeds.
  EXPECT_EQ(Tracker(bag.Get())->IsChanged(FALSE, nullptr), S_OK);
}

TEST(BagChange, ABagThatHoldsItselfMeetsTheBusyFlag) {
  auto bag = MakeBag();
  // The bag now holds a reference to itself, which the removal at the end has to break so the bag
  // can be freed.
  ASSERT_EQ(bag->SetData(u"self", bag.Get()), S_OK);
  auto tracker = Tracker(bag.Get());
  // The walk through the children comes back to the bag while it is still busy with the first
  // call, and that inner visit fails the whole call.
  EXPECT_EQ(tracker->SetChanged(FALSE), E_FAIL);
  BOOL changed = 2;
  EXPECT_EQ(tracker->IsChanged(FALSE, &changed), E_FAIL);
  EXPECT_EQ(changed, FALSE);  // the dirty flag was cleared all the same
  // This sets the bag's own flag. IsChanged then has its answer without visiting the children, so
  // it never meets the cycle.
  ASSERT_EQ(bag->SetInt(u"n", 1), S_OK);
  changed = 2;
  EXPECT_EQ(tracker->IsChanged(FALSE, &changed), S_OK);  // its own flag answers first
  EXPECT_EQ(changed, TRUE);
  ASSERT_EQ(bag->RemoveAField(u"self", 0), S_OK);
}

TEST(BagChange, SetNewDataCopiesTheDebugFlag) {
  auto bag = MakeBag();
  ComPtr<IDebugAssert> debug;
  ASSERT_EQ(bag->QueryInterface(IID_IDebugAssert, debug.AsOut()), S_OK);
  // Any nonzero value turns the flag on, as 5 shows. Going on to 0 and then 1 checks that each new
  // child follows the current setting of the parent, not an earlier one.
  for (const BYTE enable : {5, 0, 1}) {
    SCOPED_TRACE(int{enable});
    ASSERT_EQ(debug->SetDebugAssert(enable), S_OK);
    ComPtr<IZTData> child;
    ASSERT_EQ(bag->SetNewData(u"c", &child), S_OK);
    EXPECT_EQ(static_cast<CZTData*>(child.Get())->DebugAssertEnabled(), enable != 0);
    // A bag made otherwise starts without it.
    EXPECT_FALSE(static_cast<CZTData*>(MakeBag().Get())->DebugAssertEnabled());
  }
}

}  // namespace
}  // namespace nimbic::data::testing
