/*
 * Exercises CFmtString, which expands templates marked up with "$". A table of templates goes
 * through both output forms: DoFormat, which gives one flat string, and DoFormatEx, which gives
 * runs of text with a segment number each. The remaining tests cover the variable store behind
 * both forms, including copying and merging, and how long the pointers it hands out stay valid.
 * The last one bounds the time taken by templates of about a million characters.
 */
#include <climits>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nimbic/nls/fmt_string.h>

namespace {

using Item = std::pair<std::u16string, int>;

// Copies each item into a string and number pair, so that a whole result can be compared with ==
// against a braced list.
std::vector<Item> Items(const std::vector<tagStringItem>& items) {
  std::vector<Item> out;
  for (const auto& item : items) out.emplace_back(std::u16string(item.strText.GetString()), item.nSegment);
  return out;
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else out += "\\u" + std::to_string(static_cast<unsigned>(c));
  }
  return out;
}

// The table's expected values depend on these names. "nobody" and "User" must stay unset, since
// rows use them as unknown names, the second to show that case matters.
CFmtString WithVariables() {
  CFmtString fmt;
  fmt.SetVariable(u"user", u"Ann");
  fmt.SetVariable(u"a.b", u"dot");
  fmt.SetVariable(u"x_1", u"X");
  fmt.SetVariable(u"user.name", u"Ann Lee");
  // Set but without text, unlike an unknown name; a segment holding only these two must still
  // yield no item.
  fmt.SetVariable(u"empty", u"");
  // A value made of marks. It must come out as it stands, which shows that values are not expanded
  // a second time.
  fmt.SetVariable(u"raw", u"$1<x$>$user$");
  return fmt;
}

// One row of the table. The text equals the items' strings joined in order, so the two output
// forms are held to the same expansion.
struct FormatCase {
  const char16_t* tmpl;
  std::u16string text;
  std::vector<Item> items;
};

class FmtStringFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FmtStringFormat, TextAndItems) {
  const FormatCase& c = GetParam();
  CFmtString fmt = WithVariables();
  SCOPED_TRACE(Narrow(c.tmpl));
  EXPECT_EQ(Narrow(fmt.DoFormat(c.tmpl)), Narrow(c.text));
  EXPECT_EQ(Items(fmt.DoFormatEx(c.tmpl)), c.items);
}

