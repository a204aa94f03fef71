// The accounted bytes while a bag frees its values: an object released by
// the clear sees every value freed before it already taken off, and none
// of those freed after it; at the end everything is off.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "bag_test_util.h"

namespace nimbic::data::testing {
namespace {

constexpr GUID kGuid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

struct ClearCase {
  const char* name;
  bool by_document;  // cleared by reading an empty document, else destroyed
  bool reach_back;   // the later object stores a field while it is released
};

class BagClearStatsTest : public ::testing::TestWithParam<ClearCase> {};

TEST_P(BagClearStatsTest, EachReleaseSeesTheValuesFreedBeforeIt) {
  const ClearCase& c = GetParam();
  const UINT empty = GetDataMemoryUsage();
  auto bag = MakeBag();
  IZTData* raw = bag.Get();
  std::vector<UINT> seen;  // by the releases, in order
  auto object = [&](bool reach) {
    IUnknown* o = OnLastRelease::New([&seen, raw, reach] {
      seen.push_back(GetDataMemoryUsage());
      if (reach) {
        EXPECT_EQ(raw->SetStr(u"added", u"x"), S_OK);  // 3 bytes, within the capacity
      }
    });
    return o;
  };
  // Freed last to first: b, then obj2, then s2 and l, then obj1, then g and s1.
  ASSERT_EQ(bag->SetStr(u"s1", u"abc"), S_OK);  // 7
  ASSERT_EQ(bag->SetGuid(u"g", kGuid), S_OK);  // 16
  IUnknown* obj1 = object(false);
  ASSERT_EQ(bag->SetInterface(u"obj1", IID_IUnknown, obj1), S_OK);
  obj1->Release();
  ASSERT_EQ(bag->SetInt64(u"l", 5), S_OK);  // 8
  ASSERT_EQ(bag->SetStr(u"s2", u"hello"), S_OK);  // 11
  IUnknown* obj2 = object(c.reach_back);
  ASSERT_EQ(bag->SetInterface(u"obj2", IID_IUnknown, obj2), S_OK);
  obj2->Release();
  ASSERT_EQ(bag->SetBuf(u"b", MakeBuffer({1, 2, 3}).Get()), S_OK);  // 4
  const UINT full = GetDataMemoryUsage();
  ASSERT_EQ(full - empty, 36u + 8u * 9u + 7u + 16u + 8u + 11u + 4u);

  if (c.by_document) {
    ASSERT_EQ(Load(raw, {0x5A, 0x44, 0x01, 0x01, 0x00, 0x00}), S_OK);
    EXPECT_EQ(GetDataMemoryUsage(), full - 46u);
    UINT count = 1;
    raw->GetFieldCount(&count);
    EXPECT_EQ(count, 0u);
  } else {
    bag.Reset();
    EXPECT_EQ(GetDataMemoryUsage(), empty);
  }
  // The field added from inside obj2's release is freed before obj1's.
  EXPECT_EQ(seen, (std::vector<UINT>{full - 4u, full - 4u - 11u - 8u}));
}

INSTANTIATE_TEST_SUITE_P(Clears, BagClearStatsTest,
                         ::testing::Values(ClearCase{"Destroyed", false, false},
                                           ClearCase{"DestroyedWithReachBack", false, true},
                                           ClearCase{"ReadOver", true, false},
                                           ClearCase{"ReadOverWithReachBack", true, true}),
                         [](const ::testing::TestParamInfo<ClearCase>& info) { return info.param.name; });

}  // namespace
}  // namespace nimbic::data::testing
