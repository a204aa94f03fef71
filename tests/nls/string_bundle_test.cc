/*
 * Checks text lookup by keys of the form name:id. A test writes XML bundle files and a config that
 * lists them, registers the config under a name with ZTI18N::SetConfigFile, which also loads the
 * files, and then asks ZTStringBundle for texts. The bundles and the format variables belong to a
 * manager shared by the whole process, so registering again or shutting it down changes what later
 * lookups find. Problems and load times are checked through the log.
 */
#include <nimbic/nls/string_bundle.h>
#include <nimbic/nls/zt_i18n.h>

#include <malloc.h>

#include <string>

#include <gtest/gtest.h>

#include "nls/bundle_files.h"
#include "nls/bundle_manager.h"

namespace {

using nimbic::nls::BundleManager;
using nimbic::testing::BundleFilesTest;

class ZTStringBundleTest : public BundleFilesTest {
 protected:
  // The locale registry is reset before the base class does its own clean-up.
  void TearDown() override {
    nimbic::nls::ResetLocaleRegistryForTesting();
    BundleFilesTest::TearDown();
  }

  // Registers the files (written under comp/1033/) as the bundles of "comp".
  void Configure(const std::vector<std::pair<std::string, std::string>>& files, const char16_t* name = u"comp") {
    // Keeps the order of the given files, which decides the bundle that answers first.
    std::vector<std::string> names;
    for (const auto& [file, text] : files) {
      Write("comp/1033/" + file, text);
      names.push_back(file);
    }
    // The config is written last and registered only then, because registration reads the listed
    // files.
    Write("comp/config.xml", ConfigXml("1033", names));
    ASSERT_EQ(ZTI18N::SetConfigFile(WidePath("comp/config.xml").c_str(), name), 1);
  }