// The character that ends a mark decides its meaning: "$1<" opens segment 1, while "$1$" looks up
// a variable named "1". Segments do not nest: in "$1<a$2<b$>c" the second opening ends segment 1,
// and "$>" returns to 0, not to 1. Digits are gathered across skipped characters, so "$1x 2<"
// opens segment 12.
INSTANTIATE_TEST_SUITE_P(
    Rules, FmtStringFormat,
    ::testing::Values(
        // Text.
        FormatCase{u"", u"", {}},
        FormatCase{u"plain text", u"plain text", {{u"plain text", 0}}},
        // Marker: "$$", names, segments, skipped characters.
        FormatCase{u"$$", u"$", {{u"$", 0}}},
        FormatCase{u"a$$b$$$$", u"a$b$$", {{u"a$b$$", 0}}},
        FormatCase{u"$ $", u"$", {{u"$", 0}}},
        FormatCase{u"$-user$", u"Ann", {{u"Ann", 0}}},
        FormatCase{u"$\u00fc$", u"$", {{u"$", 0}}},
        // Name: letters, digits, '_' and '.'; unknown gives nothing; other
        // characters are skipped; the value is not scanned again.
        FormatCase{u"hi $user$!", u"hi Ann!", {{u"hi Ann!", 0}}},
        FormatCase{u"$a.b$ $x_1$ $user.name$", u"dot X Ann Lee", {{u"dot X Ann Lee", 0}}},
        FormatCase{u"[$nobody$]", u"[]", {{u"[]", 0}}},
        FormatCase{u"$nobody$", u"", {}},
        FormatCase{u"$_x$$1$", u"", {}},
        FormatCase{u"$User$", u"", {}},
        FormatCase{u"$us er-$", u"Ann", {{u"Ann", 0}}},
        FormatCase{u"$user$$$", u"Ann$", {{u"Ann$", 0}}},
        FormatCase{u"$raw$", u"$1<x$>$user$", {{u"$1<x$>$user$", 0}}},
        // Segments.
        FormatCase{u"a$1<b$>c", u"abc", {{u"a", 0}, {u"b", 1}, {u"c", 0}}},
        FormatCase{u"$12<b$>", u"b", {{u"b", 12}}},
        FormatCase{u"$1<a$2<b$>c", u"abc", {{u"a", 1}, {u"b", 2}, {u"c", 0}}},
        FormatCase{u"$1<a$>$1<b$>", u"ab", {{u"a", 1}, {u"b", 1}}},
        FormatCase{u"$1<$user$$>", u"Ann", {{u"Ann", 1}}},
        FormatCase{u"$1x 2<a", u"a", {{u"a", 12}}},
        FormatCase{u"$5 dollars<b", u"b", {{u"b", 5}}},
        FormatCase{u"$1<b", u"b", {{u"b", 1}}},
        // Empty runs are never emitted.
        FormatCase{u"$1<$>", u"", {}},
        FormatCase{u"a$1<$>b", u"ab", {{u"a", 0}, {u"b", 0}}},
        FormatCase{u"$1<$nobody$$empty$$>x", u"x", {{u"x", 0}}},
        // "$>" outside a segment closes nothing and does not cut the run.
        FormatCase{u"a$>b", u"ab", {{u"ab", 0}}},
        FormatCase{u"$1<a$>b$>c", u"abc", {{u"a", 1}, {u"bc", 0}}},
        // "$0<" cuts the run like any "$n<"; what follows is segment 0, so
        // the "$>" after it closes nothing.
        FormatCase{u"a$0<b$>c", u"abc", {{u"a", 0}, {u"bc", 0}}},
        // Segment numbers past INT_MAX saturate.
        FormatCase{u"$2147483647<a", u"a", {{u"a", INT_MAX}}},
        FormatCase{u"$2147483648<a", u"a", {{u"a", INT_MAX}}},
        FormatCase{u"$99999999999999999999<a$>b", u"ab", {{u"a", INT_MAX}, {u"b", 0}}},
        // A template that ends inside a marker, a number or a name: the
        // unfinished mark is dropped, what came before stays.
        FormatCase{u"ab$", u"ab", {{u"ab", 0}}},
        FormatCase{u"ab$12", u"ab", {{u"ab", 0}}},
        FormatCase{u"ab$user", u"ab", {{u"ab", 0}}},
        FormatCase{u"$1<ab$user", u"ab", {{u"ab", 1}}},
        FormatCase{u"$user", u"", {}}));

TEST(FmtStringExample, ThreeItemsWithTheirSegments) {
  CFmtString fmt;
  fmt.SetVariable(u"user", u"Ann");
  // A value joins the run around it: " to see " and "Ann" form one item of segment 0, as no
  // segment mark lies between them.
  const auto items = Items(fmt.DoFormatEx(u"Click $1<here$> to see $user$"));
  EXPECT_EQ(items, (std::vector<Item>{{u"Click ", 0}, {u"here", 1}, {u" to see Ann", 0}}));
  EXPECT_EQ(std::u16string(fmt.DoFormat(u"Click $1<here$> to see $user$")), u"Click here to see Ann");
}

TEST(FmtStringFormatNull, NullTemplateGivesNothing) {
  CFmtString fmt = WithVariables();
  // Stops the test here on null, because building a std::u16string from a null pointer on the next
  // line would be undefined.
  ASSERT_NE(fmt.DoFormat(nullptr), nullptr);
  EXPECT_EQ(std::u16string(fmt.DoFormat(nullptr)), u"");
  EXPECT_TRUE(fmt.DoFormatEx(nullptr).empty());
}

