// System strings, identifiers, variants, arrays and memory streams.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include <nimbic/platform/bstr.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/guid.h>
#include <nimbic/platform/safearray.h>
#include <nimbic/platform/stream.h>
#include <nimbic/platform/variant.h>

#include "support/counted.h"

namespace {

// Takes the length from the BSTR's prefix, so zeros inside the text are kept.
std::u16string Text(BSTR b) { return std::u16string(b, SysStringLen(b)); }

// The text has a zero in the middle, so a length found by searching for the terminator would be 1
// and not 3. The prefix counts bytes, 3 * 2 = 6, and leaves out the terminator.
TEST(Bstr, LayoutHasByteLengthBeforeTextAndZeroAfter) {
  const char16_t text[] = {u'a', 0, u'b'};
  BSTR b = SysAllocStringLen(text, 3);
  ASSERT_NE(b, nullptr);
  std::uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(Text(b), std::u16string(text, 3));
  SysFreeString(b);
}

TEST(Bstr, NullAndOddByteLengths) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR b = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(b), 3u);
  // Three bytes hold one whole character; the odd byte shows only in the byte length.
  EXPECT_EQ(SysStringLen(b), 1u);
  // Two zero bytes must follow even an odd number of data bytes, hence five bytes compared.
  EXPECT_EQ(std::memcmp(b, "abc\0\0", 5), 0);
  SysFreeString(b);
  // A null source still allocates; the four characters read as zeros.
  BSTR z = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(Text(z), std::u16string(4, u'\0'));
  SysFreeString(z);
}

TEST(Bstr, ReallocFromOwnText) {
  BSTR b = SysAllocString(u"hello world");
  // The source lies inside the string being replaced (offset 6 of "hello world"), so the old block
  // must not be freed or overwritten before its text is copied.
  ASSERT_TRUE(SysReAllocStringLen(&b, b + 6, 5));
  EXPECT_EQ(Text(b), u"world");
  ASSERT_TRUE(SysReAllocString(&b, u"x"));
  EXPECT_EQ(Text(b), u"x");
  SysFreeString(b);
}

TEST(Guid, RegistryFormRoundTrip) {
  const GUID g = {0x6517DD27, 0xEA6F, 0x4947, {0x9D, 0xEA, 0xF9, 0xC4, 0x87, 0xBB, 0x10, 0x20}};
  WCHAR buf[39];
  // The text is 38 characters and needs 39 with its terminator. The result leaves the terminator
  // out, and a buffer one too small gives 0.
  ASSERT_EQ(StringFromGUID2(g, buf, 39), 38);
  EXPECT_EQ(std::u16string(buf), u"{6517DD27-EA6F-4947-9DEA-F9C487BB1020}");
  EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);
  GUID back{};
  // Lower-case digits are accepted on input, although output is upper case.
  ASSERT_EQ(GUIDFromString(u"{6517dd27-ea6f-4947-9dea-f9c487bb1020}", &back), S_OK);
  EXPECT_EQ(back, g);
}

TEST(Guid, MalformedTextIsRefused) {
  // In order: empty, no braces, one digit short, one digit too many, a missing hyphen, and a G
  // among the hex digits.
  const char16_t* bad[] = {u"", u"6517DD27-EA6F-4947-9DEA-F9C487BB1020",
                           u"{6517DD27-EA6F-4947-9DEA-F9C487BB102}", u"{6517DD27-EA6F-4947-9DEA-F9C487BB10200}",
                           u"{6517DD27EA6F-4947-9DEA-F9C487BB1020}", u"{6517DD2G-EA6F-4947-9DEA-F9C487BB1020}"};
  for (const char16_t* t : bad) {
    GUID g = GUID_NULL;
    EXPECT_EQ(GUIDFromString(t, &g), E_INVALIDARG) << std::string(t, t + std::char_traits<char16_t>::length(t));
    EXPECT_EQ(g, GUID_NULL);
  }
}

// Holds only scalar variants here, so plain copies of v own nothing and need no VariantClear.
struct ToTextCase {
  VARIANT v;
  const char16_t* text;
};

