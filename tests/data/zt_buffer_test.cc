/*
 * Runs one set of checks over two value classes that each own a buffer component, so both must
 * behave alike. The fixture takes the interface type from the class itself, and the tests use Peek
 * to see which component a value holds, or that it holds none, without creating one. Between them
 * they cover who owns the component after a copy, a move, an assignment or an address-of, and what
 * the comparing and writing methods return. Reference counts are checked by taking an extra
 * reference first and looking at what the last Release gives back.
 */
#include <nimbic/data/zt_buffer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <nimbic/base/zt_string.h>

#include "data/data_factory.h"

namespace nimbic::data {
namespace {

const BYTE* Bytes(const char* s) { return reinterpret_cast<const BYTE*>(s); }

// The interface type is derived from what Peek returns, so a further value class needs a place in
// the type list and, if its interface is another one, a branch in NewComponent.
template <class Value>
class ZTBufferTest : public ::testing::Test {
 protected:
  using Itf = std::remove_pointer_t<decltype(std::declval<Value>().Peek())>;

  static Itf* NewComponent() {
    // The factories return different pointer types. With if constexpr the branch not taken is
    // discarded, so its return statement need not convert to this interface.
    if constexpr (std::is_same_v<Itf, IZTSSOBuffer>) {
      return NewSSOBuffer();
    } else {
      return NewBuffer();
    }
  }

  static std::string Contents(const Value& v) {
    // A missing component and an empty one both read as an empty string here; tests that must tell
    // them apart look at Peek.
    return v.GetData() ? std::string(reinterpret_cast<const char*>(v.GetData()), v.GetSize()) : std::string();
  }
};

using ValueKinds = ::testing::Types<CZTBuffer, CZTSSOBuffer>;
TYPED_TEST_SUITE(ZTBufferTest, ValueKinds);

TYPED_TEST(ZTBufferTest, Construction) {
  TypeParam empty;
  EXPECT_EQ(empty.Peek(), nullptr);
  EXPECT_EQ(empty.GetData(), nullptr);
  EXPECT_EQ(empty.GetSize(), 0u);
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.Peek(), nullptr);  // the accessors create nothing

  TypeParam bytes(Bytes("abc"), 3);
  EXPECT_EQ(this->Contents(bytes), "abc");

  TypeParam zeros(4u);
  EXPECT_EQ(this->Contents(zeros), std::string(4, '\0'));

  TypeParam copy(bytes.Peek());
  EXPECT_EQ(this->Contents(copy), "abc");
  EXPECT_NE(copy.Peek(), bytes.Peek());

  // The cast makes the argument an interface pointer, and a null one must leave the value without
  // a component.
  TypeParam fromNull(static_cast<typename TestFixture::Itf*>(nullptr));
  EXPECT_EQ(fromNull.Peek(), nullptr);
}

TYPED_TEST(ZTBufferTest, CopiesNeverShareBytes) {
  TypeParam src(Bytes("abc"), 3);
  TypeParam constructed(src);
  TypeParam assigned;
  assigned = src;
  TypeParam fromInterface(Bytes("old contents"), 12);
  auto* held = fromInterface.Peek();
  fromInterface = src.Peek();
  EXPECT_EQ(fromInterface.Peek(), held);  // the held component is reused

  // Changing the source after all three copies were made shows whether any of them still looks at
  // its bytes.
  ASSERT_EQ(src->SetAt(0, 'X'), S_OK);
  for (const TypeParam* v : {std::addressof(constructed), std::addressof(assigned), std::addressof(fromInterface)}) {
    EXPECT_EQ(this->Contents(*v), "abc");
    EXPECT_NE(v->Peek(), src.Peek());
  }

  TypeParam none;
  TypeParam copyOfNone(none);
  EXPECT_EQ(copyOfNone.Peek(), nullptr);
}

TYPED_TEST(ZTBufferTest, AssignFromInterfacePointer) {
  TypeParam v(Bytes("abc"), 3);
  auto* held = v.Peek();
  v = held;  // the same pointer: nothing
  EXPECT_EQ(v.Peek(), held);
  EXPECT_EQ(this->Contents(v), "abc");
  v = static_cast<const TypeParam&>(v);
  EXPECT_EQ(this->Contents(v), "abc");

  // The extra reference keeps the component alive: two references, one dropped by the assignment,
  // one released by the test, which gives 0.
  held->AddRef();
  v = static_cast<typename TestFixture::Itf*>(nullptr);
  EXPECT_EQ(v.Peek(), nullptr);
  EXPECT_EQ(held->Release(), 0u);  // v let its reference go
}

TYPED_TEST(ZTBufferTest, MoveTransfersThePointer) {
  TypeParam src(Bytes("abc"), 3);
  auto* held = src.Peek();
  TypeParam moved(std::move(src));
  EXPECT_EQ(moved.Peek(), held);
  EXPECT_EQ(src.Peek(), nullptr);

  TypeParam target(Bytes("xyz"), 3);
  target = std::move(moved);
  EXPECT_EQ(target.Peek(), held);
  EXPECT_EQ(moved.Peek(), nullptr);
  EXPECT_EQ(this->Contents(target), "abc");
}

TYPED_TEST(ZTBufferTest, CompareRules) {
  TypeParam none;
  TypeParam emptyComponent;
  // This call gives the value a component without bytes, unlike the value above, which has none.
  // The table needs both, because they compare differently.
  emptyComponent.GetInterface();
  TypeParam ab(Bytes("ab"), 2);
  TypeParam abc(Bytes("abc"), 3);
  TypeParam abc2(Bytes("abc"), 3);
  struct Case {
    const char* what;
    const TypeParam* own;
    typename TestFixture::Itf* other;
    int expected;
  };
  // Value classes overload operator&, hence std::addressof.
  const Case cases[] = {
      {"same pointer", std::addressof(abc), abc.Peek(), 0},
      {"both without component", std::addressof(none), none.Peek(), 0},
      {"other null", std::addressof(abc), nullptr, 1},
      {"own without component", std::addressof(none), abc.Peek(), -1},
      {"own without component, other empty", std::addressof(none), emptyComponent.Peek(), -1},
      {"own empty component", std::addressof(emptyComponent), abc.Peek(), -1},
      {"equal bytes", std::addressof(abc), abc2.Peek(), 0},
      {"shorter", std::addressof(ab), abc.Peek(), -1},
      {"longer", std::addressof(abc), ab.Peek(), 1},
  };
  // The cases fix an order of tests: the same pointer first, null with null included, then a null
  // other side as 1, then a missing own component as -1 even against an empty one, and the bytes
  // last, where "ab" sorts before "abc".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.own->Compare(c.other), c.expected);
  }
  EXPECT_TRUE(abc == abc2);
  EXPECT_FALSE(abc == ab);
  EXPECT_EQ(none.Peek(), nullptr);
}

