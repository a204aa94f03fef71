/*
 * Exercises the lifetime and identity rules of the COM object templates: a shared IUnknown
 * identity and reference count per object, a module lock held while an object lives, creation that
 * undoes itself on failure, and delegation to an outer object under aggregation. The effects are
 * observed through static counters in the test components and through the module's lock count.
 * Both outlast a single test, so lock counts are compared with a baseline taken first, while live
 * is compared with absolute numbers and an object leaked by one test would upset later ones.
 */
#include "com/com_object.h"

#include <gtest/gtest.h>

#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "com/module_object.h"
#include "support/test_components.h"

namespace nimbic::com {
namespace {

using testing::CTestFailing;
using testing::CTestSelfReleasing;
using testing::CTestWidget;
using testing::IID_ITestOther;
using testing::IID_ITestWidget;
using testing::ITestOther;
using testing::ITestWidget;
using testing::TestOuter;

LONG LockCount() { return CNimbicDllBuildModule::Instance().LockCount(); }

// Gives back the identity pointer for comparison only: the reference from the query is dropped
// before returning, so the caller owns nothing and must keep the object alive through p. EXPECT_EQ
// is used because the ASSERT macros need a function returning void.
IUnknown* Identity(IUnknown* p) {
  IUnknown* id = nullptr;
  EXPECT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id)), S_OK);
  id->Release();
  return id;
}

TEST(ComObjectTest, PlainObjectAnswersItsInterfacesWithOneIdentity) {
  ComPtr<ITestWidget> widget;
  ASSERT_EQ(CreateComInstance<CTestWidget>(nullptr, IID_ITestWidget, widget.AsOut()), S_OK);
  IUnknown* identity = Identity(widget.Get());

  struct Case {
    const IID* iid;
    HRESULT hr;
  };
  const Case cases[] = {
      {&IID_IUnknown, S_OK},       {&IID_IDispatch, S_OK}, {&IID_ITestWidget, S_OK},
      {&IID_ITestOther, S_OK},     {&IID_IZTData, E_NOINTERFACE}, {&IID_IClassFactory, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // Starting from a non-null value proves that a failed query writes null itself rather than
    // leaving the output untouched.
    void* p = reinterpret_cast<void*>(1);
    ASSERT_EQ(widget->QueryInterface(*c.iid, &p), c.hr);
    if (FAILED(c.hr)) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    IUnknown* itf = static_cast<IUnknown*>(p);
    EXPECT_EQ(Identity(itf), identity);
    // Balances the query made in this loop; Identity has already balanced its own.
    itf->Release();
  }
  EXPECT_EQ(widget->QueryInterface(IID_ITestWidget, nullptr), E_POINTER);

  ComPtr<ITestOther> other;
  ASSERT_EQ(widget.As(IID_ITestOther, &other), S_OK);
  EXPECT_EQ(other->Twice(), 14);
  EXPECT_EQ(Identity(other.Get()), identity);
}

TEST(ComObjectTest, CountsReferencesAndHoldsAModuleLockWhileAlive) {
  const LONG locks = LockCount();
  ITestWidget* widget = nullptr;
  ASSERT_EQ(CreateComInstance<CTestWidget>(nullptr, IID_ITestWidget, reinterpret_cast<void**>(&widget)), S_OK);
  EXPECT_EQ(CTestWidget::live, 1);
  EXPECT_EQ(LockCount(), locks + 1);

  // Creation left the count at 1, so AddRef gives 2 and the query below gives 3; the three
  // releases then return 2, 1 and 0, and only the last destroys the object.
  EXPECT_EQ(widget->AddRef(), 2u);
  ITestOther* other = nullptr;
  ASSERT_EQ(widget->QueryInterface(IID_ITestOther, reinterpret_cast<void**>(&other)), S_OK);
  EXPECT_EQ(other->Release(), 2u);  // all interfaces share one count
  EXPECT_EQ(widget->Release(), 1u);
  EXPECT_EQ(CTestWidget::live, 1);
  EXPECT_EQ(widget->Release(), 0u);
  EXPECT_EQ(CTestWidget::live, 0);
  EXPECT_EQ(LockCount(), locks);
}

TEST(ComObjectTest, CreateRejectsBadArgumentsWithoutBuildingAnything) {
  // Init is not called here, so no inner widget exists and live can be expected to stay 0.
  TestOuter* outer = new TestOuter;
  struct Case {
    IUnknown* outer;
    const IID* iid;
    bool nullOut;
    HRESULT hr;
  };
  // The two aggregation rows ask for something other than IID_IUnknown, which an aggregated
  // creation must refuse: the outer object needs the non-delegating unknown to control the inner
  // one.
  const Case cases[] = {
      {nullptr, &IID_ITestWidget, true, E_POINTER},
      {outer, &IID_ITestWidget, false, CLASS_E_NOAGGREGATION},
      {outer, &IID_IDispatch, false, CLASS_E_NOAGGREGATION},
      {nullptr, &IID_IZTBuffer, false, E_NOINTERFACE},  // built, then destroyed
  };
  const LONG locks = LockCount();
  for (const Case& c : cases) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateComInstance<CTestWidget>(c.outer, *c.iid, c.nullOut ? nullptr : &p), c.hr);
    if (!c.nullOut) {
      EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(CTestWidget::live, 0);
    EXPECT_EQ(LockCount(), locks);
  }
  // The refused creations left no reference behind on the outer object.
  EXPECT_EQ(outer->refs(), 1u);
  outer->Release();
}

