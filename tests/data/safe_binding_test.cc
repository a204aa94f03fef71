// Making write-protected views: the creation functions, binding, views
// made by class identifier (unbound) and the references a view holds.
#include <functional>

#include <gtest/gtest.h>
#include <nimbic/data/data_util.h>
#include <nimbic/nimbic.h>

#include "bag_test_util.h"
#include "com/com_object.h"
#include "com/module_object.h"
#include "data/zt_data.h"
#include "data/zt_data_array_safe.h"
#include "data/zt_data_safe.h"

namespace nimbic::data::testing {
namespace {

// The tests make write-protected views in three ways: with the creation functions, by calling Bind
// on a view object built directly, and through the class factory, where nothing gets bound. Most
// rules are tables of Call rows, each a lambda with its expected HRESULT, run from top to bottom
// by one loop. The lifetime tests note the lock count, and in one case the bag count, before an
// inner scope and compare again after it, so smart pointers declared inside that scope are gone by
// then.
LONG LockCount() { return com::CNimbicDllBuildModule::Instance().LockCount(); }

// One row of a table of calls and their results.
struct Call {
  // Goes to SCOPED_TRACE, so a failure inside the shared loop tells which row it came from.
  const char* name;
  // The lambdas capture the test's locals by reference and run only when the loop reaches them, so
  // those locals must outlive the table.
  std::function<HRESULT()> call;
  HRESULT hr;
};

// The creation functions return 1 for success and 0 for failure. That is no HRESULT: 0 equals
// S_OK, so SUCCEEDED would accept both answers.
TEST(SafeCreate, AViewIsHandedOutItselfNeverWrappedAgain) {
  auto bag = MakeBag();
  ComPtr<IZTDataRead> view, again;
  ASSERT_EQ(Util::Data::CreateZTDataSafe(bag.Get(), &view), 1);
  EXPECT_NE(view.Get(), static_cast<IZTDataRead*>(bag.Get()));
  ASSERT_EQ(Util::Data::CreateZTDataSafe(view.Get(), &again), 1);
  EXPECT_EQ(again.Get(), view.Get());

  auto array = MakeArray();
  ComPtr<IZTArrayRead> arrayView, arrayAgain;
  ASSERT_EQ(Util::Data::CreateZTArraySafe(array.Get(), &arrayView), 1);
  EXPECT_NE(arrayView.Get(), static_cast<IZTArrayRead*>(array.Get()));
  ASSERT_EQ(Util::Data::CreateZTArraySafe(arrayView.Get(), &arrayAgain), 1);
  EXPECT_EQ(arrayAgain.Get(), arrayView.Get());

  // Each call makes a view of its own.
  ComPtr<IZTDataRead> second;
  // The first view is still held here, so a different address proves a second object; a freed one
  // could have had its address used again.
  ASSERT_EQ(Util::Data::CreateZTDataSafe(bag.Get(), &second), 1);
  EXPECT_NE(second.Get(), view.Get());
}

// With either argument null the result is 0, and a slot given without a source keeps its old
// value.
TEST(SafeCreate, MissingArgumentsGiveZero) {
  auto bag = MakeBag();
  auto array = MakeArray();
  // A recognisable non-null value that is only compared. It stays in raw pointers, so nothing
  // releases it.
  auto* const stale = reinterpret_cast<IZTDataRead*>(bag.Get());
  IZTDataRead* out = stale;
  EXPECT_EQ(Util::Data::CreateZTDataSafe(nullptr, &out), 0);
  EXPECT_EQ(out, stale) << "nothing is written when the source is missing";
  EXPECT_EQ(Util::Data::CreateZTDataSafe(bag.Get(), nullptr), 0);
  IZTArrayRead* arrayOut = nullptr;
  EXPECT_EQ(Util::Data::CreateZTArraySafe(nullptr, &arrayOut), 0);
  EXPECT_EQ(Util::Data::CreateZTArraySafe(array.Get(), nullptr), 0);
}

// The order of the rows matters. Null and a view are tried while the object is unbound, so their
// errors come from the argument; after the S_OK row a further Bind fails for being the second. The
// S_OK row also shows that a refused Bind leaves the object free to be bound.
TEST(SafeBind, RulesOfBinding) {
  auto bag = MakeBag();
  auto array = MakeArray();
  ComPtr<IZTDataRead> bagView;
  ComPtr<IZTArrayRead> arrayView;
  ASSERT_EQ(Util::Data::CreateZTDataSafe(bag.Get(), &bagView), 1);
  ASSERT_EQ(Util::Data::CreateZTArraySafe(array.Get(), &arrayView), 1);

  // Built as the concrete classes, because the test has to call Bind itself.
  auto bagSafe = com::MakeComObject<CZTDataSafe>();
  auto arraySafe = com::MakeComObject<CZTDataArraySafe>();
  ASSERT_TRUE(bagSafe && arraySafe);
  const Call cases[] = {
      {"bag: null", [&] { return bagSafe->Bind(nullptr); }, E_INVALIDARG},
      {"bag: a view", [&] { return bagSafe->Bind(bagView.Get()); }, E_FAIL},
      {"bag: a bag", [&] { return bagSafe->Bind(bag.Get()); }, S_OK},
      {"bag: bound already", [&] { return bagSafe->Bind(MakeBag().Get()); }, E_FAIL},
      {"array: null", [&] { return arraySafe->Bind(nullptr); }, E_INVALIDARG},
      {"array: a view", [&] { return arraySafe->Bind(arrayView.Get()); }, E_FAIL},
      {"array: an array", [&] { return arraySafe->Bind(array.Get()); }, S_OK},
      {"array: bound already", [&] { return arraySafe->Bind(MakeArray().Get()); }, E_FAIL},
  };
  for (const Call& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.hr);
  }
  // Still the first object bound.
  ASSERT_EQ(bag->SetInt(u"n", 3), S_OK);
  // The value was written to the first bag. Had the refused fourth Bind replaced the target, n
  // would be missing here.
  INT n = 0;
  EXPECT_EQ(bagSafe->GetInt(u"n", &n), S_OK);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(array->AddInt(4), S_OK);
  UINT size = 0;
  EXPECT_EQ(arraySafe->GetSize(&size), S_OK);
  EXPECT_EQ(size, 1u);
}

// Takes the route of a COM client: class object first, then CreateInstance without an outer
// object. Failures are recorded with EXPECT, since gtest's ASSERT macros need a function returning
// void; the result is then empty and the caller's ASSERT_TRUE ends the test.
template <class T>
ComPtr<T> CreateByClass(REFCLSID clsid, REFIID iid) {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, factory.AsOut()), S_OK);
  ComPtr<T> object;
  if (factory) {
    EXPECT_EQ(factory->CreateInstance(nullptr, iid, object.AsOut()), S_OK);
  }
  return object;
}