TYPED_TEST(ZTBufferTest, AddressOfReleasesFirst) {
  TypeParam v(Bytes("abc"), 3);
  auto* held = v.Peek();
  held->AddRef();
  // The overloaded operator drops the held component before it gives out the slot, so filling the
  // slot cannot leak the old one.
  auto** slot = &v;
  EXPECT_EQ(*slot, nullptr);
  EXPECT_EQ(v.Peek(), nullptr);
  EXPECT_EQ(held->Release(), 0u);

  *slot = this->NewComponent();  // filled as an out parameter; v owns it
  ASSERT_NE(v.Peek(), nullptr);
  EXPECT_EQ(v.GetSize(), 0u);
}

TYPED_TEST(ZTBufferTest, CopyFromWideStringTakesTheCodeUnits) {
  const CZTStringW text(u"h\u00e9\u4e2d");
  TypeParam v;
  v.CopyFrom(text);
  // Three code units of two bytes each make 6; the terminating zero is not copied.
  ASSERT_EQ(v.GetSize(), 6u);
  EXPECT_EQ(std::memcmp(v.GetData(), u"h\u00e9\u4e2d", 6), 0);

  v.CopyFrom(CZTStringW());
  EXPECT_EQ(v.GetSize(), 0u);
  EXPECT_EQ(v.GetData(), nullptr);
}

TYPED_TEST(ZTBufferTest, WritersReturnTheDataPointer) {
  TypeParam v;
  BYTE* p = v.Append(Bytes("ab"), 2);
  EXPECT_EQ(p, v.GetData());
  p = v.Append(Bytes("cd"), 2);
  EXPECT_EQ(p, v.GetData());
  EXPECT_EQ(this->Contents(v), "abcd");
  // A null source appends nothing, whatever length is given, and returns the current data pointer.
  EXPECT_EQ(v.Append(nullptr, 5), p);

  p = v.Resize(6);
  EXPECT_EQ(p, v.GetData());
  // Growing from 4 to 6 bytes keeps the old ones and fills the rest with zeros.
  EXPECT_EQ(this->Contents(v), std::string("abcd\0\0", 6));
  EXPECT_EQ(v.Resize(0), nullptr);
  EXPECT_TRUE(v.IsEmpty());

  auto* block = static_cast<BYTE*>(std::malloc(3));
  std::memcpy(block, "xyz", 3);
  // The value takes over the block itself, as the equal address below shows, so the test does not
  // free it.
  v.Attach(block, 3);
  EXPECT_EQ(v.GetData(), block);
  EXPECT_EQ(this->Contents(v), "xyz");
}

}  // namespace
}  // namespace nimbic::data
