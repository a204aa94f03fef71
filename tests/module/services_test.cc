/*
 * Checks that Util::SSOCore::GetService creates each service on first use, keeps it in a slot and
 * hands every caller a reference, and that ExitServices empties the slots. Both services are
 * replaced by CTestService, which records its serial number when destroyed, so tests can follow
 * lifetime and order. The slots and creators are global, so the fixture empties and restores them
 * after each test.
 */
#include "module/services.h"

#include <gtest/gtest.h>

#include <vector>

#include <nimbic/module/module.h>
#include <nimbic/platform/ids.h>

#include "com/com_object.h"
#include "support/test_components.h"

namespace nimbic::module {
namespace {

using com::CreateComInstance;
using com::testing::ITestWidget;

std::vector<int> g_destroyed;  // serial numbers, in order of destruction
// Not reset between tests, so a serial never repeats within a run.
int g_nextSerial = 1;

// Stands in for both service classes; the serial tells instances apart.
class CTestService : public com::ComRoot, public DispatchNotImpl<ITestWidget> {
 public:
  CTestService() : serial_(g_nextSerial++) {}
  ~CTestService() { g_destroyed.push_back(serial_); }
  void* QueryImpl(REFIID riid) {
    // Answers both service identifiers with an ITestWidget pointer. Get casts the void pointer
    // back to that same type, so the two casts must agree.
    if (riid == IID_IZTConnectionMgr || riid == IID_IZTHostResolver) return static_cast<ITestWidget*>(this);
    return nullptr;
  }
  int GetValue() override { return serial_; }
  void SetValue(int) override {}

 private:
  const int serial_;
};

HRESULT FailingCreator(IUnknown*, REFIID, void**) { return E_OUTOFMEMORY; }

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_mgr_ = SetServiceCreatorForTesting(Service::kConnectionMgr, &CreateComInstance<CTestService>);
    saved_resolver_ = SetServiceCreatorForTesting(Service::kHostResolver, &CreateComInstance<CTestService>);
    // Cleared here because the previous test's TearDown may have destroyed services after its body
    // ended.
    g_destroyed.clear();
  }
  void TearDown() override {
    // Empties the slots, so the next test creates its services anew and not from this test's
    // objects.
    Util::SSOCore::ExitServices();
    SetServiceCreatorForTesting(Service::kConnectionMgr, saved_mgr_);
    SetServiceCreatorForTesting(Service::kHostResolver, saved_resolver_);
  }

  static ITestWidget* Get(REFIID iid) {
    void* p = nullptr;
    EXPECT_EQ(Util::SSOCore::GetService(iid, &p), 1);
    return static_cast<ITestWidget*>(p);
  }

  ClassCreator saved_mgr_ = nullptr;
  ClassCreator saved_resolver_ = nullptr;
};

TEST_F(ServicesTest, SameObjectEachTimeWithItsOwnReference) {
  ITestWidget* first = Get(IID_IZTConnectionMgr);
  ITestWidget* second = Get(IID_IZTConnectionMgr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->AddRef(), 4u);  // slot + two callers + this one
  first->Release();
  // Together with the release above and the one below, this gives back the AddRef and both Get
  // references, leaving only the slot's.
  first->Release();
  second->Release();
  EXPECT_TRUE(g_destroyed.empty());
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the slot keeps it alive

  ITestWidget* resolver = Get(IID_IZTHostResolver);
  EXPECT_NE(resolver, first);
  resolver->Release();
}

TEST_F(ServicesTest, ExitReleasesResolverThenManagerAndLaterCallsCreateAnew) {
  ITestWidget* mgr = Get(IID_IZTConnectionMgr);
  ITestWidget* resolver = Get(IID_IZTHostResolver);
  const int mgrSerial = mgr->GetValue();
  const int resolverSerial = resolver->GetValue();
  // The callers let go first, so ExitServices drops the last references and the order of
  // destruction shows the order in which it empties the slots.
  mgr->Release();
  resolver->Release();

  EXPECT_EQ(Util::SSOCore::ExitServices(), 1);
  EXPECT_EQ(g_destroyed, (std::vector<int>{resolverSerial, mgrSerial}));
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  EXPECT_EQ(Util::SSOCore::ExitServices(), 1);  // empty slots

  ITestWidget* again = Get(IID_IZTConnectionMgr);
  // Compares serials and not addresses, since a new object may be placed where the old one was.
  EXPECT_NE(again->GetValue(), mgrSerial);
  again->Release();
}

TEST_F(ServicesTest, UnavailableServiceAnswersZeroAndLeavesThePointer) {
  SetServiceCreatorForTesting(Service::kHostResolver, nullptr);
  SetServiceCreatorForTesting(Service::kConnectionMgr, &FailingCreator);
  // Covers two identifiers that name no service, one service without a creator and one whose
  // creator fails. All give 0 and leave the marker value in p untouched.
  for (const IID* iid : {&IID_IZTData, &IID_IUnknown, &IID_IZTHostResolver, &IID_IZTConnectionMgr}) {
    void* p = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(Util::SSOCore::GetService(*iid, &p), 0);
    EXPECT_EQ(p, reinterpret_cast<void*>(0x1234));
  }
  EXPECT_EQ(Util::SSOCore::GetService(IID_IZTConnectionMgr, nullptr), 0);
}

}  // namespace
}  // namespace nimbic::module
