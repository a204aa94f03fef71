// The request marker of a property bag.
#include <functional>

#include <gtest/gtest.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/util/sys.h>

#include "data/data_factory.h"

namespace nimbic::util {
namespace {

// Each case fills a new property bag through its own function and asks whether it counts as
// marked. The answer is 1 only when the exact, case-sensitive name holds the value 1 stored as a
// byte; the same number under another type gives 0, so the field's type matters as much as its
// value.
TEST(SysCSSubSendData, OnlyAByteFieldOfOne) {
  constexpr const char16_t* kName = u"CSSubSendData";
  struct Case {
    const char* what;
    std::function<void(IZTData*)> fill;
    int expected;
  } cases[] = {
      {"byte 1", [&](IZTData* d) { d->SetByte(kName, 1); }, 1},
      {"byte 1 among others", [&](IZTData* d) { d->SetInt(u"a", 1); d->SetByte(kName, 1); d->SetStr(u"b", u"x"); }, 1},
      {"byte 0", [&](IZTData* d) { d->SetByte(kName, 0); }, 0},
      {"byte 2", [&](IZTData* d) { d->SetByte(kName, 2); }, 0},
      {"byte 255", [&](IZTData* d) { d->SetByte(kName, 255); }, 0},
      {"bool 1", [&](IZTData* d) { d->SetBool(kName, 1); }, 0},
      {"char 1", [&](IZTData* d) { d->SetChar(kName, 1); }, 0},
      {"dword 1", [&](IZTData* d) { d->SetDWord(kName, 1); }, 0},
      {"int 1", [&](IZTData* d) { d->SetInt(kName, 1); }, 0},
      {"string 1", [&](IZTData* d) { d->SetStr(kName, u"1"); }, 0},
      {"other name", [&](IZTData* d) { d->SetByte(u"CSSubSendDat", 1); }, 0},
      {"other case", [&](IZTData* d) { d->SetByte(u"cssubsenddata", 1); }, 0},
      {"empty bag", [](IZTData*) {}, 0},
  };
  for (const Case& c : cases) {
    // A new bag per case, so no field carries over into the next.
    auto bag = ComPtr<IZTData>::Adopt(data::NewBag());
    c.fill(bag.Get());
    EXPECT_EQ(Util::Misc::IsCSSubSendData(bag.Get()), c.expected) << c.what;
  }
  // No bag at all reads as unmarked.
  EXPECT_EQ(Util::Misc::IsCSSubSendData(nullptr), 0);
}

}  // namespace
}  // namespace nimbic::util
