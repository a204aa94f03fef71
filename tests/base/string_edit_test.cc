// Search, edit, trim and extraction rules of the string classes.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <nimbic/base/zt_string.h>

#include "base/string_core.h"

namespace {

// Takes the length from the object, so text after an embedded zero reaches the comparison; a copy
// made from the plain pointer would end at that zero.
std::u16string Text(const CZTStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }

// Turns the outcome of a call into a value a table can compare. A call that throws nothing gives
// S_OK, so a missing error shows up as a mismatch with the expected failure code. Other exception
// types are not caught here and pass on to the test framework.
template <class F>
HRESULT ThrownCode(F f) {
  try {
    f();
  } catch (const CZTStringException& e) {
    return e.GetErrorCode();
  }
  return S_OK;
}

// Each row builds its own string inside a lambda without captures, so no state passes from row to
// row. The limits differ by member: for abc, GetAt accepts index 3, the terminator, and first
// fails at 4, while SetAt already fails at 3 because the terminator must not be overwritten.
// Mid(3, 2147483647) fails because start plus count passes INT_MAX. The oversized appends claim
// far more characters than their source has, so the size must be refused before anything is
// copied.
TEST(StringErrors, ContractViolationsThrowTheirCodes) {
  struct Case {
    const char* name;
    void (*call)();
    HRESULT code;
  } cases[] = {
      {"null text with count", [] { CZTStringW s(static_cast<const WCHAR*>(nullptr), 3); }, E_INVALIDARG},
      {"negative count", [] { CZTStringW s(u"abc", -1); }, E_OUTOFMEMORY},
      {"negative narrow count", [] { CZTStringA s("abc", -2); }, E_OUTOFMEMORY},
      {"negative zero count", [] { CZTStringW s(-1); }, E_OUTOFMEMORY},
      {"GetAt length+1", [] { CZTStringW(u"abc").GetAt(4); }, E_INVALIDARG},
      {"GetAt negative", [] { CZTStringA("abc").GetAt(-1); }, E_INVALIDARG},
      {"SetAt length", [] { CZTStringW s(u"abc"); s.SetAt(3, u'x'); }, E_INVALIDARG},
      {"SetString null", [] { CZTStringW s; s.SetString(nullptr, 2); }, E_INVALIDARG},
      {"Append null with count", [] { CZTStringA s; s.Append(nullptr, 2); }, E_INVALIDARG},
      {"Mid overflow", [] { CZTStringW(u"abcdef").Mid(3, 2147483647); }, E_INVALIDARG},
      {"Tokenize negative", [] { int pos = -1; CZTStringW(u"a").Tokenize(u",", pos); }, E_INVALIDARG},
      {"SpanIncluding null", [] { CZTStringW(u"a").SpanIncluding(nullptr); }, E_INVALIDARG},
      {"Format null", [] { CZTStringW s; s.Format(nullptr); }, E_INVALIDARG},
      {"narrow Format null", [] { CZTStringA s; s.Format(nullptr); }, E_INVALIDARG},
      {"Truncate past length", [] { CZTStringW s(u"ab"); s.Truncate(3); }, E_INVALIDARG},
      {"huge buffer", [] { CZTStringW s; s.GetBuffer(0x7FFFFFF0); }, E_OUTOFMEMORY},
      // Sizes whose byte count would pass the 32-bit header fields.
      {"wide append past the limit", [] { CZTStringW s(u"ab"); s.Append(u"x", INT_MAX); }, E_OUTOFMEMORY},
      {"narrow append past the limit", [] { CZTStringA s("ab"); s.Append("x", INT_MAX - 1); }, E_OUTOFMEMORY},
      {"narrow set length INT_MAX", [] { CZTStringA s; s.GetBufferSetLength(INT_MAX); }, E_OUTOFMEMORY},
      {"wide repeat INT_MAX", [] { CZTStringW s(u'x', INT_MAX); }, E_OUTOFMEMORY},
      {"wide count INT_MAX / 2", [] { CZTStringW s(INT_MAX / 2); }, E_OUTOFMEMORY},
      {"negative buffer length", [] { CZTStringW s(u"ab"); s.GetBufferSetLength(-1); }, E_INVALIDARG},
      {"ReleaseBuffer below -1", [] { CZTStringW s(u"ab"); s.ReleaseBuffer(-2); }, E_INVALIDARG},
  };
  // All rows fail on this one line, so the name is what tells them apart in the output.
  for (const auto& c : cases) EXPECT_EQ(ThrownCode(c.call), c.code) << c.name;
  CZTStringException e(E_OUTOFMEMORY);
  // Reading the message through the base class checks that a handler for std::exception also gets
  // a text that is not empty.
  const std::exception& base = e;
  EXPECT_NE(std::string(base.what()), "");
}

// An operation that throws must leave the old text in place. Both calls capture s by reference, so
// the last check sees the same object after two failures, one from a bad argument and one from a
// size that cannot be allocated.
TEST(StringErrors, FailedOperationKeepsTheText) {
  CZTStringW s(u"keep");
  EXPECT_EQ(ThrownCode([&] { s.SetString(nullptr, 1); }), E_INVALIDARG);
  EXPECT_EQ(ThrownCode([&] { s.Preallocate(0x7FFFFFF0); }), E_OUTOFMEMORY);
  EXPECT_EQ(s, u"keep");
}

TEST(StringRead, GetAtAndEmbeddedZeros) {
  // The count is needed here: built from the pointer alone, the string would end at the zero and
  // hold two characters, as the copy below does.
  CZTStringW s(u"ab\0cd", 5);
  EXPECT_EQ(s.GetLength(), 5);
  // Index 5 equals the length and reads the terminator, the highest index GetAt accepts.
  EXPECT_EQ(s.GetAt(5), 0);
  EXPECT_EQ(s.GetAt(3), u'c');
  EXPECT_EQ(std::u16string(s.GetString()), u"ab");  // plain pointer stops at the zero
  // The d lies behind the zero at index 2, so this search has to run by length and not stop at the
  // first zero.
  EXPECT_EQ(s.Find(u'd'), 4);
  EXPECT_EQ(s.ReverseFind(u'a'), 0);
  CZTStringW copy(s.GetString());
  EXPECT_EQ(copy.GetLength(), 2);
}

// The start may equal the length but not pass it: in six characters, an empty needle is found at
// 6, while a search from 7 gives -1. A negative start or a null needle also gives -1 and does not
// throw. FindOneOf looks for its whole argument in sequence, not for any one of its characters: in
// abcabc, ca is found at 2, but cb gives -1 although both letters occur.
TEST(StringSearch, FindRules) {
  const CZTStringW s(u"abcabc");
  struct Case {
    int got, want;
  } cases[] = {
      {s.Find(u'b'), 1},           {s.Find(u'b', 2), 4},      {s.Find(u'b', -1), -1},
      {s.Find(u'b', 6), -1},       {s.Find(u'z'), -1},        {s.Find(u"ca"), 2},
      {s.Find(u"bc", 2), 4},       {s.Find(u"", 6), 6},       {s.Find(u"a", 7), -1},
      {s.Find(nullptr), -1},       {s.Find(u"a", -1), -1},    {s.ReverseFind(u'c'), 5},
      {s.ReverseFind(u'z'), -1},   {s.FindOneOf(u"ca"), 2},   {s.FindOneOf(u"cb"), -1},
      {CZTStringW(u"axby").FindOneOf(u"xy"), -1}, {CZTStringW(u"axyb").FindOneOf(u"xy"), 1},
      {CZTStringA("axyb").FindOneOf("xy"), 1},    {CZTStringA("hello").Find("lo"), 3},
      // A needle longer than the rest of an exactly sized buffer: the match
      // must stop at the terminator, not compare past the block.
      {CZTStringA("ab").Find("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"), -1},
      {CZTStringA("xab").Replace("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", "-"), 0},
  };
  // These rows carry no name, so the index identifies the failing one. The results were already
  // computed while the table was built.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

// Insert and Delete return the length after the call, while Remove and Replace return how many
// places changed. Positions are clamped: Insert(-5) goes to the front, Insert(99) to the end, and
// Delete(4, 100) on abcdef removes only the last two. Replacement runs from left to right without
// overlap and does not search the text it has just inserted, so aaaa with aa for b gives two
// changes, and abab with ab for abab also gives two. Replacing a character by itself counts as no
// change.
TEST(StringEdit, InsertDeleteRemove) {
  struct Case {
    const char16_t* text;
    int (*edit)(CZTStringW&);
    int result;
    const char16_t* after;
  } cases[] = {
      {u"abc", [](CZTStringW& s) { return s.Insert(1, u'X'); }, 4, u"aXbc"},
      {u"abc", [](CZTStringW& s) { return s.Insert(-5, u"XY"); }, 5, u"XYabc"},
      {u"abc", [](CZTStringW& s) { return s.Insert(99, u"XY"); }, 5, u"abcXY"},
      {u"abc", [](CZTStringW& s) { return s.Insert(1, u""); }, 3, u"abc"},
      {u"abcdef", [](CZTStringW& s) { return s.Delete(1, 2); }, 4, u"adef"},
      {u"abcdef", [](CZTStringW& s) { return s.Delete(4, 100); }, 4, u"abcd"},
      {u"abcdef", [](CZTStringW& s) { return s.Delete(-3, 2); }, 4, u"cdef"},
      {u"abcdef", [](CZTStringW& s) { return s.Delete(2, -1); }, 6, u"abcdef"},
      {u"abcdef", [](CZTStringW& s) { return s.Delete(9); }, 6, u"abcdef"},
      {u"banana", [](CZTStringW& s) { return s.Remove(u'a'); }, 3, u"bnn"},
      {u"banana", [](CZTStringW& s) { return s.Remove(u'z'); }, 0, u"banana"},
      {u"aaaa", [](CZTStringW& s) { return s.Replace(u"aa", u"b"); }, 2, u"bb"},
      {u"aaaa", [](CZTStringW& s) { return s.Replace(u"", u"b"); }, 0, u"aaaa"},
      {u"aaaa", [](CZTStringW& s) { return s.Replace(nullptr, u"b"); }, 0, u"aaaa"},
      {u"a-b-c", [](CZTStringW& s) { return s.Replace(u"-", u"<->"); }, 2, u"a<->b<->c"},
      {u"a-b-c", [](CZTStringW& s) { return s.Replace(u"-", nullptr); }, 2, u"abc"},
      {u"abab", [](CZTStringW& s) { return s.Replace(u"ab", u"abab"); }, 2, u"abababab"},
      {u"banana", [](CZTStringW& s) { return s.Replace(u'a', u'o'); }, 3, u"bonono"},
      {u"banana", [](CZTStringW& s) { return s.Replace(u'a', u'a'); }, 0, u"banana"},
      {u"", [](CZTStringW& s) { return s.Replace(u'a', u'b'); }, 0, u""},
  };
  for (const auto& c : cases) {
    CZTStringW s(c.text);
    // The label copies each 16-bit unit into a char, which is enough because the texts in this
    // table are plain ASCII.
    EXPECT_EQ(c.edit(s), c.result) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(Text(s), c.after);
  }
}

// The length and not the first zero must bound the search. In the wide case both x become yy, so
// five characters grow to seven with the zero still between them. In the narrow case both ab
// vanish and only the zero is left, hence length 1.
TEST(StringEdit, ReplaceSearchesPastEmbeddedZeros) {
  CZTStringW s(u"xa\0ax", 5);
  EXPECT_EQ(s.Replace(u"x", u"yy"), 2);
  EXPECT_EQ(Text(s), std::u16string(u"yya\0ayy", 7));
  CZTStringA a("ab\0ab", 5);
  EXPECT_EQ(a.Replace("ab", ""), 2);
  EXPECT_EQ(a.GetLength(), 1);
}

TEST(StringEdit, NarrowNextCharacterRuleKeepsUtf8Whole) {
  // "é" is C3 A9: removing or replacing the byte A9 must not split it.
  CZTStringA s("\xC3\xA9-\xA9");
  // The byte A9 occurs twice, but the first belongs to the character started by C3, so only the
  // one after the dash counts as a match.
  EXPECT_EQ(s.Replace('\xA9', '#'), 1);
  EXPECT_STREQ(s, "\xC3\xA9-#");
  CZTStringA r("\xC3\xA9\xA9");
  // The first A9 completes the character begun by C3 and stays; the second stands alone and is
  // removed.
  EXPECT_EQ(r.Remove('\xA9'), 1);
  EXPECT_STREQ(r, "\xC3\xA9");
  CZTStringA rev("ab");
  EXPECT_STREQ(rev.MakeReverse(), "ba");
}

TEST(StringEdit, CaseMapping) {
  CZTStringW w(u"MiXed 123");
  // MakeUpper changes the object it is called on, so a temporary copy is used and w keeps its
  // mixed case for the next line.
  EXPECT_EQ(CZTStringW(w).MakeUpper(), u"MIXED 123");
  EXPECT_EQ(CZTStringW(w).MakeLower(), u"mixed 123");
  EXPECT_EQ(CZTStringA("MiXed").MakeUpper(), "MIXED");
  EXPECT_EQ(CZTStringA("MiXed").MakeLower(), "mixed");
  EXPECT_EQ(CZTStringW(u"abc").CompareNoCase(u"ABC"), 0);
  EXPECT_LT(CZTStringW(u"abc").CompareNoCase(u"ABD"), 0);
  // A null operand ranks below this text and does not throw; Compare further down gives the same
  // 1.
  EXPECT_EQ(CZTStringW(u"abc").CompareNoCase(nullptr), 1);
  EXPECT_EQ(CZTStringA("HeLLo").CompareNoCase("hello"), 0);
  EXPECT_GT(CZTStringA("hellp").CompareNoCase("HELLO"), 0);
  // Where one text is a prefix of the other, the shorter one comes first, whatever the case of the
  // letters.
  EXPECT_LT(CZTStringA("hell").CompareNoCase("HELLO"), 0);
  EXPECT_EQ(CZTStringW(u"abc").Collate(u"abc"), 0);
  EXPECT_LT(CZTStringW(u"abc").Collate(u"abd"), 0);
  EXPECT_EQ(CZTStringW(u"ABC").CollateNoCase(u"abc"), 0);
}

TEST(StringCompare, OperatorsAndCharacters) {
  CZTStringW a(u"abc"), b(u"abd");
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a <= u"abc");
  // With the literal on the left, these forms need operators that take the plain pointer as first
  // operand.
  EXPECT_TRUE(u"abd" > a);
  EXPECT_TRUE(b >= a);
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(u"abc" == a);
  EXPECT_EQ(a.Compare(nullptr), 1);
  EXPECT_LT(CZTStringW(u"a").Compare(u"\xFFFF"), 0);  // unsigned code units
  // Compared as a signed char, FF would be -1 and come before the letter a. The same holds for
  // FFFF as a signed 16-bit unit in the line above.
  EXPECT_LT(CZTStringA("a").Compare("\xFF"), 0);
  EXPECT_TRUE(CZTStringW(u"x") == u'x');
  EXPECT_TRUE(u'x' == CZTStringW(u"x"));
  // A string equals a character only if it consists of exactly that one; a matching first
  // character is not enough.
  EXPECT_FALSE(CZTStringW(u"xx") == u'x');
  EXPECT_TRUE(CZTStringA("xy") != 'x');
}

TEST(StringEdit, AssignmentAndConcatenation) {
  CZTStringW s;
  s = u'q';
  EXPECT_EQ(s, u"q");
  // Assigning the zero character empties the string; it does not make a string of length one that
  // holds a zero.
  s = u'\0';
  EXPECT_TRUE(s.IsEmpty());
  s = u"text";
  // The cast gives the null a pointer type, so overload resolution picks the text assignment. Null
  // text empties the string.
  s = static_cast<const WCHAR*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  CZTStringW a(u"ab"), b(u"cd");
  CZTStringW c = a + b;
  EXPECT_EQ(c, u"abcd");
  // The sum is allocated at its exact size, 2 + 2 characters, with no spare room.
  EXPECT_EQ(c.GetAllocLength(), 4);
  EXPECT_EQ(a + u"!", u"ab!");
  EXPECT_EQ(u"<" + a, u"<ab");
  EXPECT_EQ(a + u'x', u"abx");
  EXPECT_EQ(u'x' + a, u"xab");
  EXPECT_EQ(CZTStringA("a") + "b" + 'c', "abc");
  CZTStringW m(std::move(c));
  EXPECT_EQ(m, u"abcd");
  // Reading c after the move is intended: the class leaves the source as a usable empty string.
  EXPECT_TRUE(c.IsEmpty());
}

// Each source here points into the string being changed. Such a call has to keep hold of the
// source while its buffer is rewritten, detached from another owner or reallocated; otherwise it
// would read text already overwritten or freed.
TEST(StringEdit, SelfOverlappingSetStringAndAppend) {
  CZTStringW s(u"hello world");
  // Source and target overlap in one buffer: five characters from offset 6 move to the front.
  s.SetString(s.GetString() + 6, 5);
  EXPECT_EQ(s, u"world");

  CZTStringW shared(u"abcdef");
  CZTStringW keep = shared;
  // The string has to leave the shared buffer before writing, yet its source lies in that same
  // buffer, which keep must still see unchanged.
  shared.SetString(shared.GetString() + 2, 3);  // source inside a shared buffer
  EXPECT_EQ(shared, u"cde");
  EXPECT_EQ(keep, u"abcdef");

  CZTStringW grow(u"abc");
  // The pointer and length are fetched anew in each pass, since the previous append may have moved
  // the buffer. Six doublings turn 3 characters into 3 * 64 = 192.
  for (int i = 0; i < 6; ++i) grow.Append(grow.GetString(), grow.GetLength());  // reallocates each time
  EXPECT_EQ(grow.GetLength(), 3 * 64);
  EXPECT_EQ(grow.Find(u"abcabc"), 0);
  // 189 is 192 - 3, so this reads the last copy and shows that the tail was filled correctly too.
  EXPECT_EQ(grow.Mid(189), u"abc");

  CZTStringW roomy(u"abc");
  roomy.Preallocate(64);  // appends of its own text that need no reallocation
  // Adds bc to abc, giving abcbc; the next line doubles that to ten characters.
  roomy.Append(roomy.GetString() + 1, 2);
  roomy.Append(roomy);
  EXPECT_EQ(roomy, u"abcbcabcbc");

  // Replacement texts taken from the string itself, which has to grow.
  CZTStringW rep(u"a-b");
  // The replacement is the whole text a-b, so the dash becomes a-b and the result is a, a-b, b. If
  // the text were changed in place first, the replacement would change with it.
  EXPECT_EQ(rep.Replace(u"-", rep.GetString()), 1);
  EXPECT_EQ(rep, u"aa-bb");
  CZTStringA from("xyxy");
  // Here the needle itself lies in the string, at its second xy. It must still read xy for the
  // second match, although writing the result covers that place.
  EXPECT_EQ(from.Replace(from.GetString() + 2, "z"), 2);
  EXPECT_EQ(from, "zz");
  // Its own BSTR, with an embedded zero, appended through a reallocation.
  CZTStringW bstr(u"ab\0c", 4);
  bstr.AppendBSTR(bstr.GetBSTR());
  EXPECT_EQ(Text(bstr), std::u16string(u"ab\0cab\0c", 8));

  CZTStringA a("xyz");
  a.Append(a);
  // The text is xyzxyz by now, so its tail from index 1, yzxyz, is added and makes eleven
  // characters.
  a += a.GetString() + 1;
  EXPECT_EQ(a, "xyzxyzyzxyz");
  // Inserts the eight characters from index 3, xyzyzxyz, after the first x. Making room shifts the
  // very characters that are being inserted.
  a.Insert(1, a.GetString() + 3);
  EXPECT_EQ(a, "xxyzyzxyzyzxyzyzxyz");
}

// A set is a group of single characters, so their order does not matter: TrimRight with yx strips
// xy from the end of xyaxy and stops at a. An empty or null set strips nothing. Blanks inside the
// text stay, and the wide space 3000 does not count as white space.
TEST(StringTrim, Rules) {
  struct Case {
    const char16_t* text;
    // The explicit return type in each lambda is needed: without it the lambda would return a copy
    // and would not convert to this pointer type.
    CZTStringW& (*trim)(CZTStringW&);
    const char16_t* after;
  } cases[] = {
      {u" \t\r\n x y \v\f", [](CZTStringW& s) -> CZTStringW& { return s.Trim(); }, u"x y"},
      {u"  x  ", [](CZTStringW& s) -> CZTStringW& { return s.TrimLeft(); }, u"x  "},
      {u"  x  ", [](CZTStringW& s) -> CZTStringW& { return s.TrimRight(); }, u"  x"},
      {u"   ", [](CZTStringW& s) -> CZTStringW& { return s.Trim(); }, u""},
      {u"xxaxx", [](CZTStringW& s) -> CZTStringW& { return s.Trim(u'x'); }, u"a"},
      {u"xyaxy", [](CZTStringW& s) -> CZTStringW& { return s.TrimRight(u"yx"); }, u"xya"},
      {u"xyaxy", [](CZTStringW& s) -> CZTStringW& { return s.TrimLeft(u"yx"); }, u"axy"},
      {u"xyaxy", [](CZTStringW& s) -> CZTStringW& { return s.Trim(u""); }, u"xyaxy"},
      {u"xyaxy", [](CZTStringW& s) -> CZTStringW& { return s.Trim(static_cast<const WCHAR*>(nullptr)); }, u"xyaxy"},
      {u"a b", [](CZTStringW& s) -> CZTStringW& { return s.Trim(); }, u"a b"},
      {u"\x3000x\x3000", [](CZTStringW& s) -> CZTStringW& { return s.Trim(); }, u"\x3000x\x3000"},
  };
  for (const auto& c : cases) {
    CZTStringW s(c.text);
    // Trimming returns the object itself and not a copy, which is what makes chained calls work on
    // one string.
    EXPECT_EQ(&c.trim(s), &s);
    EXPECT_EQ(Text(s), c.after);
  }
  CZTStringA a("\t narrow \n");
  EXPECT_STREQ(a.Trim(), "narrow");
  EXPECT_STREQ(CZTStringA("--a--").TrimLeft('-'), "a--");
}

TEST(StringExtract, MidLeftRight) {
  const CZTStringW s(u"abcdef");
  // Equal headers mean that two strings use the same buffer. This pointer is valid only while s
  // lives and keeps its buffer, and s is const here.
  const ZtStringData* whole = nimbic::base::HeaderOf(s.GetString());
  // Out of range arguments are clamped: Mid(-1, 2) starts at 0 and still takes two characters,
  // Mid(4, 100) takes the two that are left, and a negative count or a start past the end gives an
  // empty string. Only a start plus count that overflows throws, as the error table shows.
  struct Case {
    CZTStringW got;
    const char16_t* want;
  } cases[] = {
      {s.Mid(3), u"def"},       {s.Mid(2, 3), u"cde"},     {s.Mid(-1, 2), u"ab"},
      {s.Mid(4, 100), u"ef"},   {s.Mid(11, 2), u""},       {s.Mid(6), u""},
      {s.Mid(2, -1), u""},      {s.Left(2), u"ab"},        {s.Left(-1), u""},
      {s.Left(100), u"abcdef"}, {s.Right(2), u"ef"},       {s.Right(-4), u""},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.got), c.want);
  // Asking for the entire text must share the buffer and not copy it. Right(7) exceeds the length
  // of 6 and is treated the same way.
  EXPECT_EQ(nimbic::base::HeaderOf(s.Mid(0, 6).GetString()), whole);
  EXPECT_EQ(nimbic::base::HeaderOf(s.Left(6).GetString()), whole);
  EXPECT_EQ(nimbic::base::HeaderOf(s.Right(7).GetString()), whole);
  EXPECT_EQ(CZTStringA("narrow").Mid(1, 3), "arr");
  EXPECT_EQ(CZTStringA("narrow").Right(3), "row");
}

