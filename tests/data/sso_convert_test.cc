// Conversion of buffers and bags between the general and the SSO families.
#include <nimbic/data/data_util.h>

#include "field_test_util.h"

namespace nimbic::data::testing {
namespace {

using Util::SSOConvert::ConvertZTBufferToZTSSOBuffer;
using Util::SSOConvert::ConvertZTDataToZTSSOData;
using Util::SSOConvert::ConvertZTSSOBufferToZTBuffer;
using Util::SSOConvert::ConvertZTSSODataToZTData;

// The typed suite reads four names from each direction: the source traits, the target traits, the
// interface id of the result and a Convert wrapper with one signature. Another direction has to
// supply all four to run through the same tests.
struct ToGeneral {
  using From = SSOUtilTraits;
  using To = GeneralUtilTraits;
  static constexpr const IID& kOut = IID_IZTBuffer;
  static HRESULT Convert(IZTSSOBuffer* s, IZTBuffer** out) { return ConvertZTSSOBufferToZTBuffer(s, out); }
};
struct ToSSO {
  using From = GeneralUtilTraits;
  using To = SSOUtilTraits;
  static constexpr const IID& kOut = IID_IZTSSOBuffer;
  static HRESULT Convert(IZTBuffer* s, IZTSSOBuffer** out) { return ConvertZTBufferToZTSSOBuffer(s, out); }
};

template <class D>
class BufferConvert : public ::testing::Test {};
using Directions = ::testing::Types<ToGeneral, ToSSO>;
TYPED_TEST_SUITE(BufferConvert, Directions);

TYPED_TEST(BufferConvert, CopiesTheBytesIntoANewBufferOfTheOtherFamily) {
  using D = TypeParam;
  auto source = BufferWith<typename D::From>({0, 1, 255});
  ComPtr<typename D::To::Buffer> out;
  ASSERT_EQ(D::Convert(source.Get(), &out), S_OK);
  ASSERT_TRUE(out);
  EXPECT_EQ(BytesIn(out.Get()), (Bytes8{0, 1, 255}));
  ComPtr<IUnknown> asOther;
  EXPECT_EQ(out->QueryInterface(D::kOut, asOther.AsOut()), S_OK);
  // Independent copies.
  ASSERT_EQ(out->SetAt(0, 9), S_OK);
  // The first byte of the copy has just become 9. The source must still read 0, 1, 255, which it
  // could not do if both families shared one block.
  EXPECT_EQ(BytesIn(source.Get()), (Bytes8{0, 1, 255}));
}

TYPED_TEST(BufferConvert, AnEmptySourceFailsAndLeavesAnEmptyBuffer) {
  using D = TypeParam;
  // There are two ways to be empty: a buffer that never held bytes, and one that held two and was
  // resized to zero. Both must give the same result.
  auto empty = BufferWith<typename D::From>({});
  auto emptied = BufferWith<typename D::From>({1, 2});
  ASSERT_EQ(emptied->Resize(0, nullptr), S_OK);
  for (auto* source : {empty.Get(), emptied.Get()}) {
    ComPtr<typename D::To::Buffer> out;
    EXPECT_EQ(D::Convert(source, &out), E_FAIL);
    // E_FAIL does not mean that nothing came back. The target buffer is handed over even on
    // failure, so a caller has to release it; here the ComPtr does that in each round.
    ASSERT_TRUE(out);
    // Starting at 1 makes a GetSize that succeeds without writing its result fail the check below.
    UINT size = 1;
    ASSERT_EQ(out->GetSize(&size), S_OK);
    EXPECT_EQ(size, 0u);
  }
}

TYPED_TEST(BufferConvert, MissingArguments) {
  using D = TypeParam;
  auto source = BufferWith<typename D::From>({1});
  // A plain pointer is enough because a refused call must leave it null, so there is no reference
  // to give back.
  typename D::To::Buffer* out = nullptr;
  EXPECT_EQ(D::Convert(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(D::Convert(source.Get(), nullptr), E_INVALIDARG);
}

TEST(BagConvert, MissingArguments) {
  IZTData* general = nullptr;
  IZTSSOData* sso = nullptr;
  EXPECT_EQ(ConvertZTSSODataToZTData(nullptr, &general), E_INVALIDARG);
  EXPECT_EQ(ConvertZTDataToZTSSOData(nullptr, &sso), E_INVALIDARG);
  EXPECT_EQ(general, nullptr);
  EXPECT_EQ(sso, nullptr);
  auto bag = MakeBag();
  EXPECT_EQ(ConvertZTDataToZTSSOData(bag.Get(), nullptr), E_INVALIDARG);
  // This half runs only when the factory gives an SSO bag; with a null result the check is passed
  // over and the test still succeeds.
  if (auto ssoBag = NewBagOf<SSOUtilTraits>()) {
    EXPECT_EQ(ConvertZTSSODataToZTData(ssoBag.Get(), nullptr), E_INVALIDARG);
  }
}

class SSOBagConvert : public FamilyTest<SSOUtilTraits> {};

// Fields of every kind the SSO family knows, nested bags and arrays
// included.
void FillSSOBag(IZTSSOData* bag, const Objects& objects) {
  for (BYTE kind : KindsOf<SSOUtilTraits>()) {
    // The name carries the kind, so kind 1 becomes "kb" and kind 2 becomes "kc". Distinct names
    // keep one kind from replacing another in the bag.
    const std::u16string name = u"k" + std::u16string(1, char16_t(u'a' + kind));
    ASSERT_EQ(SetKind<SSOUtilTraits>(bag, kind, name.c_str(), 1, objects), S_OK);
  }
  ComPtr<IZTSSOData> child;
  ASSERT_EQ(bag->SetNewData(u"child", &child), S_OK);
  ASSERT_EQ(child->SetStr(u"s", u"inner"), S_OK);
  ComPtr<IZTSSOArray> list;
  ASSERT_EQ(child->SetNewArray(u"list", &list), S_OK);
  ASSERT_EQ(list->AddGuid({1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}), S_OK);
}

TEST_F(SSOBagConvert, SSOToGeneralAndBackGivesTheSameDocument) {
  auto sso = Bag();
  FillSSOBag(sso.Get(), objects_);
  const Bytes8 doc = AnyDocOf(sso.Get());
  // AnyDocOf returns an empty vector when GetDoc fails. Without this check, two failing GetDoc
  // calls would compare equal further down.
  ASSERT_FALSE(doc.empty());

  ComPtr<IZTData> general;
  ASSERT_EQ(ConvertZTSSODataToZTData(sso.Get(), &general), S_OK);
  EXPECT_EQ(AnyDocOf(general.Get()), doc);
  ComPtr<IZTSSOData> back;
  ASSERT_EQ(ConvertZTDataToZTSSOData(general.Get(), &back), S_OK);
  EXPECT_EQ(AnyDocOf(back.Get()), doc);
  // Equal documents must come from two separate bags, not from the first bag handed back.
  EXPECT_NE(back.Get(), sso.Get());
}

// The SSO reader refuses Double and BufTyped values wherever they are; the
// new bag keeps what was read before and stays with the caller.
TEST_F(SSOBagConvert, WideKindsAreRefusedAnywhereInTheTree) {
  struct Case {
    const char* what;
    int depth;  // nesting of the refused field below the root
    BYTE kind;
  };
  const Case cases[] = {
      {"double at the root", 0, ZT_DATA_TYPE_DOUBLE},
      {"typed buffer at the root", 0, ZT_DATA_TYPE_BUFTYPED},
      {"double two levels down", 2, ZT_DATA_TYPE_DOUBLE},
      {"typed buffer two levels down", 2, ZT_DATA_TYPE_BUFTYPED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto general = MakeBag();
    ASSERT_EQ(general->SetInt(u"before", 1), S_OK);
    ASSERT_EQ(general->SetStr(u"text", u"kept"), S_OK);
    // The holder begins at the root and moves down one bag per round. Depth 0 leaves it at the
    // root; depth 2 makes two bags called "nested", one inside the other, with levels 0 and 1, and
    // the refused field goes into the inner one.
    ComPtr<IZTData> holder = general;
    for (int i = 0; i < c.depth; ++i) {
      ComPtr<IZTData> next;
      ASSERT_EQ(holder->SetNewData(u"nested", &next), S_OK);
      ASSERT_EQ(next->SetInt(u"level", i), S_OK);
      holder = next;
    }
    ASSERT_EQ(SetKind<GeneralUtilTraits>(holder.Get(), c.kind, u"wide", 0, objects_), S_OK);
    // This field is set after the refused one, so its absence from the result shows that reading
    // stopped there and did not skip ahead.
    ASSERT_EQ(general->SetInt(u"after", 2), S_OK);

    // The call fails and still returns a bag. It is taken as a plain pointer, checked, and then
    // adopted so that the reference is released at the end of the round.
    IZTSSOData* out = nullptr;
    EXPECT_EQ(ConvertZTDataToZTSSOData(general.Get(), &out), ZT_E_MALFORMED_DOCUMENT);
    ASSERT_NE(out, nullptr);
    auto sso = ComPtr<IZTSSOData>::Adopt(out);
    // The nested bag holding the refused field is dropped as a whole.
    EXPECT_EQ(NamesIn(sso.Get()), (std::vector<std::u16string>{u"before", u"text"}));
    EXPECT_EQ(EqualStr(sso.Get(), u"text", u"kept"), 1);
  }
}

// A source that has no document (a tree holding itself) gives GetDoc's
// code, and the new empty bag stays with the caller.
TEST_F(SSOBagConvert, ASourceWithoutADocumentLeavesTheNewBagEmpty) {
  auto general = MakeBag();
  auto sso = Bag();
  // A bag that holds itself keeps its own reference count above zero. This guard is declared after
  // both bags, so its destructor runs while they are still alive, and it also runs when an ASSERT
  // leaves the test early.
  struct BreakLoops {
    IZTData* general;
    IZTSSOData* sso;
    ~BreakLoops() {
      general->RemoveAField(u"self", 0);
      sso->RemoveAField(u"self", 0);
    }
  } breakLoops{general.Get(), sso.Get()};
  ASSERT_EQ(general->SetInt(u"n", 1), S_OK);
  ASSERT_EQ(general->SetData(u"self", general.Get()), S_OK);
  ASSERT_EQ(sso->SetInt(u"n", 1), S_OK);
  ASSERT_EQ(sso->SetData(u"self", sso.Get()), S_OK);
  // GetDoc is asked directly first, so the conversions are compared with the code it really gives
  // and not with a fixed one.
  ComPtr<IZTBuffer> generalDoc;
  const HRESULT generalHr = general->GetDoc(&generalDoc);
  ComPtr<IZTSSOBuffer> ssoDoc;
  const HRESULT ssoHr = sso->GetDoc(&ssoDoc);
  ASSERT_TRUE(FAILED(generalHr));
  ASSERT_TRUE(FAILED(ssoHr));

  IZTSSOData* toSSO = nullptr;
  EXPECT_EQ(ConvertZTDataToZTSSOData(general.Get(), &toSSO), generalHr);
  ASSERT_NE(toSSO, nullptr);
  auto ownedSSO = ComPtr<IZTSSOData>::Adopt(toSSO);
  // The field "n" was set before "self" and could be stored by itself, yet it does not arrive,
  // because the conversion has no document to read from.
  EXPECT_EQ(NamesIn(ownedSSO.Get()), std::vector<std::u16string>{});

  IZTData* toGeneral = nullptr;
  EXPECT_EQ(ConvertZTSSODataToZTData(sso.Get(), &toGeneral), ssoHr);
  ASSERT_NE(toGeneral, nullptr);
  auto ownedGeneral = ComPtr<IZTData>::Adopt(toGeneral);
  EXPECT_EQ(NamesIn(ownedGeneral.Get()), std::vector<std::u16string>{});
}

// Unlike an empty buffer, which converts with E_FAIL, an empty bag still has a document and
// converts with S_OK.
TEST_F(SSOBagConvert, AnEmptyBagConvertsBothWays) {
  auto sso = Bag();
  ComPtr<IZTData> general;
  ASSERT_EQ(ConvertZTSSODataToZTData(sso.Get(), &general), S_OK);
  EXPECT_EQ(AnyDocOf(general.Get()), AnyDocOf(sso.Get()));
  ComPtr<IZTSSOData> back;
  ASSERT_EQ(ConvertZTDataToZTSSOData(general.Get(), &back), S_OK);
  EXPECT_EQ(AnyDocOf(back.Get()), AnyDocOf(sso.Get()));
}

}  // namespace
}  // namespace nimbic::data::testing
