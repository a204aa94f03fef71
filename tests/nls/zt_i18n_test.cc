/*
 * Writes component folders with a config.xml and per-language string files under root_, points
 * ZTI18N::SetConfigFile at them, and checks its result, the recorded locale path and the strings
 * that then load. The NLS LCID, the user LCID and the recorded paths are reached through static
 * calls and outlive a single call, so a test sets the LCIDs it depends on before SetConfigFile.
 * The last test does its work in a child process, because it needs a real process exit to reach
 * the final drain.
 */
#include <nimbic/nls/nls.h>
#include <nimbic/nls/string_bundle.h>
#include <nimbic/nls/zt_i18n.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <nimbic/com/dead_queue.h>

#include "nls/bundle_files.h"

namespace {

using nimbic::testing::BundleFilesTest;

class ZTI18NTest : public BundleFilesTest {
 protected:
  void TearDown() override {
    // Locale paths recorded by one test would otherwise still be there in the next;
    // LocalePathIsPerComponentAndKeptOverAFailure starts by expecting none for "comp".
    nimbic::nls::ResetLocaleRegistryForTesting();
    BundleFilesTest::TearDown();
  }

  // A component folder comp/ with config.xml and a strings.xml answering
  // "where" with the LCID of each folder in lcids.
  std::u16string MakeComponent(const char* localeId, const std::vector<int>& lcids) {
    // A null localeId gives a configuration without a locale element.
    Write("comp/config.xml", ConfigXml(localeId, {"strings.xml"}));
    // Each folder answers with its own number, so the loaded string shows which folder was really
    // used, independently of the recorded path.
    for (int lcid : lcids)
      Write("comp/" + std::to_string(lcid) + "/strings.xml", BundleXml({{"where", std::to_string(lcid)}}));
    return WidePath("comp/config.xml");
  }
  // The trailing slash is part of the recorded path, so comparisons must include it.
  std::u16string LocaleDir(int lcid) { return WidePath("comp/" + std::to_string(lcid) + "/"); }
};

// Each row breaks one step. A failure to read the file, to get a default LCID or to find a folder
// gives 0; a folder that is found but has no bundle named for it gives E_FAIL. The "no locale
// element" row shows that an ordinary component needs a default LCID even when a folder for the
// NLS LCID exists.
TEST_F(ZTI18NTest, FailuresOfTheSteps) {
  struct Case {
    const char* what;
    std::string config;   // "" writes no file
    // LCIDs of the folders to create; they stay empty, since no row gets as far as loading a
    // string.
    std::vector<int> dirs;
    // For "comp" this is the preferred folder; for "platform" it stands in for a default LCID
    // absent from the file.
    LCID nlsLcid;
    const char16_t* name;
    int result;
  } cases[] = {
      {"file missing", "", {1033}, 0, u"comp", 0},
      {"not well-formed", "<config><locale id=\"1033\"></config>", {1033}, 0, u"comp", 0},
      {"no locale element", ConfigXml(nullptr, {"strings.xml"}), {1033}, 1033, u"comp", 0},
      {"locale id 0", ConfigXml("0", {"strings.xml"}), {1033}, 1033, u"comp", 0},
      {"locale id not a number", ConfigXml("en", {"strings.xml"}), {1033}, 1033, u"comp", 0},
      {"platform, no id, NLS LCID 0", ConfigXml(nullptr, {"strings.xml"}), {1033}, 0, u"platform", 0},
      {"no folder for either LCID", ConfigXml("2052", {"strings.xml"}), {1041}, 1033, u"comp", 0},
      {"no bundle entry", ConfigXml("1033", {}), {1033}, 0, u"comp", static_cast<int>(E_FAIL)},
      {"only an empty bundle name", ConfigXml("1033", {""}), {1033}, 0, u"comp", static_cast<int>(E_FAIL)},
      {"no StringBundle", "<config><locale id=\"1033\"/></config>", {1033}, 0, u"comp", static_cast<int>(E_FAIL)},
  };
  for (const Case& c : cases) {
    // Folders left by an earlier row would change the outcome: the "no folder for either LCID" row
    // makes only 1041 and would find an old 1033 folder through its NLS LCID.
    std::filesystem::remove_all(root_ / "comp");
    if (!c.config.empty()) Write("comp/config.xml", c.config);
    for (int lcid : c.dirs) MakeDir("comp/" + std::to_string(lcid));
    NLS::SetLCID(c.nlsLcid);
    EXPECT_EQ(ZTI18N::SetConfigFile(WidePath("comp/config.xml").c_str(), c.name), c.result) << c.what;
    // The path stays empty in the E_FAIL rows too, although their 1033 folder exists: finding the
    // folder is not enough to record it.
    EXPECT_TRUE(ZTI18N::GetLocalePath(c.name).IsEmpty()) << c.what;
  }
  // This component is complete, so the zeros below come from the empty or null argument alone.
  const std::u16string path = MakeComponent("1033", {1033});
  EXPECT_EQ(ZTI18N::SetConfigFile(u"", u"comp"), 0);
  EXPECT_EQ(ZTI18N::SetConfigFile(path.c_str(), u""), 0);
  EXPECT_EQ(ZTI18N::SetConfigFile(nullptr, u"comp"), 0);
  EXPECT_EQ(ZTI18N::SetConfigFile(path.c_str(), nullptr), 0);
  EXPECT_TRUE(ZTI18N::GetLocalePath(u"comp").IsEmpty());
}

// With folders for both LCIDs, the NLS LCID 1033 wins over the 2052 named in the file.
TEST_F(ZTI18NTest, ComponentUsesTheNlsLcidFolderWhenItExists) {
  const std::u16string path = MakeComponent("2052", {1033, 2052});
  NLS::SetLCID(1033);
  ASSERT_EQ(ZTI18N::SetConfigFile(path.c_str(), u"comp"), 1);
  EXPECT_EQ(std::u16string(ZTI18N::GetLocalePath(u"comp").GetString()), LocaleDir(1033));
  EXPECT_EQ(std::u16string(ZTStringBundle::LoadStringW(u"comp:where")), u"1033");
  EXPECT_EQ(NLS::GetLCID(), 1033u);  // only "platform" sets it
}

TEST_F(ZTI18NTest, FallsBackToTheDefaultLcidFolder) {
  // An NLS LCID without a folder (1033) and one of 0 both end at the file's 2052. The second round
  // also configures the same component name again, which must succeed.
  for (LCID candidate : {LCID(1033), LCID(0)}) {
    const std::u16string path = MakeComponent("2052", {2052});
    NLS::SetLCID(candidate);
    ASSERT_EQ(ZTI18N::SetConfigFile(path.c_str(), u"comp"), 1) << candidate;
    EXPECT_EQ(std::u16string(ZTI18N::GetLocalePath(u"comp").GetString()), LocaleDir(2052));
    EXPECT_EQ(std::u16string(ZTStringBundle::LoadStringW(u"comp:where")), u"2052");
  }
}

// For the name "platform" the user LCID takes the place of the NLS LCID as first choice, and the
// LCID of the chosen folder is written back as the NLS LCID: 1049 becomes 1041 here, then 2052
// after the second call.
TEST_F(ZTI18NTest, PlatformUsesTheUserLcidAndSetsTheNlsLcid) {
  const std::u16string path = MakeComponent("2052", {1041, 2052});
  NLS::SetLCID(1049);  // ignored by the platform component
  ZTI18N::SetUserLCID(1041);
  ASSERT_EQ(ZTI18N::SetConfigFile(path.c_str(), u"platform"), 1);
  EXPECT_EQ(std::u16string(ZTI18N::GetLocalePath(u"platform").GetString()), LocaleDir(1041));
  EXPECT_EQ(NLS::GetLCID(), 1041u);
  EXPECT_EQ(ZTI18N::GetLCID(), 1041u);
  EXPECT_EQ(std::u16string(ZTStringBundle::LoadStringW(u"platform:where")), u"1041");

  // With the user's LCID 1033 and no folder for it, the default's folder.
  ZTI18N::SetUserLCID(1033);
  // Configuring again replaces the recorded path, so the 1041 folder from the first call must no
  // longer show.
  ASSERT_EQ(ZTI18N::SetConfigFile(path.c_str(), u"platform"), 1);
  EXPECT_EQ(std::u16string(ZTI18N::GetLocalePath(u"platform").GetString()), LocaleDir(2052));
  EXPECT_EQ(NLS::GetLCID(), 2052u);
}

// Without a locale id in the file the default comes from the NLS LCID, here 3082. The same
// configuration with an NLS LCID of 0 fails, as a row of FailuresOfTheSteps shows.
TEST_F(ZTI18NTest, PlatformWithoutDefaultLcidTakesTheNlsLcid) {
  const std::u16string path = MakeComponent(nullptr, {3082});
  NLS::SetLCID(3082);
  ASSERT_EQ(ZTI18N::SetConfigFile(path.c_str(), u"platform"), 1);
  EXPECT_EQ(std::u16string(ZTI18N::GetLocalePath(u"platform").GetString()), LocaleDir(3082));
  EXPECT_EQ(NLS::GetLCID(), 3082u);
}

TEST_F(ZTI18NTest, LocalePathIsPerComponentAndKeptOverAFailure) {
  const std::u16string path = MakeComponent("1033", {1033});
  EXPECT_TRUE(ZTI18N::GetLocalePath(u"comp").IsEmpty());
  ASSERT_EQ(ZTI18N::SetConfigFile(path.c_str(), u"comp"), 1);
  // A name that was never configured and a null name both give an empty path, not the path of
  // another component.
  EXPECT_TRUE(ZTI18N::GetLocalePath(u"other").IsEmpty());
  EXPECT_TRUE(ZTI18N::GetLocalePath(nullptr).IsEmpty());
  // The file is broken only after a good call, so the 0 below must leave the earlier path in
  // place.
  Write("comp/config.xml", "<broken");
  EXPECT_EQ(ZTI18N::SetConfigFile(path.c_str(), u"comp"), 0);
  EXPECT_EQ(std::u16string(ZTI18N::GetLocalePath(u"comp").GetString()), LocaleDir(1033));
}

// When an element is repeated the later one counts, and elements with other names in between are
// passed over.
TEST_F(ZTI18NTest, LastStringBundleAndLocaleElementsCount) {
  Write("comp/config.xml",
        "<config><locale id=\"1041\"/><StringBundle><configfile name=\"old.xml\"/></StringBundle>"
        "<LangList/><Location2/><locale id=\"2052\"/>"
        "<StringBundle><configfile name=\"a.xml\"/><other name=\"x.xml\"/><configfile name=\"b.xml\"/></StringBundle>"
        "</config>");
  // The folder for the first locale id exists as well, so picking 2052 shows that the later id was
  // used and not that 1041 was missing.
  MakeDir("comp/1041");
  Write("comp/2052/a.xml", BundleXml({{"one", "A1"}}));
  Write("comp/2052/b.xml", BundleXml({{"one", "B1"}, {"two", "B2"}}));
  ASSERT_EQ(ZTI18N::SetConfigFile(WidePath("comp/config.xml").c_str(), u"comp"), 1);
  EXPECT_EQ(std::u16string(ZTI18N::GetLocalePath(u"comp").GetString()), LocaleDir(2052));
  // "one" is in both files and the bundle listed first answers, giving A1; "two" is missing from
  // a.xml, so the search goes on to b.xml.
  EXPECT_EQ(std::u16string(ZTStringBundle::LoadStringW(u"comp:one")), u"A1");
  EXPECT_EQ(std::u16string(ZTStringBundle::LoadStringW(u"comp:two")), u"B2");
  const auto bundles = nimbic::nls::BundleManager::Get()->BundlesForTesting(u"comp");
  // Exactly two bundles: old.xml belongs to the earlier StringBundle, and x.xml is named by an
  // element that is not a configfile.
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(bundles[0]->path(), WidePath("comp/2052/a.xml"));
  EXPECT_EQ(bundles[1]->path(), WidePath("comp/2052/b.xml"));
}

TEST_F(ZTI18NTest, ConfigurationInTheWorkingFolder) {
  MakeComponent("1033", {1033});
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(root_ / "comp");
  // The result is kept and checked only after the working folder is restored; a failing ASSERT_EQ
  // returns at once and would leave later tests running inside comp/.
  const int result = ZTI18N::SetConfigFile(u"config.xml", u"comp");
  std::filesystem::current_path(saved);
  ASSERT_EQ(result, 1);
  // The file name has no folder part, so the recorded path is relative too and has nothing before
  // the LCID.
  EXPECT_EQ(std::u16string(ZTI18N::GetLocalePath(u"comp").GetString()), u"1033/");
}

// A clean-up queued by the host that runs in the final drain, after the
// static objects made since load are gone (so is any test object with a
// destructor: the folder's name is kept in a plain array).
char g_drainRootName[4096];

// Writes straight to the descriptor, with no stream object or buffer in between, so it does not
// depend on stream state this late in the exit. The parent matches this output.
void Say(const std::string& text) {
  const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
  (void)written;
}

// Runs in the child after the test body has ended, so it reports its findings as text for the
// parent to compare instead of using assertions.
void ConfigureInFinalDrain() {
  const std::filesystem::path drainRoot = g_drainRootName;
  const std::u16string config = nimbic::platform::WidenUtf8((drainRoot / "config.xml").string());
  // Must come before SetConfigFile: a length of 0 shows that the path recorded before the exit is
  // gone, and the call below would fill it again.
  Say("path=" + std::to_string(ZTI18N::GetLocalePath(u"comp").GetLength()) + ";");
  Say("result=" + std::to_string(ZTI18N::SetConfigFile(config.c_str(), u"comp")) + ";");
  const std::u16string expected = nimbic::platform::WidenUtf8((drainRoot / "1033").string() + "/");
  Say(std::string("recorded=") + (ZTI18N::GetLocalePath(u"comp").GetString() == expected ? "yes" : "no") + ";");
  const std::u16string where = ZTStringBundle::LoadStringW(u"comp:where");
  // Copying unit by unit into a narrow string is enough here because the text is the ASCII digits
  // 1033.
  Say("where=" + std::string(where.begin(), where.end()) + ";");
  std::error_code ignored;
  // The error_code overload reports failure without throwing, so a failed removal cannot end the
  // child with another exit code.
  std::filesystem::remove_all(drainRoot, ignored);
}

TEST(ZTI18NTeardown, ConfigurationInTheFinalDrainStartsAfresh) {
  // This style runs the test program again for the child instead of continuing from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 1 means the folder could not be set up and 2 that the first configuration failed;
  // that one must succeed so there is a recorded path to lose. Code 0 comes from std::exit, which
  // leads into the queued function. The pattern is anchored at both ends, so the four reports must
  // appear once, in this order, with nothing else on stderr.
  EXPECT_EXIT(
      {
        std::string pattern = (std::filesystem::temp_directory_path() / "nimbic-nls-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::exit(1);
        if (pattern.size() >= sizeof g_drainRootName) std::exit(1);
        std::strcpy(g_drainRootName, pattern.c_str());
        const std::filesystem::path drainRoot = pattern;
        std::filesystem::create_directories(drainRoot / "1033");
        std::ofstream(drainRoot / "config.xml")
            << "<config><locale id=\"1033\"/><StringBundle><configfile name=\"s.xml\"/></StringBundle></config>";
        std::ofstream(drainRoot / "1033" / "s.xml") << "<strings><s id=\"where\">1033</s></strings>";
        const std::u16string config = nimbic::platform::WidenUtf8((drainRoot / "config.xml").string());
        if (ZTI18N::SetConfigFile(config.c_str(), u"comp") != 1) std::exit(2);
        Util::Misc::AddToDeadQueue(50, &ConfigureInFinalDrain);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^path=0;result=1;recorded=yes;where=1033;$");
}

}  // namespace