TEST(FmtStringVariables, SetGetRemoveClear) {
  CFmtString fmt;
  EXPECT_EQ(fmt.GetVariableCount(), 0);
  EXPECT_EQ(fmt.GetVariable(u"a"), nullptr);
  fmt.SetVariable(u"a", u"1");
  fmt.SetVariable(u"A", u"2");
  fmt.SetVariable(u"a", u"3");
  fmt.SetVariable(u"n", nullptr);
  fmt.SetVariable(nullptr, u"x");
  fmt.SetVariable(u"", u"x");
  // The three are "a", "A" and "n". Names differ by case, the second "a" replaced the first, a
  // null value is stored as empty text, and a null or empty name is ignored.
  EXPECT_EQ(fmt.GetVariableCount(), 3);
  EXPECT_EQ(std::u16string(fmt.GetVariable(u"a")), u"3");
  EXPECT_EQ(std::u16string(fmt.GetVariable(u"A")), u"2");
  ASSERT_NE(fmt.GetVariable(u"n"), nullptr);
  EXPECT_EQ(std::u16string(fmt.GetVariable(u"n")), u"");
  EXPECT_EQ(fmt.GetVariable(nullptr), nullptr);
  EXPECT_EQ(fmt.GetVariable(u""), nullptr);

  // A value pointer survives changes to other variables.
  const WCHAR* a = fmt.GetVariable(u"a");
  // Adds 25 names, "bbbbbbbb" to "zzzzzzzz", to make the store grow. A short value such as "3" can
  // lie inside its string object, so a store that moved its entries would leave the pointer
  // dangling.
  for (char16_t c = u'b'; c <= u'z'; ++c) fmt.SetVariable(std::u16string(8, c).c_str(), u"z");
  EXPECT_EQ(std::u16string(a), u"3");

  fmt.RemoveVariable(u"a");
  fmt.RemoveVariable(u"missing");
  fmt.RemoveVariable(nullptr);
  EXPECT_EQ(fmt.GetVariable(u"a"), nullptr);
  // The "$$" in the middle is not a literal dollar: its first "$" closes the name "a" and its
  // second opens "A". The removed "a" gives nothing, which leaves "[2]".
  EXPECT_EQ(std::u16string(fmt.DoFormat(u"[$a$$A$]")), u"[2]");
  fmt.ClearVariables();
  EXPECT_EQ(fmt.GetVariableCount(), 0);
  EXPECT_EQ(std::u16string(fmt.DoFormat(u"[$a$$A$]")), u"[]");
}

TEST(FmtStringVariables, CopyAndAssignmentAreIndependent) {
  CFmtString original;
  original.SetVariable(u"k", u"one");
  CFmtString copy(original);
  CFmtString assigned;
  assigned.SetVariable(u"gone", u"x");
  // Assignment replaces the whole set instead of merging into it, so "gone" must disappear and the
  // count below is 1.
  assigned = original;
  original.SetVariable(u"k", u"changed");
  copy.SetVariable(u"extra", u"e");

  EXPECT_EQ(std::u16string(copy.GetVariable(u"k")), u"one");
  EXPECT_EQ(std::u16string(assigned.GetVariable(u"k")), u"one");
  EXPECT_EQ(assigned.GetVariable(u"gone"), nullptr);
  EXPECT_EQ(original.GetVariable(u"extra"), nullptr);
  EXPECT_EQ(assigned.GetVariableCount(), 1);

  // Each object's output buffer is its own.
  const WCHAR* fromOriginal = original.DoFormat(u"$k$");
  const WCHAR* fromCopy = copy.DoFormat(u"$k$");
  // Copied after the original has formatted, so a buffer shared through copying would be
  // overwritten by the next call and show up in fromOriginal.
  CFmtString late(original);
  late.DoFormat(u"other");
  EXPECT_EQ(std::u16string(fromOriginal), u"changed");
  EXPECT_EQ(std::u16string(fromCopy), u"one");

  // Self-assignment must not clear the variables before copying them.
  assigned = assigned;
  EXPECT_EQ(std::u16string(assigned.GetVariable(u"k")), u"one");
}

