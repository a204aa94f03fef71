// The bag and array code both families share, run over each family: what
// an array's values add to the statistics, how a read bag grows, how deep a
// copy may nest; and the change tracking the general array adds on top.
#include <gtest/gtest.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/ids.h>

#include "data/doc_writer.h"
#include "data/sso_data.h"
#include "sso_test_util.h"

namespace nimbic::data::testing {
namespace {

constexpr GUID kGuid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

template <class Array>
constexpr bool kGeneral = std::is_same_v<Array, IZTArray>;

// Appends one value of the kind; the buffer is of the array's own family.
template <class Array>
void AddOne(Array* a, BYTE kind) {
  using Buf = std::conditional_t<kGeneral<Array>, IZTBuffer, IZTSSOBuffer>;
  auto buf = ComPtr<Buf>::Adopt(NewBufferOf<Buf>());
  const BYTE bytes[] = {1, 2, 3};
  buf->CopyFrom(bytes, sizeof bytes);
  switch (kind) {
    case ZT_DATA_TYPE_INT: ASSERT_EQ(a->AddInt(1), S_OK); break;
    case ZT_DATA_TYPE_STR: ASSERT_EQ(a->AddStr(u"abc"), S_OK); break;
    case ZT_DATA_TYPE_BUF: ASSERT_EQ(a->AddBuf(buf.Get()), S_OK); break;
    case ZT_DATA_TYPE_GUID: ASSERT_EQ(a->AddGuid(kGuid), S_OK); break;
    case ZT_DATA_TYPE_INT64: ASSERT_EQ(a->InsertInt64(0, -1), S_OK); break;
    case ZT_DATA_TYPE_DOUBLE:
      if constexpr (kGeneral<Array>) {
        ASSERT_EQ(a->AddDouble(0.5), S_OK);
      }
      break;
    case ZT_DATA_TYPE_BUFTYPED:
      if constexpr (kGeneral<Array>) {
        ASSERT_EQ(a->InsertBufTyped(0, buf.Get(), 7), S_OK);
      }
      break;
  }
}

// The general array accounts 36 bytes for itself and its owned values as a
// bag does; the SSO array accounts nothing. Every step is checked: add,
// replace, remove, read a document, copy, empty, destroy.
template <class Array>
void CheckArrayAccounting(ComPtr<Array> (*make)()) {
  struct Case {
    BYTE kind;
    int bytes;  // per value held
  };
  const Case cases[] = {
      {ZT_DATA_TYPE_INT, 0},    {ZT_DATA_TYPE_STR, 7},    {ZT_DATA_TYPE_BUF, 4},       {ZT_DATA_TYPE_GUID, 16},
      {ZT_DATA_TYPE_INT64, 8},  {ZT_DATA_TYPE_DOUBLE, 8}, {ZT_DATA_TYPE_BUFTYPED, 8},
  };
  const int container = kGeneral<Array> ? 36 : 0;
  for (const Case& c : cases) {
    if (!kGeneral<Array> && c.kind > ZT_DATA_TYPE_INT64) continue;
    const int value = kGeneral<Array> ? c.bytes : 0;
    const UINT base = GetDataMemoryUsage();
    auto held = [&] { return static_cast<int>(GetDataMemoryUsage() - base); };
    {
      auto a = make();
      AddOne(a.Get(), c.kind);
      AddOne(a.Get(), c.kind);
      EXPECT_EQ(held(), container + 2 * value) << int(c.kind) << " added";
      if constexpr (kGeneral<Array>) {
        if (c.kind == ZT_DATA_TYPE_STR) {
          ASSERT_EQ(a->SetStr(1, u"a"), S_OK);
          EXPECT_EQ(held(), container + value + 3) << "replaced";
          ASSERT_EQ(a->SetStr(1, u"abc"), S_OK);
        }
      }
      ASSERT_EQ(a->RemoveAt(0), S_OK);
      EXPECT_EQ(held(), container + value) << int(c.kind) << " removed";
      auto b = make();
      ASSERT_EQ(LoadAny(b.Get(), AnyDocOf(a.Get())), S_OK);
      EXPECT_EQ(held(), 2 * container + 2 * value) << int(c.kind) << " read";
      ASSERT_EQ(a->CopyTo(b.Get()), S_OK);
      EXPECT_EQ(held(), 2 * container + 3 * value) << int(c.kind) << " copied";
      ASSERT_EQ(b->RemoveAll(), S_OK);
      EXPECT_EQ(held(), 2 * container + value) << int(c.kind) << " emptied";
    }
    EXPECT_EQ(held(), 0) << int(c.kind) << " destroyed";
  }
}

TEST(FamilyCore, ArrayValuesAreAccountedOnlyInTheGeneralFamily) {
  CheckArrayAccounting<IZTArray>(&MakeArray);
  CheckArrayAccounting<IZTSSOArray>(&MakeSSOArray);
}

// A bag read from a document grows its capacity field by field, as Store
// does: blocks of 8 accounted slots in the general family, blocks of 32 and
// nothing accounted in the SSO family, whatever storage the reader takes
// ahead.
TEST(FamilyCore, ABagReadFromADocumentHasTheCapacityOfItsFields) {
  for (UINT fields : {0u, 1u, 8u, 9u, 17u, 33u}) {
    DocBuilder builder;
    for (UINT i = 0; i < fields; ++i) builder.Record(ZT_DATA_TYPE_INT, u"r" + std::u16string(1, char16_t(u'a' + i)), U32(i));
    const Bytes8 doc = builder.Build();
    const UINT base = GetDataMemoryUsage();
    auto general = MakeBag();
    ASSERT_EQ(Load(general.Get(), doc), S_OK);
    EXPECT_EQ(GetDataMemoryUsage() - base, 36u + 9u * ((fields + 7) / 8 * 8)) << fields;
    auto sso = MakeSSOBag();
    ASSERT_EQ(LoadAny(sso.Get(), doc), S_OK);
    EXPECT_EQ(static_cast<CZTSSOData*>(sso.Get())->CapacitySlots(), (fields + 31) / 32 * 32) << fields;
    EXPECT_EQ(GetDataMemoryUsage() - base, 36u + 9u * ((fields + 7) / 8 * 8)) << fields;
  }
}

// Every change of a general array's elements sets its dirty flag; reads,
// refused changes and RemoveAll of nothing do not.
TEST(FamilyCore, EveryChangeOfAGeneralArraySetsItsFlag) {
  const Bytes8 ints = {0x5A, 0x41, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  struct Case {
    const char* what;
    HRESULT (*change)(IZTArray*);
    bool changes;
  };
  const Case cases[] = {
      {"Add", [](IZTArray* a) { return a->AddInt(3); }, true},
      {"Insert", [](IZTArray* a) { return a->InsertInt(0, 3); }, true},
      {"Set", [](IZTArray* a) { return a->SetInt(0, 3); }, true},
      {"RemoveAt", [](IZTArray* a) { return a->RemoveAt(0); }, true},
      {"RemoveAll", [](IZTArray* a) { return a->RemoveAll(); }, true},
      {"MoveElement", [](IZTArray* a) { return a->MoveElement(0, 1); }, true},
      {"refused Add", [](IZTArray* a) { return a->AddStr(u"x") == ZT_E_TYPE_DIFFERS ? S_OK : E_FAIL; }, false},
      {"read", [](IZTArray* a) { INT v; return a->GetInt(0, &v); }, false},
  };
  for (const Case& c : cases) {
    auto a = MakeArray();
    ASSERT_EQ(a->AddInt(1), S_OK);
    ASSERT_EQ(a->AddInt(2), S_OK);
    ComPtr<IZTChangeObject> change;
    ASSERT_EQ(a.As(IID_IZTChangeObject, &change), S_OK);
    ASSERT_EQ(change->SetChanged(FALSE), S_OK);
    ASSERT_EQ(c.change(a.Get()), S_OK) << c.what;
    BOOL changed = 2;
    ASSERT_EQ(change->IsChanged(FALSE, &changed), S_OK);
    EXPECT_EQ(changed, c.changes ? TRUE : FALSE) << c.what;
  }
  auto empty = MakeArray();
  ComPtr<IZTChangeObject> change;
  ASSERT_EQ(empty.As(IID_IZTChangeObject, &change), S_OK);
  ASSERT_EQ(LoadAny(empty.Get(), ints), S_OK);
  BOOL changed = 2;
  ASSERT_EQ(change->IsChanged(TRUE, &changed), S_OK);
  EXPECT_EQ(changed, TRUE) << "a document read";
}

struct General {
  using Data = IZTData;
  using Array = IZTArray;
  static ComPtr<IZTData> Bag() { return MakeBag(); }
  static ComPtr<IZTArray> List() { return MakeArray(); }
};
struct SSO {
  using Data = IZTSSOData;
  using Array = IZTSSOArray;
  static ComPtr<IZTSSOData> Bag() { return MakeSSOBag(); }
  static ComPtr<IZTSSOArray> List() { return MakeSSOArray(); }
};

// Bags nest through a field, arrays through an element; a mixed chain
// alternates, starting with a bag.
enum class Chain { kBags, kArrays, kMixed };

// Builds a chain of the given number of levels and copies its top into a
// new object of the same kind.
template <class Fam>
HRESULT CopyChain(Chain shape, int levels) {
  ComPtr<typename Fam::Data> top, bag;
  ComPtr<typename Fam::Array> topList, list;
  if (shape == Chain::kArrays) {
    topList = list = Fam::List();
  } else {
    top = bag = Fam::Bag();
  }
  for (int level = 1; level < levels; ++level) {
    const bool nextIsBag = shape == Chain::kBags || (shape == Chain::kMixed && !bag);
    ComPtr<typename Fam::Data> childBag;
    ComPtr<typename Fam::Array> childList;
    if (bag && nextIsBag) bag->SetNewData(u"c", &childBag);
    if (bag && !nextIsBag) bag->SetNewArray(u"c", &childList);
    if (list && nextIsBag) list->AddNewData(&childBag);
    if (list && !nextIsBag) list->AddNewArray(&childList);
    bag = childBag;
    list = childList;
  }
  return top ? top->CopyTo(Fam::Bag().Get()) : topList->CopyTo(Fam::List().Get());
}

// A copy nests as deep as a document may; one level more is refused instead
// of growing the stack, and the bound unwinds after the refusal.
TEST(FamilyCore, CopiesNestAsDeepAsDocuments) {
  for (Chain shape : {Chain::kBags, Chain::kArrays, Chain::kMixed}) {
    const int what = static_cast<int>(shape);
    EXPECT_EQ(CopyChain<General>(shape, kMaxDocDepth), S_OK) << what;
    EXPECT_EQ(CopyChain<General>(shape, kMaxDocDepth + 1), E_FAIL) << what;
    EXPECT_EQ(CopyChain<SSO>(shape, kMaxDocDepth + 1), E_FAIL) << what;
    EXPECT_EQ(CopyChain<SSO>(shape, kMaxDocDepth), S_OK) << what;
  }
}

}  // namespace
}  // namespace nimbic::data::testing