// Runs of separators count as one, and those at the front are skipped, so the row a,b,,c gives
// three tokens and no empty one. A start inside a token returns its rest: abc,d from 2 begins with
// c.
TEST(StringExtract, Tokenize) {
  struct Case {
    const char16_t* text;
    const char16_t* set;
    int start;
    std::vector<std::u16string> tokens;
  } cases[] = {
      {u"a,b,,c", u",", 0, {u"a", u"b", u"c"}},
      {u",,a;b,", u",;", 0, {u"a", u"b"}},
      {u",,,", u",", 0, {}},
      {u"", u",", 0, {}},
      {u"abc,d", u",", 2, {u"c", u"d"}},
      {u"abc", u",", 10, {}},
  };
  for (const auto& c : cases) {
    CZTStringW s(c.text);
    int pos = c.start;
    std::vector<std::u16string> got;
    // The position is tested after each call, so it has to stay different from -1 together with
    // the last real token; only the call that finds nothing more sets -1.
    for (CZTStringW t = s.Tokenize(c.set, pos); pos != -1; t = s.Tokenize(c.set, pos)) {
      got.push_back(Text(t));
      // Stops the test if the position never reaches -1. The longest row has three tokens, so ten
      // is well out of reach.
      ASSERT_LT(got.size(), 10u);
    }
    EXPECT_EQ(got, c.tokens);
  }
  // With no set the rest is returned and the position stays.
  CZTStringW s(u"abcdef");
  int pos = 2;
  EXPECT_EQ(s.Tokenize(u"", pos), u"cdef");
  // Since the position does not advance without a set, a loop like the one above would not end in
  // this case. Only a start at the end of the text sets -1.
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(s.Tokenize(nullptr, pos), u"cdef");
  pos = 6;
  EXPECT_TRUE(s.Tokenize(nullptr, pos).IsEmpty());
  EXPECT_EQ(pos, -1);
  // The final empty token after the last one.
  CZTStringW t(u"a,b");
  pos = 0;
  EXPECT_EQ(t.Tokenize(u",", pos), u"a");
  // After b the position is not yet -1, although the text is used up; the caller needs one more
  // call to see the end.
  EXPECT_EQ(t.Tokenize(u",", pos), u"b");
  CZTStringW last = t.Tokenize(u",", pos);
  EXPECT_TRUE(last.IsEmpty());
  EXPECT_EQ(pos, -1);
}

// Takes the leading run of characters that are in the set and stops at the first other one, so a
// text that starts outside the set gives an empty result. An empty set is allowed and matches
// nothing, while a null set throws.
TEST(StringExtract, SpanIncluding) {
  EXPECT_EQ(CZTStringW(u"123abc").SpanIncluding(u"0123456789"), u"123");
  EXPECT_EQ(CZTStringW(u"abc").SpanIncluding(u"0123456789"), u"");
  EXPECT_EQ(CZTStringW(u"abc").SpanIncluding(u""), u"");
  EXPECT_EQ(CZTStringW(u"aaa").SpanIncluding(u"a"), u"aaa");
}

}  // namespace
