/*
 * Checks how DllGetClassObject looks up a class, how the factories it returns create objects, and
 * when DllCanUnloadNow agrees to an unload. Tests put their own creators into the class table,
 * fetch a factory through the exported entry and let it build CTestWidget objects, whose live
 * count exposes leaks. The table, the module's initialized flag and the call counters are shared
 * by the whole process. The fixture therefore records each replaced creator and puts everything
 * back after the test.
 */
#include "module/class_factory.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include <nimbic/module/module.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "com/com_object.h"
#include "com/module_object.h"
#include "module/class_table.h"
#include "support/test_components.h"

namespace nimbic::module {
namespace {

using com::CNimbicDllBuildModule;
using platform::MakeGuid;
using com::testing::CTestWidget;
using com::testing::IID_ITestWidget;
using com::testing::ITestWidget;
using com::testing::TestOuter;
using com::CreateComInstance;

// Both UDP creators build the same widget, so only these counters tell which one ran.
int g_directUdpCalls = 0;
int g_sock5UdpCalls = 0;

HRESULT CreateDirectUdp(IUnknown* outer, REFIID riid, void** ppv) {
  ++g_directUdpCalls;
  return CreateComInstance<CTestWidget>(outer, riid, ppv);
}

HRESULT CreateSock5Udp(IUnknown* outer, REFIID riid, void** ppv) {
  ++g_sock5UdpCalls;
  return CreateComInstance<CTestWidget>(outer, riid, ppv);
}

// Installs creators for the duration of a test and restores the table after.
class ClassFactoryTest : public ::testing::Test {
 protected:
  // The setter hands back the creator it replaced, which is kept with its index for TearDown.
  void Install(std::size_t index, ClassCreator creator) {
    saved_.push_back({index, SetClassCreatorForTesting(index, creator)});
  }
  void TearDown() override {
    // Undone in reverse because a test may install at one index twice. The duplicate-UDP test
    // does: going backwards restores CreateDirectUdp first and the original last, while going
    // forwards would leave CreateDirectUdp in the table.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) SetClassCreatorForTesting(it->first, it->second);
    // Restored here and not in the test that clears it, so the flag comes back however that test
    // ends.
    CNimbicDllBuildModule::Instance().SetInitializedForTesting(true);
    g_directUdpCalls = g_sock5UdpCalls = 0;
  }

  static ComPtr<IClassFactory> Factory(REFCLSID clsid) {
    ComPtr<IClassFactory> factory;
    // EXPECT is used because ASSERT can't appear in a function that returns a value.
    EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, factory.AsOut()), S_OK);
    return factory;
  }

  std::vector<std::pair<std::size_t, ClassCreator>> saved_;
};

