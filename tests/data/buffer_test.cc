/*
 * Runs the same tests over the plain and the SSO buffer. A traits struct supplies the interface,
 * the ids, the creation function and a way to ask for emptiness, so a test body is written once
 * and instantiated for both kinds. The fixture makes buffers through the traits and reads them
 * back through GetNativeBuf and GetSize. Capacity is not visible through these calls, so the tests
 * infer it from whether the block address changes on a resize or append. Blocks that cross Attach
 * and Detach belong to malloc and free. The last test creates the buffer through its class factory
 * instead.
 */
#include "data/buffer_impl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include <nimbic/module/module.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "data/data_factory.h"
#include "module/class_table.h"

namespace nimbic::data {
namespace {

struct PlainTraits {
  using Itf = IZTBuffer;
  using Impl = CZTBufferImpl;
  static constexpr const IID& kIid = IID_IZTBuffer;
  static constexpr const IID& kOtherIid = IID_IZTSSOBuffer;
  static constexpr const CLSID& kClsid = CLSID_ZTBuffer;
  static constexpr std::size_t kClassIndex = module::kClassBuffer;
  static Itf* New() { return NewBuffer(); }
  static bool IsEmpty(Itf* p) {
    // Starts outside 0 and 1, so an S_OK that leaves the output unwritten fails the check below.
    BOOL empty = -1;
    EXPECT_EQ(p->IsEmpty(&empty), S_OK);
    EXPECT_TRUE(empty == 0 || empty == 1);
    return empty == 1;
  }
};

// The SSO interface answers IsEmpty in the HRESULT itself: S_OK for empty, S_FALSE for not empty.
// Both are success codes, so SUCCEEDED could not tell them apart and the result is compared
// exactly.
struct SSOTraits {
  using Itf = IZTSSOBuffer;
  using Impl = CZTSSOBufferImpl;
  static constexpr const IID& kIid = IID_IZTSSOBuffer;
  static constexpr const IID& kOtherIid = IID_IZTBuffer;
  static constexpr const CLSID& kClsid = CLSID_ZTSSOBuffer;
  static constexpr std::size_t kClassIndex = module::kClassSSOBuffer;
  static Itf* New() { return NewSSOBuffer(); }
  static bool IsEmpty(Itf* p) {
    HRESULT hr = p->IsEmpty();
    EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
    return hr == S_OK;
  }
};

const BYTE* Bytes(const char* s) { return reinterpret_cast<const BYTE*>(s); }

template <class Traits>
class BufferTest : public ::testing::Test {
 protected:
  using Itf = typename Traits::Itf;

  // Adopt takes over the one reference that New returns. The checks are EXPECT because gtest's
  // ASSERT macros cannot be used in a function that returns a value. An empty string skips
  // CopyFrom, so the buffer stays just as created.
  static ComPtr<Itf> Make(const std::string& bytes = {}) {
    ComPtr<Itf> b = ComPtr<Itf>::Adopt(Traits::New());
    EXPECT_TRUE(b);
    if (!bytes.empty()) {
      EXPECT_EQ(b->CopyFrom(Bytes(bytes.data()), static_cast<UINT>(bytes.size())), S_OK);
    }
    return b;
  }

  // The pointer is borrowed: the buffer still owns the block, and a later call that reallocates or
  // empties it makes the pointer stale.
  static BYTE* Data(Itf* b) {
    BYTE* p = reinterpret_cast<BYTE*>(&p);  // sentinel: must be overwritten
    EXPECT_EQ(b->GetNativeBuf(&p), S_OK);
    return p;
  }

  static UINT Size(Itf* b) {
    UINT n = 0xDEADBEEF;
    EXPECT_EQ(b->GetSize(&n), S_OK);
    return n;
  }

