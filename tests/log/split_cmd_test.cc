// Command-line splitting: spaces and tabs separate words, double quotes group.
#include <gtest/gtest.h>
#include <nimbic/log/zt_log.h>

#include "log/cmd_split.h"

namespace nimbic::log {
namespace {

struct SplitCase {
  const char16_t* line;
  std::vector<std::u16string> words;
};

TEST(SplitCmdString, FollowsTheQuotingRules) {
  const SplitCase cases[] = {
      {u"a.exe \"b c\" d", {u"a.exe", u"b c", u"d"}},
      {u"a b   ", {u"a", u"b"}},
      {u"", {}},
      {u" \t ", {}},
      {u"  lead\t\ttabs  x", {u"lead", u"tabs", u"x"}},
      {u"\"quoted first\" x", {u"quoted first", u"x"}},
      {u"a \"\" b", {u"a", u"", u"b"}},                     // empty quoted word is kept
      {u"a \"b\"c d", {u"a", u"b", u"c", u"d"}},              // next word starts after the quote
      {u"a\"b c", {u"a\"b", u"c"}},                            // quote inside a word is ordinary
      {u"ab\"\"cd e", {u"cd", u"e"}},                          // doubled quote restarts the word
      {u"a\t\"b c\"", {u"a", u"\"b", u"c\""}},                // a quote after a tab does not open
      {u"a \"open to the end  ", {u"a", u"open to the end"}},  // unterminated: trailing space trimmed
      {u"a \"x\ty\"", {u"a", u"x\ty"}},
      {u"/loglevel:4 /logbuf:1", {u"/loglevel:4", u"/logbuf:1"}},
  };
  for (const SplitCase& c : cases) {
    std::vector<std::u16string> words{u"kept"};
    SplitCommandLine(c.line, words);
    std::vector<std::u16string> expected{u"kept"};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(words, expected) << "line of " << std::u16string_view(c.line).size() << " units, case "
                               << (&c - cases);
  }
}

TEST(SplitCmdString, ExportedFormAppendsStrings) {
  std::vector<CZTStringW> words;
  words.emplace_back(u"first");
  Util::Misc::SplitCmdString(CZTStringW(u"a.exe \"b c\" d  "), words);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0], u"first");
  EXPECT_EQ(words[1], u"a.exe");
  EXPECT_EQ(words[2], u"b c");
  EXPECT_EQ(words[3], u"d");
}

}  // namespace
}  // namespace nimbic::log
