// BSTR interplay of the wide string, and its VARIANT and GUID constructors.
#include <gtest/gtest.h>

#include <string>

#include <nimbic/base/zt_string.h>

namespace {

// Stands in for a component method with an output BSTR argument.
void FillOut(BSTR* out, const char16_t* text, UINT n) { *out = SysAllocStringLen(text, n); }

// Builds from pointer and length, so text behind an embedded zero is compared too.
std::u16string Text(const CZTStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }

// The wide buffer itself serves as the BSTR: same address, and a length prefix that already says 7
// for "pass me".
TEST(StringBstr, GetBstrNeedsNoCopy) {
  CZTStringW s(u"pass me");
  BSTR b = s.GetBSTR();
  EXPECT_EQ(b, s.GetString());
  EXPECT_EQ(SysStringLen(b), 7u);
}

// FillOut writes a BSTR into the slot behind the string's back, so the string learns of it only
// when a member looks. Each reader is the first member called after that. The zero inside
// "from\0com" shows that the length comes from the BSTR (8) and not from a search for a terminator
// (4).
TEST(StringBstr, PendingBstrIsTakenInByTheNextMember) {
  using Read = std::u16string (*)(CZTStringW&);
  const Read readers[] = {
      [](CZTStringW& s) { return std::u16string(s.GetString(), s.GetLength()); },
      [](CZTStringW& s) { return Text(CZTStringW(s)); },  // copying takes in on the argument
      [](CZTStringW& s) { return Text(s.Refresh()); },
      [](CZTStringW& s) { return std::u16string(s.GetBSTR(), SysStringLen(s.GetBSTR())); },
      [](CZTStringW& s) { return Text(s.Mid(0)); },
      [](CZTStringW& s) {
        s.Append(u"");
        return Text(s);
      },
  };
  for (Read read : readers) {
    CZTStringW s(u"old");
    FillOut(s.GetBSTRPtr(), u"from\0com", 8);
    EXPECT_EQ(read(s), std::u16string(u"from\0com", 8));
    EXPECT_EQ(s.GetLength(), 8);
  }
}

TEST(StringBstr, AppendingWithRoomTakesInFirst) {
  using Add = void (*)(CZTStringW&);
  // Each form adds exactly one '!', the last because its count of 1 cuts "!?", so one expected
  // text of 8 + 1 = 9 units fits them all.
  const Add adds[] = {
      [](CZTStringW& s) { s.AppendChar(u'!'); },
      [](CZTStringW& s) { s += u'!'; },
      [](CZTStringW& s) { s.Append(u"!?", 1); },
  };
  for (Add add : adds) {
    CZTStringW s(u"old");
    // Without spare room the append would have to reallocate, and the in-place path, which could
    // write behind "old" instead of the pending text, would go untested.
    s.Preallocate(32);  // room enough for the in-place append
    FillOut(s.GetBSTRPtr(), u"from\0com", 8);
    add(s);
    EXPECT_EQ(Text(s), std::u16string(u"from\0com!", 9));
  }
}

// These members replace the whole text, so the pending BSTR has to be released and must not show
// up afterwards. LoadString belongs here even though it fails and returns 0.
TEST(StringBstr, AssignmentFreesThePendingBstrUnread) {
  using Assign = void (*)(CZTStringW&);
  const Assign assigns[] = {
      [](CZTStringW& s) { s = u"new"; },
      [](CZTStringW& s) { s = CZTStringW(u"new"); },
      [](CZTStringW& s) { s = u'n'; },
      [](CZTStringW& s) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = 7;
        s = v;
      },
      [](CZTStringW& s) { s.Empty(); },
      [](CZTStringW& s) { EXPECT_EQ(s.LoadString(nullptr, 101), 0); },
  };
  for (Assign assign : assigns) {
    CZTStringW s(u"old");
    FillOut(s.GetBSTRPtr(), u"dropped", 7);
    assign(s);
    EXPECT_EQ(s.Find(u"dropped"), -1);  // and ASan reports a leak if it was not freed
  }
}

// b still shares its buffer with a when the slot is requested. If the slot stayed in the shared
// buffer, "mine" would appear in a as well.
TEST(StringBstr, GetBstrPtrUnsharesFirst) {
  CZTStringW a(u"shared");
  CZTStringW b = a;
  FillOut(b.GetBSTRPtr(), u"mine", 4);
  EXPECT_EQ(a, u"shared");
  EXPECT_EQ(b, u"mine");
}