// Sets only the type; the caller must fill the union member that matches it before use.
VARIANT Make(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

TEST(Variant, ScalarsConvertToText) {
  std::vector<ToTextCase> cases;
  VARIANT v = Make(VT_I4); v.lVal = -42; cases.push_back({v, u"-42"});
  v = Make(VT_UI4); v.ulVal = 4000000000u; cases.push_back({v, u"4000000000"});
  v = Make(VT_I8); v.llVal = -9000000000LL; cases.push_back({v, u"-9000000000"});
  v = Make(VT_R8); v.dblVal = 1.5; cases.push_back({v, u"1.5"});
  v = Make(VT_R8); v.dblVal = 1e20; cases.push_back({v, u"1E+20"});
  // VARIANT_TRUE is -1, and the text is that number, not a word.
  v = Make(VT_BOOL); v.boolVal = VARIANT_TRUE; cases.push_back({v, u"-1"});
  v = Make(VT_UI1); v.bVal = 200; cases.push_back({v, u"200"});
  v = Make(VT_EMPTY); cases.push_back({v, u""});
  for (const auto& c : cases) {
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(VariantChangeType(&out, &c.v, 0, VT_BSTR), S_OK);
    ASSERT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(Text(out.bstrVal), std::u16string(c.text));
    // Each conversion gives out a new string owned by this variant, so it is freed every round.
    VariantClear(&out);
  }
}

// Spaces around the number are ignored. 123 fits a byte, while 70000 is above the 32767 limit of
// VT_I2 and reports overflow; text that is no number, and VT_NULL, report a type mismatch instead.
TEST(Variant, TextToNumbersAndFailures) {
  VARIANT s = Make(VT_BSTR);
  s.bstrVal = SysAllocString(u" 123 ");
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &s, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 123);
  EXPECT_EQ(VariantChangeType(&out, &s, 0, VT_UI1), S_OK);
  EXPECT_EQ(out.bVal, 123);
  SysReAllocString(&s.bstrVal, u"70000");
  EXPECT_EQ(VariantChangeType(&out, &s, 0, VT_I2), DISP_E_OVERFLOW);
  SysReAllocString(&s.bstrVal, u"abc");
  EXPECT_EQ(VariantChangeType(&out, &s, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VariantClear(&s);
  VARIANT null = Make(VT_NULL);
  EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
}

TEST(Variant, InPlaceConversionFreesTheOldString) {
  VARIANT v = Make(VT_BSTR);
  v.bstrVal = SysAllocString(u"7");
  // Source and destination are the same variant, so the text must be read before its string is
  // freed and the number stored over it.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I8), S_OK);
  EXPECT_EQ(v.vt, VT_I8);
  EXPECT_EQ(v.llVal, 7);
  VARIANT copy;
  VariantInit(&copy);
  VARIANT b = Make(VT_BSTR);
  b.bstrVal = SysAllocString(u"dup");
  ASSERT_EQ(VariantCopy(&copy, &b), S_OK);
  // The copy has its own string; with a shared one, the two VariantClear calls below would free it
  // twice.
  EXPECT_NE(copy.bstrVal, b.bstrVal);
  EXPECT_EQ(Text(copy.bstrVal), u"dup");
  VariantClear(&copy);
  VariantClear(&b);
}

TEST(SafeArray, VectorOfBytes) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SafeArrayGetDim(a), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(a), 1u);
  LONG lo = -1, hi = -1;
  // Dimensions are numbered from 1. With lower bound 0 and 5 elements the upper bound is 0 + 5 - 1
  // = 4.
  EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 4);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  EXPECT_EQ(std::memcmp(data, "\0\0\0\0\0", 5), 0);
  // The refused call must leave the array usable, since it is unlocked and destroyed right after.
  EXPECT_NE(SafeArrayDestroy(a), S_OK);  // locked
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 1), nullptr);
}

