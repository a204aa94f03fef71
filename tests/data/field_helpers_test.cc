// Reading a field into a value and comparing a field with a value, in both
// data families.
#include <functional>

#include "field_test_util.h"

namespace nimbic::data::testing {
namespace {

// Checks, in both data families, how a field is read into a caller's value or compared with one,
// with 1 for success or a match and 0 for the rest. The typed tests fill a bag through its setters
// and let the argument types pick the family's overload; the fixture skips a family whose bags
// cannot be created. The read tests watch what the output holds after a failure, which differs
// between text and buffers. The comparison test runs a table of calls over one bag. The untyped
// tests load hand-built documents into a general bag.
template <class F>
class FieldValue : public FamilyTest<F> {};
TYPED_TEST_SUITE(FieldValue, Families);

TYPED_TEST(FieldValue, GetZTDataStrWritesOnlyOnSuccess) {
  using R = typename TypeParam::DataRead;
  auto bag = this->Bag();
  ASSERT_EQ(bag->SetStr(u"str", u"Text"), S_OK);
  ASSERT_EQ(bag->SetStr(u"empty", u""), S_OK);
  ASSERT_EQ(bag->SetWord(u"w", 1), S_OK);

  CZTStringW text(u"before");
  EXPECT_EQ(GetZTDataStr(bag.Get(), u"str", text), 1);
  EXPECT_EQ(text, u"Text");
  // text still holds "Text" here, so an empty result shows that a stored empty string is a
  // successful read and overwrites the old value.
  EXPECT_EQ(GetZTDataStr(bag.Get(), u"empty", text), 1);
  EXPECT_TRUE(text.IsEmpty());
  // A field of another kind, an absent name and a null name must all fail alike. The cast is
  // needed because a bare nullptr would stop the list from deducing one element type.
  for (LPCWSTR name : {u"w", u"missing", static_cast<LPCWSTR>(nullptr)}) {
    text = u"kept";
    EXPECT_EQ(GetZTDataStr(bag.Get(), name, text), 0);
    EXPECT_EQ(text, u"kept");
  }
  // The null pointer needs its type, since the overloads of the two families are told apart by the
  // interface type alone.
  EXPECT_EQ(GetZTDataStr(static_cast<R*>(nullptr), u"str", text), 0);
  EXPECT_EQ(text, u"kept");
}

TYPED_TEST(FieldValue, GetZTDataBufCopiesAndReleasesTheOldComponent) {
  using F = TypeParam;
  auto bag = this->Bag();
  ASSERT_EQ(bag->SetBuf(u"buf", BufferWith<F>({1, 2, 3}).Get()), S_OK);
  ASSERT_EQ(bag->SetInt(u"n", 1), S_OK);

  const Bytes8 old = {9};
  // Starting with one byte, 9, lets the check below tell replacing from appending: the result must
  // be 1, 2, 3 and not 9, 1, 2, 3.
  typename F::BufferValue out(old.data(), 1);
  ASSERT_EQ(GetZTDataBuf(bag.Get(), u"buf", out), 1);
  EXPECT_EQ(BytesIn(out.Peek()), (Bytes8{1, 2, 3}));
  // If out shared its component with the bag, the stored field would now read 1, 2, 3, 9 and the
  // comparison below would give 0.
  out.Append(old.data(), 1);  // the bag keeps its own bytes
  const typename F::BufferValue stored(BufferWith<F>({1, 2, 3}).Get());
  EXPECT_EQ(EqualBuf(bag.Get(), u"buf", stored), 1);

  // A failed read still drops what out held.
  EXPECT_EQ(GetZTDataBuf(bag.Get(), u"n", out), 0);
  EXPECT_EQ(out.Peek(), nullptr);
  // Without a bag nothing is touched.
  out.CopyFrom(old.data(), 1);
  // out was refilled first because the failed read had left it null; only then can this call show
  // that the old byte survives.
  EXPECT_EQ(GetZTDataBuf(static_cast<typename F::DataRead*>(nullptr), u"buf", out), 0);
  EXPECT_EQ(BytesIn(out.Peek()), old);
}

TYPED_TEST(FieldValue, EqualWithValue) {
  using F = TypeParam;
  using R = typename F::DataRead;
  using Value = typename F::BufferValue;
  auto bag = this->Bag();
  // Any nonzero bool is stored as 1, but the value passed to EqualBool is not reduced the same
  // way. So comparing with 1 matches, while comparing with the original 7 does not.
  ASSERT_EQ(bag->SetBool(u"b", 7), S_OK);
  ASSERT_EQ(bag->SetBool(u"off", 0), S_OK);
  ASSERT_EQ(bag->SetByte(u"y", 200), S_OK);
  ASSERT_EQ(bag->SetChar(u"c", -100), S_OK);
  ASSERT_EQ(bag->SetWord(u"w", 60000), S_OK);
  ASSERT_EQ(bag->SetShort(u"s", -30000), S_OK);
  // 0xFFFFFFF9 has the same 32 bits as the int -7. The table uses it to show that EqualInt rejects
  // a dword field by its kind, whatever the bits.
  ASSERT_EQ(bag->SetDWord(u"dw", 0xFFFFFFF9u), S_OK);
  ASSERT_EQ(bag->SetInt(u"n", -7), S_OK);
  ASSERT_EQ(bag->SetStr(u"str", u"Text"), S_OK);
  ASSERT_EQ(bag->SetStr(u"none", u""), S_OK);
  ASSERT_EQ(bag->SetBuf(u"buf", BufferWith<F>({0, 1, 255}).Get()), S_OK);
  // Storing a null buffer succeeds and gives a buffer field of zero bytes, which the table matches
  // against a component without bytes.
  ASSERT_EQ(bag->SetBuf(u"nobytes", nullptr), S_OK);
  ASSERT_EQ(bag->SetInterface(u"obj", IID_IUnknown, this->objects_[0]), S_OK);
  ASSERT_EQ(bag->SetInterface(u"nullobj", IID_IUnknown, nullptr), S_OK);
  ComPtr<typename F::Data> child;
  ASSERT_EQ(bag->SetNewData(u"child", &child), S_OK);
  ASSERT_EQ(child->SetInt(u"v", 1), S_OK);
  ComPtr<typename F::Array> list;
  ASSERT_EQ(bag->SetNewArray(u"list", &list), S_OK);
  ASSERT_EQ(list->AddStr(u"e"), S_OK);

  // These bags and arrays are built apart from the stored ones, so a match can come only from
  // equal content and not from equal pointers.
  auto sameChild = this->Bag();
  ASSERT_EQ(sameChild->SetInt(u"v", 1), S_OK);
  auto otherChild = this->Bag();
  ASSERT_EQ(otherChild->SetInt(u"v", 2), S_OK);
  auto sameList = NewArrayOf<F>();
  ASSERT_EQ(sameList->AddStr(u"e"), S_OK);
  auto otherList = NewArrayOf<F>();
  ASSERT_EQ(otherList->AddStr(u"E"), S_OK);
  Value emptyValue;
  emptyValue.GetInterface();  // a component without bytes

  IUnknown* obj = this->objects_[0];
  IUnknown* otherObj = this->objects_[1];
  struct Case {
    const char* what;
    // Some of the calls capture locals, which a plain function pointer could not hold.
    std::function<int(R*)> call;
    int expected;
  };
  // A match needs the field to exist, to be of the helper's own kind and to hold the same value;
  // nothing is converted. For example, the short -30000 cast to a word is 35536 with the same
  // bits, yet EqualWord on that field gives 0.
  const Case cases[] = {
      {"bool stored as 1 against 1", [](R* b) { return EqualBool(b, u"b", 1); }, 1},
      {"bool stored as 1 against 7", [](R* b) { return EqualBool(b, u"b", 7); }, 0},
      {"bool stored as 1 against 2", [](R* b) { return EqualBool(b, u"b", 2); }, 0},
      {"false against 0", [](R* b) { return EqualBool(b, u"off", 0); }, 1},
      {"bool on an int field", [](R* b) { return EqualBool(b, u"n", 1); }, 0},
      {"byte", [](R* b) { return EqualByte(b, u"y", 200); }, 1},
      {"byte differs", [](R* b) { return EqualByte(b, u"y", 201); }, 0},
      {"char", [](R* b) { return EqualChar(b, u"c", -100); }, 1},
      {"word", [](R* b) { return EqualWord(b, u"w", 60000); }, 1},
      {"word on a short field", [](R* b) { return EqualWord(b, u"s", static_cast<WORD>(-30000)); }, 0},
      {"short", [](R* b) { return EqualShort(b, u"s", -30000); }, 1},
      {"dword", [](R* b) { return EqualDWord(b, u"dw", 0xFFFFFFF9u); }, 1},
      {"int", [](R* b) { return EqualInt(b, u"n", -7); }, 1},
      {"int differs", [](R* b) { return EqualInt(b, u"n", 7); }, 0},
      {"int on a dword field of the same bits", [](R* b) { return EqualInt(b, u"dw", -7); }, 0},
      {"int absent", [](R* b) { return EqualInt(b, u"missing", 0); }, 0},
      {"int without a name", [](R* b) { return EqualInt(b, nullptr, -7); }, 0},
      {"str", [](R* b) { return EqualStr(b, u"str", u"Text"); }, 1},
      {"str differs in case", [](R* b) { return EqualStr(b, u"str", u"text"); }, 0},
      {"str is a prefix", [](R* b) { return EqualStr(b, u"str", u"Tex"); }, 0},
      {"str is longer", [](R* b) { return EqualStr(b, u"str", u"Text!"); }, 0},
      {"empty str", [](R* b) { return EqualStr(b, u"none", CZTStringW()); }, 1},
      {"str on a word field", [](R* b) { return EqualStr(b, u"w", u"60000"); }, 0},
      {"buf", [](R* b) { return EqualBuf(b, u"buf", Value(BufferWith<F>({0, 1, 255}).Get())); }, 1},
      {"buf is shorter", [](R* b) { return EqualBuf(b, u"buf", Value(BufferWith<F>({0, 1}).Get())); }, 0},
      {"buf differs", [](R* b) { return EqualBuf(b, u"buf", Value(BufferWith<F>({0, 1, 254}).Get())); }, 0},
      {"empty buf against an empty component", [&](R* b) { return EqualBuf(b, u"nobytes", emptyValue); }, 1},
      // The value class comparison: a value holding no component never matches.
      {"empty buf against no component", [](R* b) { return EqualBuf(b, u"nobytes", Value()); }, 0},
      {"buf on a str field", [](R* b) { return EqualBuf(b, u"str", Value(BufferWith<F>({}).Get())); }, 0},
      {"interface", [&](R* b) { return EqualInterface(b, u"obj", obj); }, 1},
      {"interface differs", [&](R* b) { return EqualInterface(b, u"obj", otherObj); }, 0},
      {"stored null interface against null", [](R* b) { return EqualInterface(b, u"nullobj", nullptr); }, 1},
      {"interface on a bag field", [&](R* b) { return EqualInterface(b, u"child", child.Get()); }, 0},
      {"bag by content", [&](R* b) { return EqualZTData(b, u"child", sameChild.Get()); }, 1},
      {"bag itself", [&](R* b) { return EqualZTData(b, u"child", child.Get()); }, 1},
      {"bag differs", [&](R* b) { return EqualZTData(b, u"child", otherChild.Get()); }, 0},
      {"bag against null", [](R* b) { return EqualZTData(b, u"child", nullptr); }, 0},
      {"array by content", [&](R* b) { return EqualZTDataArray(b, u"list", sameList.Get()); }, 1},
      {"array differs", [&](R* b) { return EqualZTDataArray(b, u"list", otherList.Get()); }, 0},
      {"array on a bag field", [&](R* b) { return EqualZTDataArray(b, u"child", sameList.Get()); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(bag.Get()), c.expected);
    // Each case runs again without a bag and must give 0, even those that match above, such as a
    // stored null interface against null.
    EXPECT_EQ(c.call(nullptr), 0);
  }
}

// Text read from a document may hold zero units; they count.
TEST(FieldValueGeneral, TextIsComparedOverItsFullLength) {
  auto bag = MakeBag();
  // The length 5 is passed explicitly, because building the string from the pointer alone would
  // stop at the zero unit and keep just "ab".
  ASSERT_EQ(Load(bag.Get(), DocBuilder().Record(8, u"zero", Utf16(std::u16string(u"ab\0cd", 5))).Build()), S_OK);
  CZTStringW text;
  ASSERT_EQ(GetZTDataStr(bag.Get(), u"zero", text), 1);
  EXPECT_EQ(text.GetLength(), 5);
  // The literal converts to two units, so it equals only the part before the zero and must not
  // match.
  EXPECT_EQ(EqualStr(bag.Get(), u"zero", u"ab"), 0);
  EXPECT_EQ(EqualStr(bag.Get(), u"zero", CZTStringW(u"ab\0cd", 5)), 1);
  // The texts differ in the last unit only, behind the zero; a comparison that stopped at the zero
  // would call them equal.
  EXPECT_EQ(EqualStr(bag.Get(), u"zero", CZTStringW(u"ab\0ce", 5)), 0);
}

TEST(FieldValueGeneral, GetZTDataBufTyped) {
  auto bag = MakeBag();
  // A typed buffer record starts with its subtype in four bytes, lowest first, so 4, 3, 2, 1 reads
  // as 0x01020304 and the bytes 4, 5 remain as content. The record "bare" has a subtype and no
  // content, while "short" has two bytes where four are needed.
  ASSERT_EQ(Load(bag.Get(), DocBuilder()
                                .Record(16, u"t", Bytes8{4, 3, 2, 1, 4, 5})
                                .Record(16, u"bare", U32(9))
                                .Record(9, u"plain", {4, 5})
                                .Record(16, u"short", {1, 2})
                                .Build()),
            S_OK);

  CZTBuffer out;
  UINT subtype = 0;
  ASSERT_EQ(GetZTDataBufTyped(bag.Get(), u"t", out, subtype), 1);
  EXPECT_EQ(subtype, 0x01020304u);
  EXPECT_EQ(BytesIn(out.Peek()), (Bytes8{4, 5}));
  // out still holds 4, 5 from the read before, so the size of 0 shows that a value without content
  // replaces it.
  ASSERT_EQ(GetZTDataBufTyped(bag.Get(), u"bare", out, subtype), 1);
  EXPECT_EQ(subtype, 9u);
  EXPECT_EQ(out.GetSize(), 0u);

  // A value too short for its subtype, a plain buffer, no field, no bag.
  for (LPCWSTR name : {u"short", u"plain", u"missing"}) {
    out.CopyFrom(Bytes8{7}.data(), 1);
    // A marker value: a failed read gives up the old buffer but must leave the subtype as it was.
    subtype = 77;
    EXPECT_EQ(GetZTDataBufTyped(bag.Get(), name, out, subtype), 0);
    EXPECT_EQ(subtype, 77u);
    EXPECT_EQ(out.Peek(), nullptr);  // released before the read
  }
  EXPECT_EQ(GetZTDataBufTyped(nullptr, u"t", out, subtype), 0);
  EXPECT_EQ(subtype, 77u);
}

}  // namespace
}  // namespace nimbic::data::testing