TEST_F(ClassFactoryTest, GetClassObjectErrors) {
  Install(kClassData, &CreateComInstance<CTestWidget>);
  // The class stays in the table but loses its creator, and must then be reported just like an
  // unknown class.
  Install(kClassBuffer, nullptr);
  const CLSID unknown = MakeGuid("{00000000-1111-2222-3333-444444444444}");
  struct Case {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    bool nullOut;
    HRESULT hr;
  };
  const Case cases[] = {
      {"null out pointer", &CLSID_ZTData, &IID_IClassFactory, true, E_POINTER},
      {"unknown class", &unknown, &IID_IClassFactory, false, CLASS_E_CLASSNOTAVAILABLE},
      {"entry without creator", &CLSID_ZTBuffer, &IID_IClassFactory, false, CLASS_E_CLASSNOTAVAILABLE},
      {"factory lacks interface", &CLSID_ZTData, &IID_ITestWidget, false, E_NOINTERFACE},
      {"factory as IUnknown", &CLSID_ZTData, &IID_IUnknown, false, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a non-null marker, so finding null after a failure proves that the call cleared
    // the pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(*c.clsid, *c.iid, c.nullOut ? nullptr : &p), c.hr);
    if (c.nullOut) continue;
    if (SUCCEEDED(c.hr)) {
      ASSERT_NE(p, nullptr);
      static_cast<IUnknown*>(p)->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
}

TEST_F(ClassFactoryTest, UninitialisedModuleHandsOutNothing) {
  // With a working creator in place, the failure can only come from the cleared flag.
  Install(kClassData, &CreateComInstance<CTestWidget>);
  CNimbicDllBuildModule::Instance().SetInitializedForTesting(false);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(CLSID_ZTData, IID_IClassFactory, &p), E_UNEXPECTED);
  // E_UNEXPECTED and not E_POINTER: the module state is checked before the out pointer.
  EXPECT_EQ(DllGetClassObject(CLSID_ZTData, IID_IClassFactory, nullptr), E_UNEXPECTED);
}

TEST_F(ClassFactoryTest, DuplicateUdpIdentifierYieldsTheFirstEntryWithACreator) {
  // Both table entries answer to CLSID_ZTUDP, and the one at kClassUDP is found first.
  Install(kClassUDP, &CreateDirectUdp);
  Install(kClassSock5UDP, &CreateSock5Udp);
  ComPtr<ITestWidget> widget;
  ASSERT_EQ(Factory(CLSID_ZTUDP)->CreateInstance(nullptr, IID_ITestWidget, widget.AsOut()), S_OK);
  EXPECT_EQ(g_directUdpCalls, 1);
  EXPECT_EQ(g_sock5UdpCalls, 0);

  // With the first entry empty, the lookup skips it.
  Install(kClassUDP, nullptr);
  ASSERT_EQ(Factory(CLSID_ZTUDP)->CreateInstance(nullptr, IID_ITestWidget, widget.AsOut()), S_OK);
  EXPECT_EQ(g_directUdpCalls, 1);
  EXPECT_EQ(g_sock5UdpCalls, 1);
}

TEST_F(ClassFactoryTest, FactoryIsCreatedOnceAndCached) {
  Install(kClassArray, &CreateComInstance<CTestWidget>);
  std::array<IClassFactory*, 8> seen{};
  std::vector<std::thread> threads;
  for (IClassFactory*& slot : seen) {
    // slot is itself a reference, so the lambda refers to the array element and not to a loop
    // variable that goes away. Each thread writes its own element, and the array is read only
    // after the joins.
    threads.emplace_back([&slot] {
      DllGetClassObject(CLSID_ZTArray, IID_IClassFactory, reinterpret_cast<void**>(&slot));
    });
  }
  for (std::thread& t : threads) t.join();
  for (IClassFactory* f : seen) {
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f, seen[0]);
  }
  // Gives back the reference each thread received. The next lookup must still find the same
  // object, so the cache holds a reference of its own; seen[0] is only compared there, not used.
  for (IClassFactory* f : seen) f->Release();
  EXPECT_EQ(Factory(CLSID_ZTArray).Get(), seen[0]);
}

TEST_F(ClassFactoryTest, CreateInstanceRules) {
  Install(kClassData, &CreateComInstance<CTestWidget>);
  ComPtr<IClassFactory> factory = Factory(CLSID_ZTData);
  ASSERT_TRUE(factory);
  TestOuter* outer = new TestOuter;
  struct Case {
    const char* name;
    IUnknown* outer;
    const IID* iid;
    bool nullOut;
    HRESULT hr;
  };
  // An aggregated object may be requested only as IUnknown, so the same outer is refused with
  // ITestWidget and accepted with IID_IUnknown.
  const Case cases[] = {
      {"null out pointer", nullptr, &IID_ITestWidget, true, E_POINTER},
      {"aggregate asking for an interface", outer, &IID_ITestWidget, false, CLASS_E_NOAGGREGATION},
      {"unanswered interface", nullptr, &IID_IZTData, false, E_NOINTERFACE},
      {"plain", nullptr, &IID_ITestWidget, false, S_OK},
      {"aggregate", outer, &IID_IUnknown, false, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(c.outer, *c.iid, c.nullOut ? nullptr : &p), c.hr);
    if (c.nullOut) continue;
    if (SUCCEEDED(c.hr)) {
      // One object exists after a success and none after the release. The count below is also
      // checked for failed rows, so an object built and then refused for its interface must be
      // gone.
      EXPECT_EQ(CTestWidget::live, 1);
      static_cast<IUnknown*>(p)->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(CTestWidget::live, 0);
  }
  // Only the test's own reference may remain, so the aggregate has left none behind on its outer.
  EXPECT_EQ(outer->refs(), 1u);
  outer->Release();
}

TEST_F(ClassFactoryTest, CanUnloadOnlyWithoutLiveObjectsOrServerLocks) {
  Install(kClassData, &CreateComInstance<CTestWidget>);
  ComPtr<IClassFactory> factory = Factory(CLSID_ZTData);
  // A factory is held at this point, and that alone doesn't block unloading.
  ASSERT_EQ(DllCanUnloadNow(), S_OK);

  ComPtr<ITestWidget> widget;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestWidget, widget.AsOut()), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  widget.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  // Locks are counted: after two locks, one unlock still leaves the answer at S_FALSE.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace nimbic::module