// The factory gets no source to wrap, so the view has nothing to read. Plain reads answer E_FAIL
// and child reads E_PENDING, while SetInt answers E_NOTIMPL just as on a bound view.
TEST(SafeByClass, BagViewStaysUnbound) {
  auto view = CreateByClass<IZTData>(CLSID_IZTDataSafe, IID_IZTData);
  ASSERT_TRUE(view);
  ComPtr<IUnknown> marker;
  EXPECT_EQ(view->QueryInterface(IID_IZTDataSafe, marker.AsOut()), S_OK);

  auto other = MakeBag();
  ComPtr<IZTBuffer> doc;
  INT n = 0;
  UINT count = 0;
  BYTE type = 0;
  // The row without an out pointer shows the order of checks: unbound comes first and gives
  // E_PENDING, where a bound view answers E_INVALIDARG.
  const Call cases[] = {
      {"GetInt", [&] { return view->GetInt(u"n", &n); }, E_FAIL},
      {"GetDoc", [&] { return view->GetDoc(&doc); }, E_FAIL},
      {"GetFieldCount", [&] { return view->GetFieldCount(&count); }, E_FAIL},
      {"FieldType", [&] { return view->FieldType(u"n", &type); }, E_FAIL},
      {"IsFieldType", [&] { return view->IsFieldType(u"n", 0); }, E_FAIL},
      {"Equal", [&] { return view->Equal(other.Get()); }, E_FAIL},
      {"CopyTo", [&] { return view->CopyTo(other.Get()); }, E_FAIL},
      {"GetDataRead", [&] {
         ComPtr<IZTDataRead> child;
         return view->GetDataRead(u"c", &child);
       }, E_PENDING},
      {"GetArrayRead", [&] {
         ComPtr<IZTArrayRead> child;
         return view->GetArrayRead(u"c", &child);
       }, E_PENDING},
      {"GetDataRead without out", [&] { return view->GetDataRead(u"c", nullptr); }, E_PENDING},
      {"SetInt", [&] { return view->SetInt(u"n", 1); }, E_NOTIMPL},
  };
  for (const Call& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.hr);
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(count, 0u);
  int sentinel = 0;  // never dereferenced
  auto* const stale = reinterpret_cast<IZTDataRead*>(&sentinel);
  IZTDataRead* child = stale;
  // A bound view sets the slot to null when a child read fails; an unbound one does not touch it.
  EXPECT_EQ(view->GetDataRead(u"c", &child), E_PENDING);
  EXPECT_EQ(child, stale) << "nothing is handed out while unbound";

  // It is a view all the same: handed out as it is.
  ComPtr<IZTDataRead> same;
  ASSERT_EQ(Util::Data::CreateZTDataSafe(view.Get(), &same), 1);
  EXPECT_EQ(same.Get(), static_cast<IZTDataRead*>(view.Get()));
}

