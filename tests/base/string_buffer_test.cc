// Buffer layout, the manager, copy-on-write sharing and growth.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <nimbic/base/zt_string.h>

#include "base/string_core.h"

namespace {

using nimbic::base::HeaderOf;

// The cast picks the string's conversion to a character pointer, and HeaderOf finds the header
// belonging to those characters.
const ZtStringData* Header(const CZTStringW& s) { return HeaderOf(static_cast<const WCHAR*>(s)); }
const ZtStringData* Header(const CZTStringA& s) { return HeaderOf(static_cast<const char*>(s)); }
// GetNilString adds a reference for its caller. It is given back at once, so that comparing
// headers does not raise the count with each call; the pointer is used only for its address.
const ZtStringData* NilHeader() {
  ZtStringData* nil = ZtGetDefaultStringManager()->GetNilString();
  __atomic_sub_fetch(&nil->nRefs, 1, __ATOMIC_RELAXED);
  return nil;
}

TEST(StringManager, AllocateReallocateAndNil) {
  IZtStringMgr* mgr = ZtGetDefaultStringManager();
  EXPECT_EQ(mgr, ZtGetDefaultStringManager());
  EXPECT_EQ(mgr->Clone(), mgr);
  // A negative character count is refused with null instead of being turned into a size.
  EXPECT_EQ(mgr->Allocate(-1, 2), nullptr);

  ZtStringData* h = mgr->Allocate(10, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->pendingBstr, nullptr);
  EXPECT_EQ(h->nRefs, 1);
  // Lengths in the header are bytes, not characters: 10 characters of 2 bytes make 20, and 100
  // make 200 below.
  EXPECT_EQ(h->nAllocLength, 20);
  EXPECT_EQ(h->nDataLength, 0);
  auto* chars = static_cast<WCHAR*>(h->data());
  // The loop runs to 10 inclusive, since the terminator has a place beyond the allocated length
  // and must be zero as well.
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(chars[i], 0);
  chars[0] = u'x';
  // The result is not stored in h: on failure it is null, and the only pointer to the old block
  // would be lost.
  EXPECT_EQ(mgr->Reallocate(h, -1, 2), nullptr);  // old block stays valid
  h = mgr->Reallocate(h, 100, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->nAllocLength, 200);
  EXPECT_EQ(static_cast<WCHAR*>(h->data())[0], u'x');
  mgr->Free(h);

  ZtStringData* nil = mgr->GetNilString();
  EXPECT_EQ(nil->nAllocLength, 0);
  EXPECT_EQ(nil->nDataLength, 0);
  EXPECT_EQ(*static_cast<const std::uint32_t*>(nil->data()), 0u);  // terminator for either width
  EXPECT_GE(nil->nRefs, 2);
  __atomic_sub_fetch(&nil->nRefs, 1, __ATOMIC_RELAXED);
}

// The header counts bytes, so five characters give 10 for wide text and 5 for narrow, whereas
// SysStringLen counts units.
TEST(StringBuffer, WideTextIsABstr) {
  CZTStringW s(u"hello");
  EXPECT_EQ(SysStringLen(s.GetBSTR()), 5u);
  EXPECT_EQ(SysStringByteLen(s.GetBSTR()), 10u);
  EXPECT_EQ(Header(s)->nDataLength, 10);
  EXPECT_EQ(s.GetByteLength(), 10);
  CZTStringA a("hello");
  EXPECT_EQ(Header(a)->nDataLength, 5);
}

// Both widths use the same nil buffer, and a string that had text returns to it on Empty. Null
// text and counts of zero or less also give an empty string.
TEST(StringBuffer, EmptyStringsShareTheNilBuffer) {
  CZTStringW d;
  CZTStringA da;
  CZTStringW e(u"text");
  e.Empty();
  EXPECT_EQ(Header(d), NilHeader());
  EXPECT_EQ(Header(da), NilHeader());
  EXPECT_EQ(Header(e), NilHeader());
  EXPECT_TRUE(e.IsEmpty());
  // Negation is not a test for emptiness: it is false here although IsEmpty is true.
  EXPECT_FALSE(!e);
  EXPECT_EQ(CZTStringW(nullptr).GetLength(), 0);
  EXPECT_EQ(CZTStringW(u'x', 0).GetLength(), 0);
  EXPECT_EQ(CZTStringW(u'x', -3).GetLength(), 0);
  EXPECT_EQ(CZTStringW(u'x', 3), u"xxx");
  EXPECT_EQ(CZTStringA('y', 2), "yy");
}

// A lone int is a length, not a character to store. Reading at index 5, equal to the length, is
// allowed and yields the terminator.
TEST(StringBuffer, CountConstructorHoldsZeros) {
  CZTStringW s(5);
  EXPECT_EQ(s.GetLength(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i], 0);
  EXPECT_EQ(s.GetAt(5), 0);
}

// Three holders share one buffer. The write through b moves b to a buffer of its own and leaves 2
// references; the append through c leaves 1, and a keeps its text throughout.
TEST(StringBuffer, CopyOnWrite) {
  CZTStringW a(u"shared text");
  CZTStringW b = a;
  CZTStringW c;
  c = b;
  EXPECT_EQ(Header(a), Header(b));
  EXPECT_EQ(Header(a), Header(c));
  EXPECT_EQ(Header(a)->nRefs, 3);

  b.SetAt(0, u'S');
  EXPECT_EQ(a, u"shared text");
  EXPECT_EQ(b, u"Shared text");
  EXPECT_NE(Header(a), Header(b));
  EXPECT_EQ(Header(a)->nRefs, 2);

  c += u"!";
  EXPECT_EQ(a, u"shared text");
  EXPECT_EQ(c, u"shared text!");
  EXPECT_EQ(Header(a)->nRefs, 1);

  CZTStringA x("abc");
  CZTStringA y(x);
  y.MakeUpper();
  EXPECT_STREQ(x, "abc");
  EXPECT_STREQ(y, "ABC");
}

// Each edit runs on a copy that shares its buffer with the original. Afterwards the original must
// have its old text and a count of 1, which means that the copy both left the shared buffer and
// gave back its reference.
TEST(StringBuffer, EveryModifierLeavesACopyAlone) {
  using Edit = void (*)(CZTStringW&);
  const Edit edits[] = {
      [](CZTStringW& s) { s.Append(u"x"); },       [](CZTStringW& s) { s.Insert(1, u'x'); },
      [](CZTStringW& s) { s.Delete(0, 2); },       [](CZTStringW& s) { s.Replace(u'a', u'z'); },
      [](CZTStringW& s) { s.Replace(u"ab", u"q"); }, [](CZTStringW& s) { s.Remove(u'a'); },
      [](CZTStringW& s) { s.MakeUpper(); },        [](CZTStringW& s) { s.MakeReverse(); },
      [](CZTStringW& s) { s.Trim(u'a'); },         [](CZTStringW& s) { s.TrimRight(u"b "); },
      [](CZTStringW& s) { s.Truncate(1); },        [](CZTStringW& s) { s.GetBuffer()[0] = u'#'; },
      [](CZTStringW& s) { s.Format(u"%d", 7); },   [](CZTStringW& s) { s.SetString(u"new", 3); },
      [](CZTStringW& s) { s.AppendChar(u'x'); },   [](CZTStringW& s) { s.Append(u"xyz", 2); },
      [](CZTStringW& s) { s += u'x'; },            [](CZTStringW& s) { s.ReleaseBuffer(2); },
  };
  // Once with an exactly sized buffer, once with spare room (where the
  // in-place paths must still notice the sharing).
  for (int room : {0, 64}) {
    for (Edit edit : edits) {
      CZTStringW original(u"ab ab ");
      original.Preallocate(room);
      CZTStringW copy = original;
      edit(copy);
      EXPECT_EQ(original, u"ab ab ");
      EXPECT_EQ(Header(original)->nRefs, 1);
    }
  }
}

// Capacities are recorded only when they change. One more character at 1024 gives 2048, then 3072,
// 4096 and 5120, which holds the final 1 + 5000 characters.
TEST(StringBuffer, GrowthDoublesUpTo1024ThenAdds1024) {
  CZTStringW s(u"a");
  std::vector<int> caps{s.GetAllocLength()};
  for (int i = 0; i < 5000; ++i) {
    s.AppendChar(u'b');
    if (s.GetAllocLength() != caps.back()) caps.push_back(s.GetAllocLength());
  }
  const std::vector<int> want{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 3072, 4096, 5120};
  EXPECT_EQ(caps, want);
  EXPECT_EQ(s.GetLength(), 5001);

  // A request beyond the grown size gets exactly what it asked for.
  CZTStringA a("xy");
  // Doubling 2 gives only 4, too little for 2 + 100 characters, so the capacity becomes exactly
  // 102.
  a.Append(std::string(100, 'z').c_str());
  EXPECT_EQ(a.GetAllocLength(), 102);
  // Appending to a shared buffer copies into exactly the needed size.
  CZTStringA b(a);
  // Both strings hold the 102-character buffer, so b needs a new one of 102 + 1 = 103; the growth
  // steps apply only to a buffer with one holder.
  b.AppendChar('!');
  EXPECT_EQ(b.GetAllocLength(), 103);
}

TEST(StringBuffer, BufferAccess) {
  CZTStringW s(u"abc");
  WCHAR* p = s.GetBuffer(10);
  EXPECT_GE(s.GetAllocLength(), 10);
  EXPECT_EQ(s.GetLength(), 3);
  p[3] = u'd';
  p[4] = 0;
  // Without a count the length is found by looking for the terminator, so the zero written to p[4]
  // is needed to get 4.
  s.ReleaseBuffer();
  EXPECT_EQ(s, u"abcd");
  s.ReleaseBuffer(2);
  EXPECT_EQ(s, u"ab");
  // The length is already set to 4 here, so the text is valid once the two new places are filled,
  // with no ReleaseBuffer call.
  WCHAR* q = s.GetBufferSetLength(4);
  q[2] = u'x';
  q[3] = u'y';
  EXPECT_EQ(s, u"abxy");
  s.Preallocate(50);
  EXPECT_GE(s.GetAllocLength(), 50);
  EXPECT_EQ(s, u"abxy");

  // A length one past the capacity is rejected, and the text has to survive the failed call.
  try {
    s.ReleaseBuffer(s.GetAllocLength() + 1);
    FAIL();
  } catch (const CZTStringException& e) {
    EXPECT_EQ(e.GetErrorCode(), E_INVALIDARG);
  }
  EXPECT_EQ(s, u"abxy");

  // Releasing a buffer that is shared (and has room) leaves the other holder alone.
  CZTStringW roomy(u"abc");
  roomy.Preallocate(16);
  CZTStringW holder = roomy;
  roomy.ReleaseBuffer(1);
  EXPECT_EQ(roomy, u"a");
  EXPECT_EQ(holder, u"abc");
}

// Each thread captures its own copy and then adds and drops two more references per round. A count
// that was not updated atomically would drift under this load, or free the buffer early; after the
// joins only source may be left.
TEST(StringBuffer, ConcurrentCopiesOfOneBuffer) {
  CZTStringW source(u"shared across threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([source] {
      for (int i = 0; i < 20000; ++i) {
        CZTStringW copy(source);
        CZTStringW other;
        other = copy;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Header(source)->nRefs, 1);
}

}  // namespace