// The upper bound is lower bound + count - 1 only where that fits a LONG.
TEST(SafeArrayBounds, AnUpperBoundPastTheLongRangeIsRefused) {
  constexpr LONG kMax = std::numeric_limits<LONG>::max();
  constexpr LONG kMin = std::numeric_limits<LONG>::min();
  struct Case {
    LONG lower;
    ULONG count;
    bool fits;
    // Only meaningful when fits is true.
    LONG upper;
  };
  const Case cases[] = {
      {kMax, 1, true, kMax},      {kMax, 2, false, 0},      {kMax - 9, 10, true, kMax},
      {kMax - 9, 11, false, 0},   {kMin, 0, false, 0},      {kMin, 1, true, kMin},
      {0, 0, true, -1},           {-5, 3, true, -3},
  };
  // Starting at kMax - 9, ten elements end exactly at kMax and eleven would pass it. An empty
  // array ends one below its lower bound: -1 for 0, but for kMin that value does not exist.
  for (const Case& k : cases) {
    SAFEARRAY* made = SafeArrayCreateVector(VT_UI1, k.lower, k.count);
    EXPECT_EQ(made != nullptr, k.fits) << k.lower << " + " << k.count;
    if (made) {
      LONG hi = 0;
      EXPECT_EQ(SafeArrayGetUBound(made, 1, &hi), S_OK);
      EXPECT_EQ(hi, k.upper);
      SafeArrayDestroy(made);
    }
    // A descriptor filled by hand with the same bounds.
    SAFEARRAY byHand{};
    // Bypasses SafeArrayCreateVector, which shows that SafeArrayGetUBound checks the range itself
    // and does not rely on the array having been created with good bounds.
    byHand.cDims = 1;
    byHand.cbElements = 1;
    byHand.rgsabound[0].lLbound = k.lower;
    byHand.rgsabound[0].cElements = k.count;
    LONG hi = 7;
    EXPECT_EQ(SafeArrayGetUBound(&byHand, 1, &hi), k.fits ? S_OK : static_cast<HRESULT>(0x8002000Au));
    EXPECT_EQ(hi, k.fits ? k.upper : 7) << "untouched when refused";
  }
}

TEST(MemoryStream, WriteSeekReadAndClone) {
  ComPtr<IStream> s;
  ASSERT_EQ(CreateMemoryStream(&s), S_OK);
  ULONG n = 0;
  ASSERT_EQ(s->Write("abcdef", 6, &n), S_OK);
  EXPECT_EQ(n, 6u);
  ULONGLONG pos = 99;
  // The stream has 6 bytes, so 4 back from the end is position 2.
  ASSERT_EQ(s->Seek(-4, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos, 2u);
  char buf[8] = {};
  // Asking for 8 bytes with 4 left is a short read: S_FALSE, with the true count in n. The zeroed
  // buffer ends the text for the comparison below.
  EXPECT_EQ(s->Read(buf, 8, &n), S_FALSE);
  EXPECT_EQ(n, 4u);
  EXPECT_STREQ(buf, "cdef");
  EXPECT_EQ(s->Seek(-1, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
  ComPtr<IStream> c;
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  // The clone reads the same bytes; the source is moved back to 0 first so that reading starts at
  // "abc".
  ASSERT_EQ(s->Clone(&c), S_OK);
  ASSERT_EQ(c->Read(buf, 3, &n), S_OK);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // Writing past the end grows the stream with zeros in the gap.
  ASSERT_EQ(s->Seek(10, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(s->Write("z", 1, nullptr), S_OK);
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, 0), S_OK);
  // The write at position 10 adds one byte, so the size is 11; positions 6 to 9 are the gap.
  EXPECT_EQ(st.cbSize, 11u);
  ComPtr<ISequentialStream> seq;
  EXPECT_EQ(s.As(IID_ISequentialStream, &seq), S_OK);
}

}  // namespace

namespace {

using CountedObject = nimbic::testing::Counted;

TEST(ComPtrMove, AssignmentTakesTheReferenceAndReleasesTheOld) {
  CountedObject a, b;
  // Adopt takes over the reference the object already has without adding one, which is why b still
  // counts 1 after the move.
  ComPtr<IUnknown> pa = ComPtr<IUnknown>::Adopt(&a);
  ComPtr<IUnknown> pb = ComPtr<IUnknown>::Adopt(&b);
  pa = std::move(pb);
  EXPECT_EQ(a.refs, 0u);
  EXPECT_EQ(b.refs, 1u);
  EXPECT_EQ(pa.Get(), &b);
  EXPECT_EQ(pb.Get(), nullptr);
  // Moving a pointer onto itself must not release the object or clear the pointer; the alias makes
  // both sides the same variable.
  ComPtr<IUnknown>& self = pa;
  pa = std::move(self);
  EXPECT_EQ(pa.Get(), &b);
  EXPECT_EQ(b.refs, 1u);
  // Gives up b without releasing it, so pa's destructor leaves the count of this local object
  // alone.
  pa.Detach();
}

}  // namespace