TEST(FmtStringVariables, MergeFromOverwritesSameNames) {
  CFmtString target;
  target.SetVariable(u"keep", u"k");
  target.SetVariable(u"same", u"old");
  CFmtString source;
  source.SetVariable(u"same", u"new");
  source.SetVariable(u"added", u"a");
  target.MergeFrom(source);
  EXPECT_EQ(target.GetVariableCount(), 3);
  EXPECT_EQ(std::u16string(target.GetVariable(u"keep")), u"k");
  EXPECT_EQ(std::u16string(target.GetVariable(u"same")), u"new");
  EXPECT_EQ(std::u16string(target.GetVariable(u"added")), u"a");
  EXPECT_EQ(source.GetVariableCount(), 2);

  // Merging an object into itself walks the store it writes to; neither the count nor the values
  // may change.
  target.MergeFrom(target);
  EXPECT_EQ(target.GetVariableCount(), 3);
  EXPECT_EQ(std::u16string(target.GetVariable(u"same")), u"new");
}

TEST(FmtStringDoFormat, PointerStableUntilTheNextCall) {
  CFmtString fmt;
  fmt.SetVariable(u"v", u"value");
  const WCHAR* first = fmt.DoFormat(u"first $v$");
  // Neither the segmented form nor variable changes touch the buffer (a
  // shorter text would be written over it in place, a longer one move it).
  fmt.DoFormatEx(u"$1<x$>");
  fmt.DoFormatEx(u"$1<something else entirely, and longer than the first$>");
  fmt.SetVariable(u"v", u"changed");
  // The value was expanded into the buffer when DoFormat ran, so dropping the variable afterwards
  // cannot alter the text already returned.
  fmt.ClearVariables();
  EXPECT_EQ(std::u16string(first), u"first value");
  const WCHAR* second = fmt.DoFormat(u"second");
  EXPECT_EQ(std::u16string(second), u"second");
}

TEST(FmtStringDoFormat, LongTemplatesFormatInOnePass) {
  // 1 MiB-sized templates: a quadratic scan or a quadratic output would not
  // finish within the test's time.
  CFmtString fmt;
  fmt.SetVariable(u"v", u"<v>");
  const std::u16string unit = u"a$1<b$>$v$$$";  // items "a", then "b"/1 and "<v>$a" per unit
  // The unit has 12 characters, so it is repeated 1048576 / 12 = 87381 times.
  const int repeat = (1 << 20) / static_cast<int>(unit.size());
  std::u16string tmpl;
  for (int i = 0; i < repeat; ++i) tmpl += unit;

  const auto start = std::chrono::steady_clock::now();
  const std::u16string text = fmt.DoFormat(tmpl.c_str());
  const auto items = fmt.DoFormatEx(tmpl.c_str());
  const auto elapsed = std::chrono::steady_clock::now() - start;

  std::u16string expected;
  for (int i = 0; i < repeat; ++i) expected += u"ab<v>$";
  EXPECT_EQ(text, expected);
  // The first "a" stands alone. Each unit then gives a "b" and a run that starts with "<v>$" and
  // takes in the "a" of the next unit, so the total is 2 * 87381 + 1 = 174763. The last run has no
  // "a" to take in.
  ASSERT_EQ(items.size(), static_cast<std::size_t>(2 * repeat + 1));
  EXPECT_EQ(std::u16string(items[0].strText.GetString()), u"a");
  EXPECT_EQ(std::u16string(items[1].strText.GetString()), u"b");
  EXPECT_EQ(items[1].nSegment, 1);
  EXPECT_EQ(std::u16string(items[2].strText.GetString()), u"<v>$a");
  EXPECT_EQ(std::u16string(items.back().strText.GetString()), u"<v>$");
  EXPECT_LT(elapsed, std::chrono::seconds(20));

  // One long name, one long plain run.
  const std::u16string name(1 << 20, u'n');
  fmt.SetVariable(name.c_str(), u"found");
  EXPECT_EQ(std::u16string(fmt.DoFormat((u"$" + name + u"$").c_str())), u"found");
  const std::u16string plain(1 << 20, u'p');
  const auto plainItems = fmt.DoFormatEx(plain.c_str());
  ASSERT_EQ(plainItems.size(), 1u);
  // Plain text is neither split nor cut, whatever its length.
  EXPECT_EQ(plainItems[0].strText.GetLength(), 1 << 20);
}

}  // namespace