  // The length comes from GetSize, so embedded zero bytes are kept, and a null block reads as an
  // empty string. Don't use it on a buffer whose claimed size exceeds its real block, as in
  // AppendPastThirtyTwoBitsFails.
  static std::string Contents(Itf* b) {
    BYTE* p = Data(b);
    return p ? std::string(reinterpret_cast<const char*>(p), Size(b)) : std::string();
  }
};

using BufferKinds = ::testing::Types<PlainTraits, SSOTraits>;
TYPED_TEST_SUITE(BufferTest, BufferKinds);

TYPED_TEST(BufferTest, NewBufferIsEmpty) {
  auto b = this->Make();
  EXPECT_TRUE(TypeParam::IsEmpty(b.Get()));
  EXPECT_EQ(this->Size(b.Get()), 0u);
  EXPECT_EQ(this->Data(b.Get()), nullptr);

  EXPECT_EQ(b->CopyFrom(Bytes("x"), 1), S_OK);
  EXPECT_FALSE(TypeParam::IsEmpty(b.Get()));
  // Empty drops the block as well as the size: GetNativeBuf gives null again, as for a new buffer.
  EXPECT_EQ(b->Empty(), S_OK);
  EXPECT_TRUE(TypeParam::IsEmpty(b.Get()));
  EXPECT_EQ(this->Data(b.Get()), nullptr);
}

TYPED_TEST(BufferTest, MissingArgumentsFailAndChangeNothing) {
  using Itf = typename TypeParam::Itf;
  auto b = this->Make("abc");
  BYTE* out = nullptr;
  INT result = 7;
  // The calls are lambdas without captures, so they convert to plain function pointers and each
  // row can sit in a table. The shared outputs come in as parameters because nothing can be
  // captured.
  struct Case {
    const char* what;
    HRESULT (*call)(Itf*, BYTE**, INT*);
    HRESULT expected;
  };
  const Case cases[] = {
      {"GetAt null", [](Itf* p, BYTE**, INT*) { return p->GetAt(0, nullptr); }, E_FAIL},
      {"GetNativeBuf null", [](Itf* p, BYTE**, INT*) { return p->GetNativeBuf(nullptr); }, E_FAIL},
      {"GetSize null", [](Itf* p, BYTE**, INT*) { return p->GetSize(nullptr); }, E_FAIL},
      {"Compare null", [](Itf* p, BYTE**, INT*) { return p->Compare(Bytes("abc"), 3, nullptr); }, E_FAIL},
      {"CompareZTBuffer self null", [](Itf* p, BYTE**, INT*) { return p->CompareZTBuffer(p, nullptr); }, E_FAIL},
      {"CopyFromZTBuffer null", [](Itf* p, BYTE**, INT*) { return p->CopyFromZTBuffer(nullptr); }, E_FAIL},
      {"CompareZTBuffer null", [](Itf* p, BYTE**, INT* r) { return p->CompareZTBuffer(nullptr, r); }, E_FAIL},
      {"AppendZTBuffer null", [](Itf* p, BYTE** o, INT*) { return p->AppendZTBuffer(nullptr, o); }, E_FAIL},
      {"SetAllocBase 0", [](Itf* p, BYTE**, INT*) { return p->SetAllocBase(0); }, E_FAIL},
      {"Attach current", [](Itf* p, BYTE**, INT*) {
         // Attaching the block the buffer already holds must be refused. Taking it as a new block
         // would mean releasing the very memory that is being attached.
         BYTE* cur = nullptr;
         p->GetNativeBuf(&cur);
         return p->Attach(cur, 3);
       }, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(b.Get(), &out, &result), c.expected);
    EXPECT_EQ(this->Contents(b.Get()), "abc");
  }
  // Only the AppendZTBuffer row passes out and only the CompareZTBuffer null row passes result, so
  // these two checks show that those refused calls left their outputs alone.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(result, 7);
  // Only the plain interface has an output here, and it reports null as E_POINTER, not E_FAIL. The
  // branch must be if constexpr, since the SSO IsEmpty takes no argument and the call would not
  // compile.
  if constexpr (std::is_same_v<Itf, IZTBuffer>) {
    EXPECT_EQ(b->IsEmpty(nullptr), E_POINTER);
  }
}

TYPED_TEST(BufferTest, GetAtAndSetAtStayInsideTheSize) {
  auto b = this->Make();
  BYTE v = 0x55;
  EXPECT_EQ(b->GetAt(0, &v), E_FAIL);
  EXPECT_EQ(b->SetAt(0, 'x'), E_FAIL);

  // Capacity beyond the size is still out of range.
  ASSERT_EQ(b->SetAllocBase(16), S_OK);
  ASSERT_EQ(b->CopyFrom(Bytes("abc"), 3), S_OK);
  EXPECT_EQ(b->GetAt(2, &v), S_OK);
  EXPECT_EQ(v, 'c');
  // Reset so that the check after the failing GetAt proves the output was not written. Index 3
  // lies inside the 16-byte block but past the size of 3.
  v = 0x55;
  EXPECT_EQ(b->GetAt(3, &v), E_FAIL);
  EXPECT_EQ(v, 0x55);
  EXPECT_EQ(b->SetAt(3, 'x'), E_FAIL);
  EXPECT_EQ(b->SetAt(1, 'X'), S_OK);
  EXPECT_EQ(this->Contents(b.Get()), "aXc");
}

// Capacity is the size rounded up to a multiple of the alloc base. With a base of 16, sizes 1, 10
// and 16 share one block, 17 moves to a block of 32, and 33 moves again.
TYPED_TEST(BufferTest, AllocBaseRoundsTheCapacityUp) {
  auto b = this->Make();
  ASSERT_EQ(b->SetAllocBase(16), S_OK);
  BYTE* first = nullptr;
  ASSERT_EQ(b->Resize(1, &first), S_OK);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(this->Size(b.Get()), 1u);

  BYTE* p = nullptr;
  ASSERT_EQ(b->Resize(10, &p), S_OK);
  EXPECT_EQ(p, first);
  // Known bytes go in before the block is replaced, so the later checks can show that growth
  // copies them.
  for (BYTE i = 0; i < 10; ++i) ASSERT_EQ(b->SetAt(i, static_cast<BYTE>('0' + i)), S_OK);
  ASSERT_EQ(b->Resize(16, &p), S_OK);
  EXPECT_EQ(p, first);  // exactly the capacity

  BYTE* second = nullptr;
  ASSERT_EQ(b->Resize(17, &second), S_OK);
  // Comparing addresses works only if the new block is allocated while the old one is still held;
  // otherwise the allocator could return the same address.
  EXPECT_NE(second, first);
  EXPECT_EQ(this->Size(b.Get()), 17u);
  // The ten digits survive the move, and bytes 10 to 16, which the growth from 16 to 17 left
  // unwritten by the test, read as zero.
  EXPECT_EQ(this->Contents(b.Get()), std::string("0123456789") + std::string(7, '\0'));

  // The new block holds 32 bytes.
  ASSERT_EQ(b->Resize(32, &p), S_OK);
  EXPECT_EQ(p, second);
  ASSERT_EQ(b->Resize(33, &p), S_OK);
  EXPECT_NE(p, second);
  EXPECT_EQ(this->Contents(b.Get()).substr(0, 10), "0123456789");
}

// Without SetAllocBase the capacity is exactly the size needed, here 6. Resizing to 2 and back to
// 6 stays in the block, while 7 no longer fits.
TYPED_TEST(BufferTest, DefaultStepTakesTheLargestSizeAndShrinkingKeepsTheBlock) {
  auto b = this->Make("abcdef");
  BYTE* block = this->Data(b.Get());
  BYTE* p = nullptr;
  ASSERT_EQ(b->Resize(2, &p), S_OK);
  EXPECT_EQ(p, block);
  EXPECT_EQ(this->Contents(b.Get()), "ab");
  ASSERT_EQ(b->Resize(6, &p), S_OK);  // back within the old capacity
  EXPECT_EQ(p, block);
  EXPECT_EQ(this->Size(b.Get()), 6u);
  ASSERT_EQ(b->Resize(7, &p), S_OK);
  EXPECT_NE(p, block);
  // Only the first two bytes are compared, because the shrink to 2 gave up the rest. What bytes 2
  // to 5 hold after growing back is left open here.
  EXPECT_EQ(this->Contents(b.Get()).substr(0, 2), "ab");
  EXPECT_EQ(this->Contents(b.Get()).back(), '\0');
}

TYPED_TEST(BufferTest, ResizeGrowingZeroFillsAndZeroEmpties) {
  auto b = this->Make("abc");
  ASSERT_EQ(b->Resize(6, nullptr), S_OK);
  // The explicit length of 6 matters: built from the literal alone, the string would stop at the
  // first zero.
  EXPECT_EQ(this->Contents(b.Get()), std::string("abc\0\0\0", 6));

  BYTE sentinel = 0;
  BYTE* p = &sentinel;
  // A resize to zero succeeds but does not write the output, so a caller must not read the pointer
  // as the new block.
  EXPECT_EQ(b->Resize(0, &p), S_OK);
  EXPECT_EQ(p, &sentinel);
  EXPECT_TRUE(TypeParam::IsEmpty(b.Get()));
  EXPECT_EQ(this->Size(b.Get()), 0u);
  EXPECT_EQ(this->Data(b.Get()), nullptr);
}

// The base of 8 must outlive Empty. Had it fallen back to the default, Resize(1) would take a
// one-byte block and Resize(8) would have to move.
TYPED_TEST(BufferTest, EmptyKeepsTheAllocBase) {
  auto b = this->Make();
  ASSERT_EQ(b->SetAllocBase(8), S_OK);
  ASSERT_EQ(b->CopyFrom(Bytes("abc"), 3), S_OK);
  ASSERT_EQ(b->Empty(), S_OK);
  BYTE* first = nullptr;
  BYTE* p = nullptr;
  ASSERT_EQ(b->Resize(1, &first), S_OK);
  ASSERT_EQ(b->Resize(8, &p), S_OK);
  EXPECT_EQ(p, first);
}

TYPED_TEST(BufferTest, CopyFrom) {
  auto b = this->Make("abcd");
  BYTE* own = this->Data(b.Get());

  // With the buffer's own start pointer the size is ignored too: asking for 2 bytes does not cut
  // "abcd" to "ab".
  EXPECT_EQ(b->CopyFrom(own, 2), S_OK);  // own pointer: nothing changes
  EXPECT_EQ(this->Contents(b.Get()), "abcd");
  EXPECT_EQ(this->Data(b.Get()), own);
  EXPECT_EQ(b->CopyFromZTBuffer(b.Get()), S_OK);
  EXPECT_EQ(this->Contents(b.Get()), "abcd");

  // Source and destination share three of the four bytes, shifted by one, so the copy must
  // tolerate overlap. The block is reused, not replaced.
  EXPECT_EQ(b->CopyFrom(own + 1, 3), S_OK);  // overlapping, fits the block
  EXPECT_EQ(this->Contents(b.Get()), "bcd");
  EXPECT_EQ(this->Data(b.Get()), own);

  EXPECT_EQ(b->CopyFrom(Bytes("longer text"), 11), S_OK);
  EXPECT_EQ(this->Contents(b.Get()), "longer text");

  // A zero size empties the buffer even with a valid pointer, and a null pointer does so even with
  // a size. The refill in between makes the second check meaningful.
  EXPECT_EQ(b->CopyFrom(Bytes("xyz"), 0), S_OK);
  EXPECT_TRUE(TypeParam::IsEmpty(b.Get()));
  ASSERT_EQ(b->CopyFrom(Bytes("xyz"), 3), S_OK);
  EXPECT_EQ(b->CopyFrom(nullptr, 3), S_OK);
  EXPECT_TRUE(TypeParam::IsEmpty(b.Get()));
}

TYPED_TEST(BufferTest, CopyFromZTBufferCopiesTheBytes) {
  auto src = this->Make("source");
  auto dst = this->Make("old contents");
  ASSERT_EQ(dst->CopyFromZTBuffer(src.Get()), S_OK);
  EXPECT_EQ(this->Contents(dst.Get()), "source");
  EXPECT_NE(this->Data(dst.Get()), this->Data(src.Get()));
  // Changing the source afterwards shows that the two buffers do not share a block.
  ASSERT_EQ(src->SetAt(0, 'S'), S_OK);
  EXPECT_EQ(this->Contents(dst.Get()), "source");

  auto empty = this->Make();
  ASSERT_EQ(dst->CopyFromZTBuffer(empty.Get()), S_OK);
  EXPECT_TRUE(TypeParam::IsEmpty(dst.Get()));
}

// The result depends on the state: null is refused on an empty buffer, but on a filled one it
// succeeds and empties it. The size of 5 plays no part.
TYPED_TEST(BufferTest, AttachNullEmptiesOnlyANonEmptyBuffer) {
  auto b = this->Make();
  EXPECT_EQ(b->Attach(nullptr, 5), E_FAIL);
  ASSERT_EQ(b->CopyFrom(Bytes("abc"), 3), S_OK);
  EXPECT_EQ(b->Attach(nullptr, 5), S_OK);
  EXPECT_TRUE(TypeParam::IsEmpty(b.Get()));
  EXPECT_EQ(this->Size(b.Get()), 0u);
}

TYPED_TEST(BufferTest, AttachTakesTheBlockWithCapacityEqualToItsSize) {
  auto b = this->Make("old");
  // The block must come from malloc, since the buffer later releases it with free.
  auto* block = static_cast<BYTE*>(std::malloc(4));
  std::memcpy(block, "wxyz", 4);
  ASSERT_EQ(b->Attach(block, 4), S_OK);
  EXPECT_EQ(this->Data(b.Get()), block);
  EXPECT_EQ(this->Contents(b.Get()), "wxyz");
  EXPECT_EQ(b->Attach(block, 4), E_FAIL);
  EXPECT_EQ(this->Contents(b.Get()), "wxyz");

  BYTE* p = nullptr;
  // The attached size of 4 becomes the capacity, so 3 and 4 stay in the block and 5 needs a new
  // one.
  ASSERT_EQ(b->Resize(3, &p), S_OK);
  ASSERT_EQ(b->Resize(4, &p), S_OK);
  EXPECT_EQ(p, block);
  ASSERT_EQ(b->Resize(5, &p), S_OK);
  EXPECT_NE(p, block);  // the attached block was freed with free()

  // A zero size is not taken: the caller keeps the block.
  auto* kept = static_cast<BYTE*>(std::malloc(2));
  // S_OK does not mean that ownership moved here: the buffer is emptied, and the test must free
  // the block itself.
  EXPECT_EQ(b->Attach(kept, 0), S_OK);
  EXPECT_TRUE(TypeParam::IsEmpty(b.Get()));
  std::free(kept);
}

TYPED_TEST(BufferTest, DetachHandsTheBlockOut) {
  auto b = this->Make("abc");
  ASSERT_EQ(b->SetAllocBase(8), S_OK);
  BYTE* own = this->Data(b.Get());
  BYTE* p = nullptr;
  // The caller now owns the block and must free it. Detach does not report the size, so a caller
  // that needs it has to read it first.
  ASSERT_EQ(b->Detach(&p), S_OK);
  EXPECT_EQ(p, own);
  EXPECT_EQ(std::memcmp(p, "abc", 3), 0);
  std::free(p);
  EXPECT_TRUE(TypeParam::IsEmpty(b.Get()));
  EXPECT_EQ(this->Size(b.Get()), 0u);

  BYTE sentinel = 0;
  p = &sentinel;
  // On an empty buffer Detach writes null to the output, unlike Resize to zero, which leaves it
  // untouched.
  ASSERT_EQ(b->Detach(&p), S_OK);
  EXPECT_EQ(p, nullptr);

  // Without an output the block is freed (the leak checker watches this).
  ASSERT_EQ(b->CopyFrom(Bytes("abc"), 3), S_OK);
  ASSERT_EQ(b->Detach(nullptr), S_OK);
  EXPECT_TRUE(TypeParam::IsEmpty(b.Get()));
}

// The result is exactly -1, 0 or 1, not just a sign. Common bytes are compared first and length
// decides only a tie: "b" beats "abc" because 98 is greater than 97, while "ab" is less than "abc"
// by length.
TYPED_TEST(BufferTest, CompareOrdersBytesThenLength) {
  struct Case {
    std::string own, other;
    INT expected;
  };
  const Case cases[] = {
      {"ab", "abc", -1},
      {"abc", "ab", 1},
      {"abd", "abc", 1},
      {"abc", "abd", -1},
      {"abc", "abc", 0},
      {"", "", 0},
      {"", "a", -1},
      {"a", "", 1},
      {"\x80", "\x7f", 1},  // unsigned bytes
      {"b", "abc", 1},      // bytes decide before length
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own + " vs " + c.other);
    auto own = this->Make(c.own);
    auto other = this->Make(c.other);
    INT r = 7;
    EXPECT_EQ(own->Compare(Bytes(c.other.data()), static_cast<UINT>(c.other.size()), &r), S_OK);
    EXPECT_EQ(r, c.expected);
    r = 7;
    EXPECT_EQ(own->CompareZTBuffer(other.Get(), &r), S_OK);
    EXPECT_EQ(r, c.expected);
  }

