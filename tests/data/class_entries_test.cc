// The data classes through the class factory and the creation functions.
#include <gtest/gtest.h>

#include <nimbic/nimbic.h>

#include "support/outer_unknown.h"

namespace {

struct ClassCase {
  const char* name;
  const CLSID* clsid;
  const IID* iid;  // the class's main interface
};

// Both factory tests walk this table, so a row added here gets the plain and the aggregation
// checks.
const ClassCase kClasses[] = {
    {"buffer", &CLSID_ZTBuffer, &IID_IZTBuffer},
    {"sso buffer", &CLSID_ZTSSOBuffer, &IID_IZTSSOBuffer},
    {"bag", &CLSID_ZTData, &IID_IZTData},
    {"array", &CLSID_ZTArray, &IID_IZTArray},
    {"sso bag", &CLSID_ZTSSOData, &IID_IZTSSOData},
    {"sso array", &CLSID_ZTSSOArray, &IID_IZTSSOArray},
    {"bag view", &CLSID_IZTDataSafe, &IID_IZTDataSafe},
    {"array view", &CLSID_IZTArraySafe, &IID_IZTArraySafe},
};

// Returns null when the class object cannot be had, so callers must test the result before using
// it.
ComPtr<IClassFactory> Factory(REFCLSID clsid) {
  ComPtr<IClassFactory> f;
  EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, f.AsOut()), S_OK);
  return f;
}

TEST(DataClasses, CreatedPlainThroughTheFactory) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.name);
    ComPtr<IClassFactory> f = Factory(*c.clsid);
    ASSERT_TRUE(f);
    ComPtr<IUnknown> obj;
    ASSERT_EQ(f->CreateInstance(nullptr, *c.iid, obj.AsOut()), S_OK);
    ComPtr<IUnknown> dispatch, unknown, other;
    EXPECT_EQ(obj.As(IID_IDispatch, &dispatch), S_OK);
    EXPECT_EQ(obj.As(IID_IUnknown, &unknown), S_OK);
    // The object must not answer for the factory that made it.
    EXPECT_EQ(obj.As(IID_IClassFactory, &other), E_NOINTERFACE);
  }
}

using Outer = nimbic::testing::OuterUnknown;

// Aggregation under COM rules: the inner object's own IUnknown keeps a private count, while its
// other interfaces forward counting and identity to the outer object.
TEST(DataClasses, AggregateWithAnOuterObject) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.name);
    ComPtr<IClassFactory> f = Factory(*c.clsid);
    ASSERT_TRUE(f);
    Outer outer;
    void* p = nullptr;
    // With an outer object only IUnknown may be requested at creation; asking for the main
    // interface is refused.
    EXPECT_EQ(f->CreateInstance(&outer, *c.iid, &p), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    IUnknown* itf = nullptr;
    ASSERT_EQ(outer.QueryInterface(*c.iid, reinterpret_cast<void**>(&itf)), S_OK);
    // One reference is the outer's own and the second is the one just taken through itf.
    EXPECT_EQ(outer.refs, 2u) << "the interface counts on the outer object";
    IUnknown* identity = nullptr;
    ASSERT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    identity->Release();
    itf->Release();
    EXPECT_EQ(outer.refs, 1u);
    // The interface had to be released first. This drops the last private reference, and the
    // returned 0 shows that no other was left on the inner object.
    EXPECT_EQ(outer.inner->Release(), 0u);
  }
}

// These functions return 1 or 0, not an HRESULT, and a null output gives 0.
TEST(DataClasses, CreationFunctionsOverwriteWithoutRelease) {
  EXPECT_EQ(Util::Data::CreateZTBuffer(nullptr), 0);
  EXPECT_EQ(Util::Data::CreateZTData(nullptr), 0);
  EXPECT_EQ(Util::Data::CreateZTArray(nullptr), 0);
  EXPECT_EQ(Util::SSOData::CreateZTBuffer(nullptr), 0);

  // An address that cannot be used: calling Release through it would crash, which would expose a
  // function that releases the old value.
  IZTBuffer* buf = reinterpret_cast<IZTBuffer*>(0x1);  // not released
  ASSERT_EQ(Util::Data::CreateZTBuffer(&buf), 1);
  BOOL empty = FALSE;
  EXPECT_EQ(buf->IsEmpty(&empty), S_OK);
  EXPECT_TRUE(empty);
  buf->Release();

  IZTSSOBuffer* sso = nullptr;
  ASSERT_EQ(Util::SSOData::CreateZTBuffer(&sso), 1);
  EXPECT_EQ(sso->IsEmpty(), S_OK);
  sso->Release();

  // Counts are compared with a starting value, so bags alive elsewhere in the process do not
  // matter.
  const UINT bagsBefore = GetDataCount();
  IZTData* bag = nullptr;
  ASSERT_EQ(Util::Data::CreateZTData(&bag), 1);
  EXPECT_EQ(GetDataCount(), bagsBefore + 1);
  UINT count = 99;
  EXPECT_EQ(bag->GetFieldCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  bag->Release();
  EXPECT_EQ(GetDataCount(), bagsBefore);

  IZTArray* array = nullptr;
  ASSERT_EQ(Util::Data::CreateZTArray(&array), 1);
  EXPECT_EQ(array->GetSize(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GetDataCount(), bagsBefore) << "arrays are not counted as bags";
  array->Release();
}

TEST(DataClasses, ContainersAccountThirtySixBytesWhileTheyLive) {
  const UINT before = GetDataMemoryUsage();
  IZTData* bag = nullptr;
  IZTArray* array = nullptr;
  ASSERT_EQ(Util::Data::CreateZTData(&bag), 1);
  ASSERT_EQ(Util::Data::CreateZTArray(&array), 1);
  // Two empty containers at 36 bytes each make 72.
  EXPECT_EQ(GetDataMemoryUsage(), before + 72);
  bag->Release();
  array->Release();
  EXPECT_EQ(GetDataMemoryUsage(), before);
}

}  // namespace
