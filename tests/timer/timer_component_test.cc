// The CZTTimerMgr component and the CZTTimerCallback adapter.
#include <nimbic/module/module.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "com/com_object.h"
#include "support/outer_unknown.h"
#include "timer/timer_mgr_component.h"
#include "timer/timer_test_helpers.h"

namespace nimbic::timer::testing {
namespace {

using TimerMgrComponentTest = TimerTest;

// Exercises the COM face of the timer manager and the adapter that turns a member function into a
// timer callback. Component instances come from the class factory, and their calls are checked
// both by HRESULT and by what the manager and the ZTTimer functions then see. The adapter is
// called directly first, then through a tick delivered by hand on the test clock. A factory
// failure is recorded without stopping the test and yields a null pointer, so callers assert the
// result before using it.
ComPtr<IZTTimerMgr> CreateThroughFactory() {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(DllGetClassObject(CLSID_ZTTimerMgr, IID_IClassFactory, factory.AsOut()), S_OK);
  ComPtr<IZTTimerMgr> mgr;
  if (factory) {
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IZTTimerMgr, mgr.AsOut()), S_OK);
  }
  return mgr;
}

TEST_F(TimerMgrComponentTest, MethodsMapResults) {
  ComPtr<IZTTimerMgr> mgr = CreateThroughFactory();
  ASSERT_TRUE(mgr);
  TimerRecorder t;
  IdleRecorder i;
  AsyncRecorder a;
  EXPECT_EQ(mgr->SetInterval(1000, &t, 1), S_OK);
  EXPECT_EQ(mgr->SetInterval(1000, &t, 1), E_FAIL);
  EXPECT_EQ(mgr->SetTimeout(150, &t, 2), S_OK);
  EXPECT_EQ(mgr->SetTimeout(150, nullptr, 2), E_FAIL);
  // Removes cookie 2 alone; cookie 1 stays armed for the shared-manager check below.
  EXPECT_EQ(mgr->EraseTimerCallback(&t, 2), S_OK);
  EXPECT_EQ(mgr->EraseTimerCallback(&t, 2), E_FAIL);
  EXPECT_EQ(mgr->SetIdleCallback(&i, 1), S_OK);
  // Cookie 0 is refused for idle callbacks, though a timer can be armed with it.
  EXPECT_EQ(mgr->SetIdleCallback(&i, 0), E_FAIL);
  EXPECT_EQ(mgr->EraseIdleCallback(&i, 1), S_OK);
  EXPECT_EQ(mgr->EraseIdleCallback(&i, 1), E_FAIL);
  EXPECT_EQ(mgr->NotifyIdle(), S_OK);
  EXPECT_EQ(mgr->SetAsyncCallback(&a, 1), S_OK);
  EXPECT_EQ(mgr->SetAsyncCallback(nullptr, 1), E_FAIL);
  // Erasing with cookie 0 matches the callback whatever its cookie, here 1.
  EXPECT_EQ(mgr->EraseAsyncCallback(&a, 0), S_OK);
  EXPECT_EQ(mgr->EraseAsyncCallback(&a, 0), E_FAIL);
  // The component and the functions share one manager.
  EXPECT_TRUE(Mgr().Find(&t, 1));
  EXPECT_EQ(ZTTimer::EraseTimerCallback(&t, 1), 1);
  EXPECT_EQ(t.refs + i.refs + a.refs, 0u);
}

TEST_F(TimerMgrComponentTest, InstancesShareTheManager) {
  ComPtr<IZTTimerMgr> first = CreateThroughFactory();
  ComPtr<IZTTimerMgr> second = CreateThroughFactory();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.Get(), second.Get());
  TimerRecorder t;
  EXPECT_EQ(first->SetInterval(1000, &t, 0), S_OK);
  // Fails because the record made through the first instance, under cookie 0, already covers this
  // callback; separate managers would accept it.
  EXPECT_EQ(second->SetInterval(2000, &t, 4), E_FAIL);
  EXPECT_EQ(second->EraseTimerCallback(&t, 0), S_OK);
}

using Outer = nimbic::testing::OuterUnknown;

TEST_F(TimerMgrComponentTest, Aggregation) {
  Outer outer;
  // Under aggregation the first request must be for IUnknown, which gives the outer object the
  // inner's own, non-delegating interface.
  ASSERT_EQ(com::CreateComInstance<CZTTimerMgr>(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  void* p = nullptr;
  EXPECT_EQ(com::CreateComInstance<CZTTimerMgr>(&outer, IID_IZTTimerMgr, &p), CLASS_E_NOAGGREGATION);
  IZTTimerMgr* mgr = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IZTTimerMgr, reinterpret_cast<void**>(&mgr)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // counted on the outer object
  IUnknown* identity = nullptr;
  ASSERT_EQ(mgr->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // COM identity: an aggregated interface must answer IUnknown with the outer object.
  EXPECT_EQ(identity, &outer);
  identity->Release();
  TimerRecorder t;
  EXPECT_EQ(mgr->SetTimeout(1000, &t, 1), S_OK);
  EXPECT_EQ(mgr->EraseTimerCallback(&t, 0), S_OK);
  mgr->Release();
  EXPECT_EQ(outer.refs, 1u);
  // Goes last, because mgr is implemented by the inner object and had to be released first.
  outer.inner->Release();
}

class Owner {
 public:
  HRESULT OnTick(DWORD cookie) {
    ticks.push_back(cookie);
    // A nonzero value tells a forwarded result from the 0 of a cleared adapter.
    return 0x1234;
  }
  std::vector<DWORD> ticks;
};

TEST_F(TimerMgrComponentTest, CallbackAdapter) {
  Owner owner;
  auto* cb = new CZTTimerCallback<Owner>(&owner, &Owner::OnTick);
  // A new adapter starts at zero references. This makes 1, the query below 2, its release 1 again;
  // an armed timer adds one.
  cb->AddRef();
  EXPECT_EQ(cb->OnTimer(7), 0x1234);
  EXPECT_EQ(owner.ticks, (std::vector<DWORD>{7}));
  IZTTimerCallback* itf = nullptr;
  EXPECT_EQ(cb->QueryInterface(IID_IZTTimerCallback, reinterpret_cast<void**>(&itf)), S_OK);
  EXPECT_EQ(itf, cb);
  void* none = nullptr;
  EXPECT_EQ(cb->QueryInterface(IID_IZTTimerMgr, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  itf->Release();

  // Through the manager: the manager's reference keeps it alive after the
  // owner let go, and a cleared adapter answers 0 without calling anything.
  Mgr().StartTicks();
  ASSERT_EQ(ZTTimer::SetTimeout(200, cb, 3), 1);
  // Exactly one period later counts as due, so no real waiting is needed.
  g_testNow += 200;
  Mgr().OnTimer(kFastTickId);
  EXPECT_EQ(owner.ticks, (std::vector<DWORD>{7, 3}));
  ASSERT_EQ(ZTTimer::SetTimeout(200, cb, 4), 1);
  // Cuts the link to owner while the manager can still call the adapter.
  cb->Clear();
  EXPECT_EQ(cb->OnTimer(9), 0);
  EXPECT_EQ(cb->Release(), 1u);  // the manager's
  g_testNow += 200;
  Mgr().OnTimer(kFastTickId);  // called, returns 0, and its last reference goes
  EXPECT_EQ(owner.ticks.size(), 2u);
  EXPECT_EQ(Mgr().GroupSize(kFastGroup), 0u);
}

}  // namespace
}  // namespace nimbic::timer::testing