TEST(ComObjectTest, FailedFinalConstructDestroysTheObject) {
  const LONG locks = LockCount();
  // Two different codes show that the failure reaches the caller unchanged instead of being mapped
  // to one general error.
  for (HRESULT result : {E_OUTOFMEMORY, E_FAIL}) {
    CTestFailing::result = result;
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateComInstance<CTestFailing>(nullptr, IID_ITestWidget, &p), result);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CTestFailing::live, 0);
    EXPECT_EQ(LockCount(), locks);
  }
  // The result is static, so it must be set back before the same class can be created
  // successfully.
  CTestFailing::result = S_OK;
  ComPtr<ITestWidget> ok;
  EXPECT_EQ(CreateComInstance<CTestFailing>(nullptr, IID_ITestWidget, ok.AsOut()), S_OK);
  EXPECT_EQ(CTestFailing::live, 1);
  ok.Reset();
  EXPECT_EQ(CTestFailing::live, 0);
}

TEST(ComObjectTest, AggregatedObjectDelegatesToItsOuterObject) {
  const LONG locks = LockCount();
  TestOuter* outer = new TestOuter;
  ASSERT_EQ(outer->Init(), S_OK);
  ASSERT_NE(outer->inner(), nullptr);
  EXPECT_EQ(CTestWidget::live, 1);
  EXPECT_EQ(LockCount(), locks + 1);

  // Interfaces reached through the outer object count on the outer object.
  ITestWidget* widget = nullptr;
  ASSERT_EQ(outer->QueryInterface(IID_ITestWidget, reinterpret_cast<void**>(&widget)), S_OK);
  EXPECT_EQ(outer->refs(), 2u);
  widget->AddRef();
  EXPECT_EQ(outer->refs(), 3u);
  widget->Release();
  EXPECT_EQ(outer->refs(), 2u);

  // The inner object's interfaces answer the outer object's identity and
  // queries, including interfaces only the outer object knows.
  EXPECT_EQ(Identity(widget), static_cast<IUnknown*>(outer));
  ITestOther* other = nullptr;
  // The query goes through the outer object and counts there: one reference from new, one for
  // widget and one for other make 3.
  ASSERT_EQ(widget->QueryInterface(IID_ITestOther, reinterpret_cast<void**>(&other)), S_OK);
  EXPECT_EQ(other->Twice(), 14);
  EXPECT_EQ(outer->refs(), 3u);
  other->Release();

  // The non-delegating unknown is the inner object's own and differs from the outer identity.
  IUnknown* inner = outer->inner();
  IUnknown* innerAgain = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerAgain)), S_OK);
  EXPECT_EQ(innerAgain, inner);
  EXPECT_NE(innerAgain, static_cast<IUnknown*>(outer));
  innerAgain->Release();
  // Still 2, the creator's reference plus widget, because references on the non-delegating unknown
  // count on the inner object alone.
  EXPECT_EQ(outer->refs(), 2u);

  // This must precede the outer release, which is then the last one and takes the inner widget
  // down with it.
  widget->Release();
  EXPECT_EQ(outer->Release(), 0u);
  EXPECT_EQ(CTestWidget::live, 0);
  EXPECT_EQ(LockCount(), locks);
}

TEST(ComObjectTest, ControllingUnknownIsTheOuterObjectOrTheOwnIdentity) {
  auto plain = MakeComObject<CTestWidget>();
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->IsAggregated());
  // The cast picks one interface base through which to reach IUnknown.
  EXPECT_EQ(plain->ControllingUnknown(), Identity(static_cast<ITestWidget*>(plain.Get())));

  TestOuter* outer = new TestOuter;
  ComObject<CTestWidget>* inner = nullptr;
  ASSERT_EQ(ComObject<CTestWidget>::Create(outer, &inner), S_OK);
  EXPECT_TRUE(inner->IsAggregated());
  EXPECT_EQ(inner->ControllingUnknown(), static_cast<IUnknown*>(outer));
  // The test owns the inner object's first reference and must drop it here; Release on one of its
  // ordinary interfaces would be forwarded and lower the outer count instead.
  inner->NonDelegatingUnknown()->Release();
  // A count of 1 shows that the inner object holds no reference on its outer object, which would
  // form a cycle keeping both alive.
  EXPECT_EQ(outer->refs(), 1u);
  outer->Release();
}

TEST(ComObjectTest, MakeComObjectPassesConstructorArgumentsAndOwnsOneReference) {
  const LONG locks = LockCount();
  {
    ComPtr<ComObject<CTestWidget>> widget = MakeComObject<CTestWidget>(21);
    ASSERT_TRUE(widget);
    EXPECT_EQ(widget->GetValue(), 21);
    EXPECT_EQ(widget->Twice(), 42);
    EXPECT_EQ(LockCount(), locks + 1);
    // Copying the pointer adds a reference, not a second widget; both pointers go out of scope
    // before the final checks.
    ComPtr<ComObject<CTestWidget>> copy = widget;
    EXPECT_EQ(CTestWidget::live, 1);
  }
  EXPECT_EQ(CTestWidget::live, 0);
  EXPECT_EQ(LockCount(), locks);
}

TEST(ComObjectTest, ReferenceTakenInFinalReleaseDoesNotDestroyTwice) {
  CTestSelfReleasing::destroyed = 0;
  ITestWidget* p = nullptr;
  ASSERT_EQ(CreateComInstance<CTestSelfReleasing>(nullptr, IID_ITestWidget, reinterpret_cast<void**>(&p)), S_OK);
  // Drops the only reference. If final release takes and drops another, the count reaches zero a
  // second time, and destruction must still run just once.
  p->Release();
  EXPECT_EQ(CTestSelfReleasing::destroyed, 1);
}

}  // namespace
}  // namespace nimbic::com