  // Copies the text at once, because the pointer for a format string goes to a shared buffer that
  // the next one may overwrite.
  static std::u16string Load(const char16_t* key) { return ZTStringBundle::LoadStringW(key); }
};

TEST_F(ZTStringBundleTest, KeysThatFindNothingGiveEmptyText) {
  Configure({{"s.xml", BundleXml({{"hello", "Hello"}, {"", "empty id"}})}});
  EXPECT_EQ(Load(u"comp:hello"), u"Hello");
  // An empty id is a valid id when a bundle has an entry for it.
  EXPECT_EQ(Load(u"comp:"), u"empty id");
  // The same path under the same name replaces the bundle, so the entry with the empty id is gone
  // and "comp:" finds nothing below.
  Configure({{"s.xml", BundleXml({{"hello", "Hello"}})}});
  // Covers a missing colon, an unknown or empty name, and a wrong case in name or id; in
  // "comp:hello:" the last colon belongs to the id.
  for (const char16_t* key : {u"comphello", u"hello", u"", u"comp:", u"comp:nothing", u"other:hello", u":hello",
                              u"comp:hello:", u"Comp:hello", u"comp:Hello"})
    EXPECT_EQ(Load(key), u"") << std::string(key, key + std::char_traits<char16_t>::length(key));
  // A null key gives a pointer to empty text, not null, so callers can use the result without a
  // check.
  EXPECT_NE(ZTStringBundle::LoadStringW(nullptr), nullptr);
  EXPECT_EQ(std::u16string(ZTStringBundle::LoadStringW(nullptr)), u"");
}

TEST_F(ZTStringBundleTest, TheIdIsSplitAtTheFirstColon) {
  Configure({{"s.xml", BundleXml({{"a:b", "with colon"}})}});
  // The name is "comp" and the id is the whole rest, "a:b".
  EXPECT_EQ(Load(u"comp:a:b"), u"with colon");
}

// Bundles are asked in the order of the config, and a later one answers only for an id that the
// earlier ones lack.
TEST_F(ZTStringBundleTest, FirstRegisteredBundleAnswers) {
  Configure({{"first.xml", BundleXml({{"both", "from first"}})},
             {"second.xml", BundleXml({{"both", "from second"}, {"only2", "second only"}})}});
  EXPECT_EQ(Load(u"comp:both"), u"from first");
  EXPECT_EQ(Load(u"comp:only2"), u"second only");
}

// Only direct children of the root that have an id count, whatever their tag. Their text is their
// own, not that of child elements, so onlychild is empty and nested is not found.
TEST_F(ZTStringBundleTest, WhatABundleFileHolds) {
  Configure({{"s.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<strings>\n"
              "  <!-- a comment -->\n"
              "  <string id=\"plain\">Hello, world</string>\n"
              "  <any id=\"tag\">any tag name</any>\n"
              "  <string id=\"cdata\"><![CDATA[<b>&amp;</b>]]></string>\n"
              "  <string id=\"escaped\">a &lt; b &amp;&#x4E2D;</string>\n"
              "  <string id=\"zh\">\xE4\xB8\xAD\xE6\x96\x87</string>\n"
              "  <string id=\"notext\"></string>\n"
              "  <string id=\"onlychild\"><b>inner</b></string>\n"
              "  <string>no id</string>\n"
              "  <group><string id=\"nested\">too deep</string></group>\n"
              "</strings>\n"}});
  const struct {
    const char16_t* key;
    std::u16string text;
  } cases[] = {
      {u"comp:plain", u"Hello, world"},
      {u"comp:tag", u"any tag name"},
      {u"comp:cdata", u"<b>&amp;</b>"},
      {u"comp:escaped", u"a < b &\u4E2D"},
      {u"comp:zh", u"\u4E2D\u6587"},
      {u"comp:notext", u""},
      {u"comp:onlychild", u""},
      {u"comp:nested", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(Load(c.key), c.text) << std::string(c.text.begin(), c.text.end());
  // An element without an id and one nested too deep are passed over without a log line.
  EXPECT_TRUE(Messages(u"Assert").empty());
}

TEST_F(ZTStringBundleTest, DuplicateIdLogsOnceAndKeepsTheLaterText) {
  Configure({{"dup.xml", BundleXml({{"x", "first"}, {"y", "only"}, {"x", "second"}})}});
  // Within one file the last entry wins, the opposite of the order between bundles, where the
  // first one does.
  EXPECT_EQ(Load(u"comp:x"), u"second");
  EXPECT_EQ(Load(u"comp:y"), u"only");
  const std::vector<nimbic::log::LogRecord> asserts = Records(u"Assert");
  ASSERT_EQ(asserts.size(), 1u);
  EXPECT_EQ(asserts[0].level, 2);
  // Logged as "\r\n%s 重复！！文件：%s"; the logger trims the leading line break.
  EXPECT_EQ(asserts[0].message, u"x \u91CD\u590D\uFF01\uFF01\u6587\u4EF6\uFF1A" + WidePath("comp/1033/dup.xml"));
}

TEST_F(ZTStringBundleTest, EachLoadLogsItsTime) {
  Configure({{"a.xml", BundleXml({{"x", "1"}})}, {"missing.xml", ""}});
  // No text has been asked for yet, so both records come from registration itself.
  const std::vector<nimbic::log::LogRecord> perf = Records(u"Perf.Summary.Startup");
  ASSERT_EQ(perf.size(), 2u);
  const std::u16string prefix[] = {u"CZTStringBundle\t" + WidePath("comp/1033/a.xml") + u"\t",
                                   u"CZTStringBundle\t" + WidePath("comp/1033/missing.xml") + u"\t"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(perf[i].level, 2);
    // Asserted because substr below throws when the message is shorter than the prefix.
    ASSERT_EQ(perf[i].message.compare(0, prefix[i].size(), prefix[i]), 0) << i;
    const std::u16string ms = perf[i].message.substr(prefix[i].size());
    EXPECT_FALSE(ms.empty());
    // What follows the last tab is digits only, with no sign, fraction or unit.
    EXPECT_EQ(ms.find_first_not_of(u"0123456789"), std::u16string::npos);
  }
}

TEST_F(ZTStringBundleTest, BundleThatDoesNotLoadAnswersNothing) {
  // The first file lacks an end tag. It comes first in the order, yet the lookup must go on to the
  // second bundle.
  Configure({{"bad.xml", "<strings><string id=\"x\">x</strings>"}, {"good.xml", BundleXml({{"x", "good"}})}});
  EXPECT_EQ(Load(u"comp:x"), u"good");
  EXPECT_EQ(Records(u"Assert").size(), 1u);  // the parse failure
}

TEST_F(ZTStringBundleTest, RegisteringTheSameFileAgainReloadsIt) {
  Configure({{"s.xml", BundleXml({{"x", "old"}, {"gone", "soon"}})}});
  EXPECT_EQ(Load(u"comp:x"), u"old");
  // Rewriting the file alone is not what is tested; registering it again has to replace the old
  // entries, so "gone" disappears too.
  Write("comp/1033/s.xml", BundleXml({{"x", "new"}}));
  ASSERT_EQ(ZTI18N::SetConfigFile(WidePath("comp/config.xml").c_str(), u"comp"), 1);
  EXPECT_EQ(Load(u"comp:x"), u"new");
  EXPECT_EQ(Load(u"comp:gone"), u"");
  // The name and the path together identify a bundle, so the second registration adds none.
  EXPECT_EQ(BundleManager::Get()->BundlesForTesting(u"comp").size(), 1u);
  EXPECT_TRUE(Messages(u"Assert").empty());  // a reload is no duplicate
  // The same file under another name is a bundle of its own.
  ASSERT_EQ(ZTI18N::SetConfigFile(WidePath("comp/config.xml").c_str(), u"other"), 1);
  EXPECT_EQ(Load(u"other:x"), u"new");
  EXPECT_EQ(BundleManager::Get()->BundlesForTesting(u"comp").size(), 1u);
}

// Only fmt="true" in this exact case makes a format string; with "TRUE" the text stays as written.
TEST_F(ZTStringBundleTest, FormatStringsUseTheProcessVariables) {
  Configure({{"f.xml",
              "<strings>\n"
              "  <s id=\"greet\" fmt=\"true\">Hello $user$, you owe $$5$unknown$.</s>\n"
              "  <s id=\"raw\">Hello $user$</s>\n"
              "  <s id=\"notfmt\" fmt=\"TRUE\">Hello $user$</s>\n"
              "  <s id=\"seg\" fmt=\"true\">Click $1&lt;here$&gt; to see $user$</s>\n"
              "</strings>\n"}});
  // Variables that are not set vanish, and $$ stands for one dollar sign: "$$5$unknown$." becomes
  // "$5.".
  EXPECT_EQ(Load(u"comp:greet"), u"Hello , you owe $5.");
  CFmtString vars;
  vars.SetVariable(u"user", u"Ann");
  vars.SetVariable(u"other", u"1");
  // The bundle was loaded before this call, so the next lookup shows that variables are filled in
  // at each load of a text, not at registration.
  ZTStringBundle::AddFmtString(vars);
  EXPECT_EQ(Load(u"comp:greet"), u"Hello Ann, you owe $5.");
  EXPECT_EQ(Load(u"comp:raw"), u"Hello $user$");
  EXPECT_EQ(Load(u"comp:notfmt"), u"Hello $user$");
  // The marks $1< and $> are taken out and the text between them stays.
  EXPECT_EQ(Load(u"comp:seg"), u"Click here to see Ann");

  CFmtString more;
  more.SetVariable(u"user", u"Bob");
  ZTStringBundle::AddFmtString(more);  // overwrites, keeps the others
  CFmtString out;
  out.SetVariable(u"mine", u"kept");
  // Adds the process variables to those already in out, so user, other and mine make 3.
  ZTStringBundle::GetFmtString(out);
  EXPECT_EQ(std::u16string(out.GetVariable(u"user")), u"Bob");
  EXPECT_EQ(std::u16string(out.GetVariable(u"other")), u"1");
  EXPECT_EQ(std::u16string(out.GetVariable(u"mine")), u"kept");
  EXPECT_EQ(out.GetVariableCount(), 3);

  // A plain string's pointer outlives the next format string; a format
  // string's answer lives in the shared buffer.
  const WCHAR* raw = ZTStringBundle::LoadStringW(u"comp:raw");
  const WCHAR* greet = ZTStringBundle::LoadStringW(u"comp:greet");
  // Has to be read before the next format string is loaded, which may reuse the buffer greet
  // points to.
  EXPECT_EQ(std::u16string(greet), u"Hello Bob, you owe $5.");
  // Loads another format string on purpose, to show that raw, which points to a plain string, is
  // not disturbed.
  ZTStringBundle::LoadStringW(u"comp:seg");
  EXPECT_EQ(std::u16string(raw), u"Hello $user$");
}

TEST_F(ZTStringBundleTest, ManagerStartsAfreshAfterTheDeadQueue) {
  Configure({{"s.xml", BundleXml({{"x", "before"}})}});
  CFmtString vars;
  vars.SetVariable(u"v", u"1");
  ZTStringBundle::AddFmtString(vars);
  ASSERT_EQ(Load(u"comp:x"), u"before");

  nimbic::nls::ShutDownBundleManager();  // what the dead queue runs

  // The lookup makes a new manager, which has no bundles until a config is registered again.
  EXPECT_EQ(Load(u"comp:x"), u"");
  CFmtString out;
  ZTStringBundle::GetFmtString(out);
  // The variables went with the old manager as well.
  EXPECT_EQ(out.GetVariableCount(), 0);
  Write("comp/1033/s.xml", BundleXml({{"x", "after"}}));
  ASSERT_EQ(ZTI18N::SetConfigFile(WidePath("comp/config.xml").c_str(), u"comp"), 1);
  EXPECT_EQ(Load(u"comp:x"), u"after");
}

TEST_F(ZTStringBundleTest, ManagerMadeAgainAfterADirectShutDownIsQueuedOnce) {
  // The first queue entry is still pending, so the shutdown queue must not
  // grow with each manager made again (as a fuzzer or a test suite does).
  nimbic::nls::ShutDownBundleManager();
  // One more round before measuring, so that memory taken only the first time is not counted as
  // growth.
  ASSERT_NE(BundleManager::Get(), nullptr);
  nimbic::nls::ShutDownBundleManager();
  auto inUse = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // small blocks and mapped ones
  };
  const std::size_t before = inUse();
  for (int i = 0; i < 100000; ++i) {
    ASSERT_NE(BundleManager::Get(), nullptr);
    nimbic::nls::ShutDownBundleManager();
  }
  const std::size_t after = inUse();
  // Half a mebibyte over 100000 rounds allows about 5 bytes a round, less than an entry would
  // take, but leaves room for the allocator's own variation.
  EXPECT_LT(after, before + 512 * 1024);  // an entry each would be 1.6 MB
}

// The DOCTYPE does not stop the file from loading. References to the entities it declares come out
// as plain text, so neither the other file's content nor the repeated letters appear.
TEST_F(ZTStringBundleTest, HostileDoctypeLoadsWithoutExpansion) {
  Write("secret.txt", "SECRET");
  Configure({{"evil.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE strings [\n"
                          "  <!ENTITY ext SYSTEM \"file://" + (root_ / "secret.txt").string() + "\">\n"
                          "  <!ENTITY a \"aaaaaaaaaaaaaaaa\">\n"
                          "  <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n]>\n"
                          "<strings><s id=\"ext\">&ext;</s><s id=\"lol\">&b;</s></strings>\n"}});
  EXPECT_EQ(Load(u"comp:ext"), u"&ext;");
  EXPECT_EQ(Load(u"comp:lol"), u"&b;");
}

}  // namespace