  auto b = this->Make("a");
  INT r = 7;
  EXPECT_EQ(b->Compare(nullptr, 5, &r), S_OK);  // no bytes: an empty operand
  EXPECT_EQ(r, 1);
}

TYPED_TEST(BufferTest, AppendWithoutBytesChangesNothing) {
  auto b = this->Make("abc");
  BYTE sentinel = 0;
  BYTE* p = &sentinel;
  // Both calls succeed without writing the output, so the sentinel is still there after them.
  EXPECT_EQ(b->Append(nullptr, 3, &p), S_OK);
  EXPECT_EQ(b->Append(Bytes("de"), 0, &p), S_OK);
  EXPECT_EQ(p, &sentinel);
  EXPECT_EQ(this->Contents(b.Get()), "abc");
}

TYPED_TEST(BufferTest, AppendGrowsByTheStep) {
  auto b = this->Make("abc");
  BYTE* before = this->Data(b.Get());
  BYTE* p = nullptr;
  ASSERT_EQ(b->Append(Bytes("de"), 2, &p), S_OK);
  EXPECT_EQ(p, this->Data(b.Get()));
  EXPECT_NE(p, before);  // step 1: every growing append takes a new block
  EXPECT_EQ(this->Contents(b.Get()), "abcde");

  // The source is the buffer's own block, which is replaced as 5 bytes grow to 10. The old bytes
  // must stay readable until they have been copied.
  ASSERT_EQ(b->AppendZTBuffer(b.Get(), &p), S_OK);
  EXPECT_EQ(this->Contents(b.Get()), "abcdeabcde");

  auto other = this->Make("!");
  ASSERT_EQ(b->AppendZTBuffer(other.Get(), nullptr), S_OK);
  EXPECT_EQ(this->Contents(b.Get()), "abcdeabcde!");

  auto stepped = this->Make();
  ASSERT_EQ(stepped->SetAllocBase(64), S_OK);
  ASSERT_EQ(stepped->Append(Bytes("x"), 1, &before), S_OK);
  // One byte plus 63 makes 64, exactly the capacity, so the first block serves every one of these
  // appends.
  for (int i = 0; i < 63; ++i) ASSERT_EQ(stepped->Append(Bytes("y"), 1, &p), S_OK);
  EXPECT_EQ(p, before);
  ASSERT_EQ(stepped->AppendZTBuffer(stepped.Get(), &p), S_OK);  // to 128: a new block
  EXPECT_NE(p, before);
  EXPECT_EQ(this->Contents(stepped.Get()), "x" + std::string(63, 'y') + "x" + std::string(63, 'y'));
}

TYPED_TEST(BufferTest, AppendPastThirtyTwoBitsFails) {
  // A block that claims a size near the 32-bit limit; Append must refuse
  // before touching it.
  auto b = this->Make();
  auto* block = static_cast<BYTE*>(std::malloc(1));
  ASSERT_EQ(b->Attach(block, 0xFFFFFFFEu), S_OK);
  BYTE sentinel = 0;
  BYTE* p = &sentinel;
  // 0xFFFFFFFE plus 2 wraps to 0 in 32 bits, so an unchecked sum would look like a tiny size.
  EXPECT_EQ(b->Append(Bytes("ab"), 2, &p), E_OUTOFMEMORY);
  EXPECT_EQ(p, &sentinel);
  EXPECT_EQ(this->Size(b.Get()), 0xFFFFFFFEu);
  EXPECT_EQ(this->Data(b.Get()), block);
  BYTE* back = nullptr;
  // The real block is one byte long, so the test takes it back and frees it without ever reading
  // the contents.
  ASSERT_EQ(b->Detach(&back), S_OK);
  std::free(back);
}

TYPED_TEST(BufferTest, AnswersItsInterfaceAndDispatchOnly) {
  auto b = this->Make();
  void* p = nullptr;
  ASSERT_EQ(b->QueryInterface(TypeParam::kIid, &p), S_OK);
  EXPECT_EQ(p, b.Get());
  // Balances the reference that QueryInterface added for the raw pointer; b keeps its own.
  b->Release();
  ASSERT_EQ(b->QueryInterface(IID_IDispatch, &p), S_OK);
  EXPECT_EQ(p, static_cast<IDispatch*>(b.Get()));
  b->Release();
  EXPECT_EQ(b->QueryInterface(TypeParam::kOtherIid, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  UINT count = 5;
  EXPECT_EQ(b->GetTypeInfoCount(&count), E_NOTIMPL);
}

// Installs a creator while the table has none yet; restores the entry after.
class CreatorGuard {
 public:
  // The entry is swapped first because the setter is what returns the old value. If there was one,
  // it goes straight back, so the test runs with the registered creator.
  CreatorGuard(std::size_t index, module::ClassCreator creator)
      : index_(index), previous_(module::SetClassCreatorForTesting(index, creator)) {
    if (previous_) module::SetClassCreatorForTesting(index_, previous_);
  }
  // Clears the entry only if it was empty before; otherwise the constructor has already restored
  // it.
  ~CreatorGuard() {
    if (!previous_) module::SetClassCreatorForTesting(index_, nullptr);
  }

 private:
  std::size_t index_;
  module::ClassCreator previous_;
};

TYPED_TEST(BufferTest, CreatesThroughTheClassFactory) {
  // Declared first so that it is destroyed last, after the buffer and the factory have been
  // released.
  CreatorGuard guard(TypeParam::kClassIndex, &com::CreateComInstance<typename TypeParam::Impl>);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(TypeParam::kClsid, IID_IClassFactory, factory.AsOut()), S_OK);
  ComPtr<typename TypeParam::Itf> b;
  ASSERT_EQ(factory->CreateInstance(nullptr, TypeParam::kIid, reinterpret_cast<void**>(&b)), S_OK);
  ASSERT_TRUE(b);
  EXPECT_TRUE(TypeParam::IsEmpty(b.Get()));
  ASSERT_EQ(b->CopyFrom(Bytes("abc"), 3), S_OK);
  EXPECT_EQ(this->Contents(b.Get()), "abc");
}

}  // namespace
}  // namespace nimbic::data