// Differs from the bag view in its refused write: AddInt gives E_FAIL, not E_NOTIMPL, the same
// code a bound array view uses.
TEST(SafeByClass, ArrayViewStaysUnbound) {
  auto view = CreateByClass<IZTArray>(CLSID_IZTArraySafe, IID_IZTArray);
  ASSERT_TRUE(view);
  ComPtr<IUnknown> marker;
  EXPECT_EQ(view->QueryInterface(IID_IZTArraySafe, marker.AsOut()), S_OK);

  auto other = MakeArray();
  UINT size = 0;
  BYTE type = 0;
  INT n = 0;
  const Call cases[] = {
      {"GetSize", [&] { return view->GetSize(&size); }, E_FAIL},
      {"GetInt", [&] { return view->GetInt(0, &n); }, E_FAIL},
      {"GetType", [&] { return view->GetType(0, &type); }, E_FAIL},
      {"Equal", [&] { return view->Equal(other.Get()); }, E_FAIL},
      {"CopyTo", [&] { return view->CopyTo(other.Get()); }, E_FAIL},
      {"GetDataRead", [&] {
         ComPtr<IZTDataRead> child;
         return view->GetDataRead(0, &child);
       }, E_PENDING},
      {"GetArrayRead", [&] {
         ComPtr<IZTArrayRead> child;
         return view->GetArrayRead(0, &child);
       }, E_PENDING},
      {"AddInt", [&] { return view->AddInt(1); }, E_FAIL},
  };
  for (const Call& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.hr);
  }
  EXPECT_EQ(size, 0u);
  int sentinel = 0;  // never dereferenced
  auto* const stale = reinterpret_cast<IZTArrayRead*>(&sentinel);
  IZTArrayRead* child = stale;
  EXPECT_EQ(view->GetArrayRead(0, &child), E_PENDING);
  EXPECT_EQ(child, stale) << "nothing is handed out while unbound";
}

// A view keeps the wrapped bag alive and lets go of it with its last
// reference; views handed out for children hold only what they wrap.
TEST(SafeLifetime, ViewHoldsOneReferenceToTheWrappedObject) {
  // Baselines, because other objects may be alive in the process; only the differences count.
  const LONG locks = LockCount();
  const UINT bags = GetDataCount();
  {
    ComPtr<IZTDataRead> view;
    {
      // The writable pointers all end with this inner scope, which leaves the view as the only
      // holder of the tree.
      auto bag = MakeBag();
      ComPtr<IZTData> child;
      ASSERT_EQ(bag->SetNewData(u"child", &child), S_OK);
      ComPtr<IZTArray> list;
      ASSERT_EQ(bag->SetNewArray(u"list", &list), S_OK);
      ComPtr<IZTData> element;
      ASSERT_EQ(list->AddNewData(&element), S_OK);
      ASSERT_EQ(element->SetInt(u"n", 6), S_OK);
      ASSERT_EQ(Util::Data::CreateZTDataSafe(bag.Get(), &view), 1);
    }
    // Three bags: the root, "child" and the element of "list". The list and the view are not in
    // this count.
    EXPECT_EQ(GetDataCount(), bags + 3) << "the view keeps the tree alive";

    ComPtr<IZTArrayRead> listView;
    ASSERT_EQ(view->GetArrayRead(u"list", &listView), S_OK);
    ComPtr<IZTDataRead> elementView, same;
    ASSERT_EQ(listView->GetDataRead(0, &elementView), S_OK);
    // The source is a view already, so same is one more reference to elementView's object and
    // keeps it alive after elementView is reset.
    ASSERT_EQ(Util::Data::CreateZTDataSafe(elementView.Get(), &same), 1);
    INT n = 0;
    EXPECT_EQ(same->GetInt(u"n", &n), S_OK);
    EXPECT_EQ(n, 6);

    // Dropping the root's view leaves the element reachable through its own.
    view.Reset();
    listView.Reset();
    elementView.Reset();
    // The root went with its view and took "child" along; only the element is left, held by the
    // view in same.
    EXPECT_EQ(GetDataCount(), bags + 1);
    EXPECT_EQ(same->GetInt(u"n", &n), S_OK);
  }
  EXPECT_EQ(GetDataCount(), bags);
  EXPECT_EQ(LockCount(), locks);
}

// A bag that reports success for a child it does not hand out.
class NullChildBag : public CZTData {
 public:
  // Success with a null child is the one answer a view cannot judge by the HRESULT alone.
  HRESULT GetDataRead(LPCWSTR, IZTDataRead** pp) override {
    *pp = nullptr;
    return S_OK;
  }
};

// The view must check the pointer as well as the result, and turn S_OK with null into E_FAIL with
// a null slot.
TEST(SafeLifetime, ChildThatCannotBeWrappedIsEFail) {
  const LONG locks = LockCount();
  {
    auto bag = com::MakeComObject<NullChildBag>();
    ASSERT_TRUE(bag);
    ComPtr<IZTDataRead> view;
    ASSERT_EQ(Util::Data::CreateZTDataSafe(static_cast<IZTData*>(bag.Get()), &view), 1);
    // Any non-null value will do; finding null afterwards proves that the slot was written.
    auto* const stale = view.Get();
    IZTDataRead* child = stale;
    EXPECT_EQ(view->GetDataRead(u"c", &child), E_FAIL);
    EXPECT_EQ(child, nullptr);
  }
  EXPECT_EQ(LockCount(), locks);
}

}  // namespace
}  // namespace nimbic::data::testing