// Empty strings share one nil buffer, so a slot inside it would hand the BSTR to every empty
// string; b staying empty shows that a got a buffer of its own first.
TEST(StringBstr, EmptyStringGetsItsOwnSlot) {
  CZTStringW a, b;
  FillOut(a.GetBSTRPtr(), u"filled", 6);
  EXPECT_EQ(a, u"filled");
  EXPECT_TRUE(b.IsEmpty());
}

// Format discards the pending text and leaves "5", while AppendFormat has to take it in before
// adding, which gives "pending+6".
TEST(StringBstr, FormatAndAppendFormatTakeInFirst) {
  CZTStringW s;
  FillOut(s.GetBSTRPtr(), u"pending", 7);
  s.Format(u"%d", 5);
  EXPECT_EQ(s, u"5");
  FillOut(s.GetBSTRPtr(), u"pending", 7);
  s.AppendFormat(u"+%d", 6);
  EXPECT_EQ(s, u"pending+6");
}

TEST(StringBstr, MembersThatDoNotTakeIn) {
  CZTStringW s(u"abc");
  FillOut(s.GetBSTRPtr(), u"xyz", 3);
  EXPECT_EQ(s[0], u'a');  // not taken in yet
  s.SetString(u"other");
  EXPECT_EQ(s, u"xyz");  // the pending BSTR replaced the text at the next take-in
  CZTStringW d(u"d");
  FillOut(d.GetBSTRPtr(), u"dropped with the string", 23);  // destructor frees it
}

// The copy made by AllocSysString has its own address and is freed by the caller. SetSysString
// replaces the BSTR that target held and returns the new one, so only the new one is freed here.
// AppendBSTR goes by the stored length: "x" plus the 3 units of "y\0z" makes 4, and a null BSTR
// adds nothing.
TEST(StringBstr, AllocAndSetSysString) {
  CZTStringW s(u"a\0b", 3);
  BSTR copy = s.AllocSysString();
  EXPECT_EQ(SysStringLen(copy), 3u);
  EXPECT_EQ(std::u16string(copy, 3), std::u16string(u"a\0b", 3));
  EXPECT_NE(copy, s.GetBSTR());
  SysFreeString(copy);

  BSTR target = SysAllocString(u"previous contents");
  BSTR result = s.SetSysString(&target);
  EXPECT_EQ(result, target);
  EXPECT_EQ(SysStringLen(target), 3u);
  SysFreeString(target);

  CZTStringW w(u"x");
  BSTR extra = SysAllocStringLen(u"y\0z", 3);
  w.AppendBSTR(extra);
  EXPECT_EQ(Text(w), std::u16string(u"xy\0z", 4));
  w.AppendBSTR(nullptr);
  EXPECT_EQ(w.GetLength(), 4);
  SysFreeString(extra);
}

TEST(StringVariant, ConvertsThroughBstr) {
  VARIANT i4;
  VariantInit(&i4);
  i4.vt = VT_I4;
  i4.lVal = -42;
  EXPECT_EQ(CZTStringW(i4), u"-42");

  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocStringLen(u"cut\0here", 8);
  CZTStringW s(text);
  EXPECT_EQ(s.GetLength(), 3);  // up to the first zero
  s += i4;
  EXPECT_EQ(s, u"cut-42");
  VariantClear(&text);
  EXPECT_EQ(i4.vt, VT_I4);  // the source is not changed

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = VT_UNKNOWN;
  bad.punkVal = nullptr;
  // The exception has to carry a failure code from the conversion, not the E_INVALIDARG used for
  // bad arguments.
  try {
    CZTStringW fail(bad);
    ADD_FAILURE() << "no exception";
  } catch (const CZTStringException& e) {
    EXPECT_TRUE(FAILED(e.GetErrorCode()));
    EXPECT_NE(e.GetErrorCode(), E_INVALIDARG);
  }
  CZTStringW keep(u"keep");
  // A failed assignment must leave the old text in place, so the conversion has to succeed before
  // the string is changed.
  EXPECT_THROW(keep = bad, CZTStringException);
  EXPECT_EQ(keep, u"keep");
}

// The length is 32 hex digits, 4 hyphens and 2 braces, 38 in all. The first two bytes of Data4
// form the fourth group, and the other six the last.
TEST(StringGuid, RegistryForm) {
  const GUID g = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  CZTStringW s(g);
  EXPECT_EQ(s, u"{0123ABCD-4567-89EF-0123-456789ABCDEF}");
  EXPECT_EQ(s.GetLength(), 38);
  EXPECT_EQ(CZTStringW(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
}

}  // namespace
