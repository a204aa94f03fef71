// CZTBSTR: construction, assignment, copies out, appends, comparisons.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nimbic/base/zt_bstr.h>

namespace {

// Uses the recorded length, so characters after an embedded zero take part in the comparisons.
std::u16string Text(const CZTBSTR& b) {
  BSTR view = b;
  return std::u16string(view, b.Length());
}

// A wrapper holding text with embedded zeros (returned as a prvalue: the
// copy constructor would stop at the first zero).
CZTBSTR WithZeros(const std::u16string& text) { return CZTBSTR(static_cast<int>(text.size()), text.data()); }

// Reads the length stored with the BSTR and does not look for a zero, so a result of ab proves
// that the copy really was cut there.
std::u16string BstrText(BSTR b) { return std::u16string(b, SysStringLen(b)); }

using U = std::u16string;

// A count decides the length: a count alone gives that many zero characters, and a count of 0
// gives an empty wrapper even with null text. Null text with a count above 0 is the one
// combination that throws.
TEST(ZTBSTR, Constructors) {
  const GUID guid = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  struct Case {
    const char* name;
    // A std::function and not a plain function pointer, because the guid row captures a local.
    std::function<CZTBSTR()> make;
    U want;
  } cases[] = {
      {"default", [] { return CZTBSTR(); }, U()},
      {"count 3", [] { return CZTBSTR(3); }, U(3, u'\0')},
      {"count 0", [] { return CZTBSTR(0); }, U()},
      {"count 0 and text", [] { return CZTBSTR(0, u"abc"); }, U()},
      {"count 0 and null", [] { return CZTBSTR(0, nullptr); }, U()},
      {"count 2 and text", [] { return CZTBSTR(2, u"abc"); }, u"ab"},
      {"text", [] { return CZTBSTR(u"xyz"); }, u"xyz"},
      {"null text", [] { return CZTBSTR(static_cast<const WCHAR*>(nullptr)); }, U()},
      {"guid", [&] { return CZTBSTR(guid); }, u"{0123ABCD-4567-89EF-0123-456789ABCDEF}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZTBSTR b = c.make();
    EXPECT_EQ(Text(b), c.want);
    EXPECT_EQ(b.ByteLength(), 2 * c.want.size());
    EXPECT_EQ(b.IsEmpty(), c.want.empty());
    BSTR view = b;
    ASSERT_NE(view, nullptr);  // an empty wrapper hands out an empty BSTR
    EXPECT_EQ(SysStringLen(view), c.want.size());
  }
  try {
    CZTBSTR b(2, nullptr);
    // Reached only if the constructor did not throw; without it, a missing exception would pass
    // unnoticed.
    ADD_FAILURE() << "null text with a count must throw";
  } catch (const CZTStringException& e) {
    EXPECT_EQ(e.GetErrorCode(), E_INVALIDARG);
  }
}

TEST(ZTBSTR, CopyStopsAtTheFirstZero) {
  CZTBSTR src = WithZeros(U(u"ab\0cd", 5));
  ASSERT_EQ(src.Length(), 5u);
  // The named source makes this a real call of the copy constructor, which measures the text up to
  // its first zero.
  CZTBSTR copy(src);
  EXPECT_EQ(Text(copy), u"ab");
  EXPECT_EQ(src.Length(), 5u);
}

TEST(ZTBSTR, AssignFromWrapperSharesUnlessEqual) {
  CZTBSTR a(u"one"), b(u"two");
  a = b;
  EXPECT_EQ(Text(a), u"two");
  // Equal pointers show that assignment shares the buffer, where the copy constructor would have
  // gone through the text.
  EXPECT_EQ(static_cast<BSTR>(a), static_cast<BSTR>(b));  // one shared buffer

  CZTBSTR c(u"same"), d(u"same");
  BSTR before = c;
  c = d;
  // The unchanged pointer proves that nothing was assigned; sharing would have made it the pointer
  // of d.
  EXPECT_EQ(static_cast<BSTR>(c), before);  // equal texts: nothing happens

  a = a;
  EXPECT_EQ(Text(a), u"two");

  // Equal only up to the first zero is not the same text: it is assigned.
  CZTBSTR prefix(u"ab");
  // A comparison that ended at the first zero would call these two equal and skip the assignment,
  // and the characters after the zero would be lost.
  CZTBSTR longer = WithZeros(U(u"ab\0c", 4));
  prefix = longer;
  EXPECT_EQ(Text(prefix), U(u"ab\0c", 4));
  prefix = CZTBSTR(u"ab");
  EXPECT_EQ(Text(prefix), u"ab");
}

// Moving keeps what copying would cut at the first zero, also where a
// return cannot be elided.
TEST(ZTBSTR, MoveKeepsEveryRecordedCharacter) {
  // Which local is returned is known only at run time, so the return has to construct the result
  // from it. It must choose the move: a copy would cut a, zero, b down to a.
  auto pick = [](bool first) {
    CZTBSTR a = WithZeros(U(u"a\0b", 3));
    CZTBSTR b = WithZeros(U(u"c\0d", 3));
    if (first) return a;
    return b;
  };
  EXPECT_EQ(Text(pick(true)), U(u"a\0b", 3));
  EXPECT_EQ(Text(pick(false)), U(u"c\0d", 3));

  CZTBSTR src = WithZeros(U(u"x\0y", 3));
  CZTBSTR moved(std::move(src));
  EXPECT_EQ(Text(moved), U(u"x\0y", 3));
  EXPECT_TRUE(src.IsEmpty());  // a moved-from wrapper is empty, not null
  EXPECT_NE(static_cast<BSTR>(src), nullptr);
}

TEST(ZTBSTR, AssignFromText) {
  CZTBSTR b = WithZeros(U(u"a\0b", 3));
  // Treated as ordinary text, its own pointer would be read up to the zero and shorten the wrapper
  // to a, so this case has to be recognised by address.
  b = static_cast<const WCHAR*>(static_cast<BSTR>(b));  // its own pointer: nothing happens
  EXPECT_EQ(Text(b), U(u"a\0b", 3));

  const WCHAR other[] = u"xy\0z";
  b = other;
  EXPECT_EQ(Text(b), u"xy");
  b = static_cast<const WCHAR*>(nullptr);
  EXPECT_TRUE(b.IsEmpty());

  BSTR sys = SysAllocStringLen(u"sys\0tem", 7);
  EXPECT_EQ(b.AssignBSTR(sys), S_OK);
  EXPECT_EQ(Text(b), u"sys");
  b.Attach(sys);  // copies: the caller still frees sys
  EXPECT_EQ(Text(b), u"sys");
  // Attach takes no ownership here. The wrapper has its own buffer, so sys can be freed next
  // without harming the text.
  EXPECT_NE(static_cast<BSTR>(b), sys);
  SysFreeString(sys);
  EXPECT_EQ(Text(b), u"sys");
  EXPECT_EQ(b.AssignBSTR(nullptr), S_OK);
  EXPECT_TRUE(b.IsEmpty());
}

TEST(ZTBSTR, CopiesOutStopAtTheFirstZero) {
  CZTBSTR b = WithZeros(U(u"ab\0c", 4));
  // Copy and Detach both hand out a new BSTR that the caller must free, which the deleter does
  // even if an assertion ends the test early.
  std::unique_ptr<WCHAR, void (*)(BSTR)> copy(b.Copy(), SysFreeString);
  std::unique_ptr<WCHAR, void (*)(BSTR)> detached(b.Detach(), SysFreeString);
  ASSERT_NE(copy.get(), nullptr);
  ASSERT_NE(detached.get(), nullptr);
  EXPECT_EQ(BstrText(copy.get()), u"ab");
  EXPECT_EQ(BstrText(detached.get()), u"ab");
  EXPECT_NE(detached.get(), static_cast<BSTR>(b));
  EXPECT_EQ(Text(b), U(u"ab\0c", 4));  // Detach leaves the wrapper as it was

  BSTR out = nullptr;
  EXPECT_EQ(b.CopyTo(&out), S_OK);
  EXPECT_EQ(BstrText(out), u"ab");
  SysFreeString(out);
}

TEST(ZTBSTR, CopyToNullIsEPointer) {
  CZTBSTR b(u"x");
  // CopyTo is overloaded, so a bare null would be ambiguous; the cast picks the overload.
  EXPECT_EQ(b.CopyTo(static_cast<BSTR*>(nullptr)), E_POINTER);
  EXPECT_EQ(b.CopyTo(static_cast<VARIANT*>(nullptr)), E_POINTER);
}

TEST(ZTBSTR, CopyToVariantSetsTypeEightWithoutClearing) {
  CZTBSTR b(u"abc");
  VARIANT v;
  VariantInit(&v);
  // An integer owns no memory, so overwriting it loses nothing. After the copy the variant owns a
  // BSTR of its own, which VariantClear frees.
  v.vt = VT_I4;
  v.lVal = 42;
  EXPECT_EQ(b.CopyTo(&v), S_OK);
  EXPECT_EQ(v.vt, 8);
  EXPECT_EQ(BstrText(v.bstrVal), u"abc");
  EXPECT_NE(v.bstrVal, static_cast<BSTR>(b));
  VariantClear(&v);
}

TEST(ZTBSTR, AddressIsThePendingSlot) {
  CZTBSTR b(u"old");
  // The address operator gives a place where a callee can store a BSTR. The next use of the
  // wrapper takes that text over by its recorded length, so all seven characters arrive, including
  // those after the zero.
  BSTR* slot = &b;
  *slot = SysAllocStringLen(u"new\0one", 7);  // as a component method would
  EXPECT_EQ(b.Length(), 7u);
  EXPECT_EQ(Text(b), U(u"new\0one", 7));
}

TEST(ZTBSTR, Appends) {
  // A real BSTR of length 0, as distinct from a null one. Its lambda captures it by reference, so
  // it may be freed only after the loop.
  BSTR empty = SysAllocStringLen(u"", 0);
  // What ends the added text depends on its source: plain text stops at its first zero, while a
  // wrapper, a BSTR or an explicit count keeps every character. A narrow char is widened with its
  // sign, so byte 80 becomes FF80.
  struct Case {
    const char* name;
    std::function<HRESULT(CZTBSTR&)> append;
    U want;
  } cases[] = {
      {"wrapper: every recorded char", [](CZTBSTR& b) { return b.Append(WithZeros(U(u"x\0y", 3))); },
       U(u"abx\0y", 5)},
      {"text", [](CZTBSTR& b) { return b.Append(u"cd\0e"); }, u"abcd"},
      {"null text", [](CZTBSTR& b) { return b.Append(static_cast<const WCHAR*>(nullptr)); }, u"ab"},
      {"text and count", [](CZTBSTR& b) { return b.Append(u"c\0d", 3); }, U(u"abc\0d", 5)},
      {"bstr", [](CZTBSTR& b) {
         BSTR s = SysAllocStringLen(u"c\0d", 3);
         HRESULT hr = b.AppendBSTR(s);
         SysFreeString(s);
         return hr;
       }, U(u"abc\0d", 5)},
      {"bstr of length 0", [&](CZTBSTR& b) { return b.AppendBSTR(empty); }, u"ab"},
      {"null bstr", [](CZTBSTR& b) { return b.AppendBSTR(nullptr); }, u"ab"},
      {"wide char", [](CZTBSTR& b) { return b.Append(u'\x20AC'); }, u"ab\x20AC"},
      {"byte below 0x80", [](CZTBSTR& b) { return b.Append('c'); }, u"abc"},
      {"byte 0x80 widened with sign", [](CZTBSTR& b) { return b.Append('\x80'); }, u"ab\xFF80"},
      {"byte 0xFF widened with sign", [](CZTBSTR& b) { return b.Append('\xFF'); }, u"ab\xFFFF"},
      {"itself", [](CZTBSTR& b) { return b.Append(b); }, u"abab"},
      {"own text", [](CZTBSTR& b) { return b.Append(static_cast<BSTR>(b), 2); }, u"abab"},
      {"operator+= wrapper", [](CZTBSTR& b) { b += CZTBSTR(u"cd"); return S_OK; }, u"abcd"},
      {"operator+= text", [](CZTBSTR& b) { b += u"cd"; return S_OK; }, u"abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh wrapper for each row, so one append cannot affect the next.
    CZTBSTR b(u"ab");
    EXPECT_EQ(c.append(b), S_OK);
    EXPECT_EQ(Text(b), c.want);
  }
  SysFreeString(empty);
}

// Members that return a code report the string class's errors as codes.
TEST(ZTBSTR, AppendErrorsAreCodes) {
  CZTBSTR b(u"ab");
  // Null text is harmless without a count, but with one it is an error. The string class throws it
  // and the wrapper returns it as a code.
  EXPECT_EQ(b.Append(static_cast<const WCHAR*>(nullptr), 2), E_INVALIDARG);
  EXPECT_EQ(b.Append(u"x", -1), E_INVALIDARG);
  EXPECT_EQ(Text(b), u"ab");
}

// New bytes are joined to the bytes of the text, low byte first, and the result ends at the first
// zero unit. With ab and the bytes c, 0, d there are 4 + 3 = 7 bytes, and the last one becomes a
// unit with a high byte of 0, giving abcd. The zero rule covers the old text too: a and a zero
// followed by b leaves only a.
TEST(ZTBSTR, AppendBytes) {
  struct Case {
    const char* name;
    U start;
    const char* bytes;
    int n;
    U want;
  } cases[] = {
      {"null bytes", u"ab", nullptr, 4, u"ab"},
      {"no bytes", u"ab", "c\0", 0, u"ab"},
      {"whole units", u"ab", "c\0d\0", 4, u"abcd"},
      {"odd count: last byte is a low byte", u"ab", "c\0d", 3, u"abcd"},
      {"one byte onto nothing", U(), "x", 1, u"x"},
      {"stops at the first zero unit", u"ab", "c\0\0\0d\0", 6, u"abc"},
      {"text's own zero ends it", U(u"a\0", 2), "b\0", 2, u"a"},
      {"high byte", U(), "\x41\x20", 2, u"\x2041"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZTBSTR b = WithZeros(c.start);
    EXPECT_EQ(b.AppendBytes(c.bytes, c.n), S_OK);
    EXPECT_EQ(Text(b), c.want);
  }
}

// Near INT_MAX the total either overflows a signed 32-bit count or asks for
// more than a string can hold: E_OUTOFMEMORY, the text kept, and the one
// real byte behind the pointer is never read past (the sanitizer build sees it).
TEST(ZTBSTR, AppendBytesRefusesOverflowAndNegativeCounts) {
  struct Case {
    U start;
    int n;
  } cases[] = {
      {u"a", INT_MAX},      // 2 + INT_MAX overflows
      {u"a", INT_MAX - 1},  // INT_MAX + 1 overflows
      {u"a", INT_MAX - 2},  // exactly INT_MAX: no overflow, too large to hold
      {U(), INT_MAX},       // exactly INT_MAX from nothing
  };
  // One real byte stands behind counts near INT_MAX, so the size has to be checked before the
  // source is read.
  const char byte = 'x';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    CZTBSTR b = WithZeros(c.start);
    EXPECT_EQ(b.AppendBytes(&byte, c.n), E_OUTOFMEMORY);
    EXPECT_EQ(Text(b), c.start);
  }
  CZTBSTR b(u"a");
  // A negative count is a bad argument and not a size problem, so its code differs from the one
  // above.
  EXPECT_EQ(b.AppendBytes(&byte, -1), E_INVALIDARG);
  EXPECT_EQ(Text(b), u"a");
}

TEST(ZTBSTR, AppendBytesOfItsOwnText) {
  CZTBSTR b(u"hello");
  // With room for 64 characters the ten added bytes fit, so source and target stay in one buffer.
  // The second half of the test covers the case where the buffer moves.
  b.GetStr().Preallocate(64);
  EXPECT_EQ(b.AppendBytes(reinterpret_cast<const char*>(static_cast<BSTR>(b)), static_cast<int>(b.ByteLength())),
            S_OK);
  EXPECT_EQ(Text(b), u"hellohello");
  CZTBSTR tight(u"ab");  // no spare room: the buffer moves while appending
  EXPECT_EQ(tight.AppendBytes(reinterpret_cast<const char*>(static_cast<BSTR>(tight)), 4), S_OK);
  EXPECT_EQ(Text(tight), u"abab");
}

TEST(ZTBSTR, CaseAndResources) {
  CZTBSTR b(u"MiXed");
  EXPECT_EQ(b.ToUpper(), S_OK);
  EXPECT_EQ(Text(b), u"MIXED");
  EXPECT_EQ(b.ToLower(), S_OK);
  EXPECT_EQ(Text(b), u"mixed");
  // A load that fails returns false and keeps the old text.
  EXPECT_FALSE(b.LoadString(nullptr, 1));
  EXPECT_EQ(Text(b), u"mixed");
}

// Units are compared over the recorded length, and if one text is a prefix of the other, the
// shorter comes first. Zeros count as characters, so two zeros come before three and ab comes
// before ab followed by a zero.
TEST(ZTBSTR, ComparesWithWrappers) {
  struct Case {
    const char* name;
    U a;
    U b;
    int order;
  } cases[] = {
      {"a < b", u"a", u"b", -1},
      {"b > a", u"b", u"a", 1},
      {"same", u"same", u"same", 0},
      {"empty < x", U(), u"x", -1},
      {"both empty", U(), U(), 0},
      {"zeros > empty", U(3, u'\0'), U(), 1},
      {"zeros < longer zeros", U(2, u'\0'), U(3, u'\0'), -1},
      {"differs after a zero", U(u"ab\0c", 4), U(u"ab\0d", 4), -1},
      {"prefix < prefix and zero", u"ab", U(u"ab\0", 3), -1},
      {"same with zeros", U(u"a\0b", 3), U(u"a\0b", 3), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZTBSTR a = WithZeros(c.a), b = WithZeros(c.b);
    EXPECT_EQ(a < b, c.order < 0);
    EXPECT_EQ(a > b, c.order > 0);
    EXPECT_EQ(a == b, c.order == 0);
    EXPECT_EQ(a != b, c.order != 0);
    // Swapping the operands must mirror the result, which catches an operator that is right in one
    // direction only.
    EXPECT_EQ(b < a, c.order > 0);
    EXPECT_EQ(b > a, c.order < 0);
  }
}

// Text ends at its first zero; the wrapper's side keeps every recorded character.
TEST(ZTBSTR, OrdersAgainstText) {
  struct Case {
    const char* name;
    U wrapper;
    const WCHAR* text;
    int order;
  } cases[] = {
      {"less", u"a", u"b", -1},
      {"greater", u"b", u"a", 1},
      {"equal", u"abc", u"abc", 0},
      {"zero and more > its prefix", U(u"ab\0c", 4), u"ab", 1},
      {"null text counts as empty", U(), nullptr, 0},
      {"text > null", u"x", nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZTBSTR a = WithZeros(c.wrapper);
    U copy = c.text ? U(c.text) : U();
    // A pointer to writable characters may select another overload than a const one, so the same
    // text is passed in both forms; null stays null.
    WCHAR* mutableText = c.text ? copy.data() : nullptr;
    // Null text makes an empty string here, so the three forms must agree in the rows with null
    // too.
    CZTStringW str(c.text);
    EXPECT_EQ(a < c.text, c.order < 0);
    EXPECT_EQ(a > c.text, c.order > 0);
    EXPECT_EQ(a < mutableText, c.order < 0);
    EXPECT_EQ(a > mutableText, c.order > 0);
    EXPECT_EQ(a < str, c.order < 0);
    EXPECT_EQ(a > str, c.order > 0);
  }
}

TEST(ZTBSTR, EqualsTextByCodeUnits) {
  CZTBSTR b(u"abc");
  // Arrays that are not const decay to a writable pointer, so these lines can reach other
  // overloads than the literals do.
  WCHAR same[] = u"abc";
  WCHAR other[] = u"abd";
  EXPECT_TRUE(b == u"abc");
  EXPECT_TRUE(u"abc" == b);
  EXPECT_TRUE(b == same);
  EXPECT_FALSE(b != same);
  EXPECT_TRUE(b != other);
  EXPECT_TRUE(other != b);
  EXPECT_FALSE(b == static_cast<const WCHAR*>(nullptr));
  // Equality with plain text ends at the wrapper's first zero, while the ordering operators count
  // every recorded character: in OrdersAgainstText, ab with a zero and c is greater than ab. Do
  // not derive one from the other.
  EXPECT_TRUE(WithZeros(U(u"abc\0x", 5)) == u"abc");  // plain text ends at its zero

  const CZTStringW str(u"abc"), diff(u"abd");
  EXPECT_TRUE(b == str);
  EXPECT_TRUE(str == b);
  EXPECT_FALSE(b != str);
  EXPECT_TRUE(b != diff);
  EXPECT_TRUE(diff != b);
}

}  // namespace
