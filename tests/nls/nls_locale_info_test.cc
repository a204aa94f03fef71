/*
 * Checks the NLS locale queries and the number, currency, date and time formatting that depend on
 * them. A test picks a locale with NLS::SetLCID, then reads single items through Item or calls a
 * formatting function, both of which use the current LCID. That LCID and the overrides set by
 * NLS::SetLocaleInfoW outlive a test body, so the NlsLocaleTest fixture puts them back. Expected
 * values depend on whether the LCID is unknown, known but not installed, or installed by the
 * fixture.
 */
#include <string>

#include <gtest/gtest.h>

#include <nimbic/nls/nls.h>

#include "nls/lcid_table.h"
#include "nls/test_locales.h"
#include "support/temp_dir.h"

// The C library leaks the search path of every locale it looks up under
// LOCPATH, which the tests set.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  // Each suppression is one line of kind and pattern; a leak is ignored when a function in its
  // allocation stack matches.
  return "leak:__argz_add_sep\n";
}

namespace {
using nimbic::testing::NlsLocaleTest;
using nimbic::testing::Utf8;

// Gives the item as UTF-8, or a marker on failure, so that a failed call can't be mistaken for an
// item whose text is empty, such as the thousands separator of the C locale.
std::string Item(NLS::LCTYPE item) {
  CZTStringW out;
  int n = NLS::GetLocaleInfoW(item, out);
  if (n == 0) return "<fail>";
  // The result counts the terminator: "en-US" gives 6, and an empty item gives 1, which is why 0
  // can mean failure.
  EXPECT_EQ(n, out.GetLength() + 1);
  return Utf8(out);
}

class NlsLcidTable : public NlsLocaleTest {};

struct TableCase {
  LCID lcid;
  // Has no codeset; the test appends ".UTF-8", which the lookup has to ignore.
  const char* posix;
  const char* sname;
  const char* english;
  const char* native;
  UINT codePage;
  DWORD paper;
  DWORD measure;
};

// Checks one table row from both ends: POSIX name to LCID, then LCID to names, code page, paper
// and measure.
TEST_F(NlsLcidTable, NamesCodePagesAndPaperRoundTrip) {
  const TableCase cases[] = {
      {1033, "en_US", "en-US", "English", "English", 1252, 1, 1},
      {2057, "en_GB", "en-GB", "English", "English", 1252, 9, 0},
      {2052, "zh_CN", "zh-CN", "Chinese", "中文", 936, 9, 0},
      {1028, "zh_TW", "zh-TW", "Chinese", "中文", 950, 9, 0},
      {3076, "zh_HK", "zh-HK", "Chinese", "中文", 950, 9, 0},
      {1041, "ja_JP", "ja-JP", "Japanese", "日本語", 932, 9, 0},
      {1042, "ko_KR", "ko-KR", "Korean", "한국어", 949, 9, 0},
      {1031, "de_DE", "de-DE", "German", "Deutsch", 1252, 9, 0},
      {1036, "fr_FR", "fr-FR", "French", "français", 1252, 9, 0},
      {1049, "ru_RU", "ru-RU", "Russian", "русский", 1251, 9, 0},
      {3082, "es_ES", "es-ES", "Spanish", "español", 1252, 9, 0},
      {1040, "it_IT", "it-IT", "Italian", "italiano", 1252, 9, 0},
      {1046, "pt_BR", "pt-BR", "Portuguese", "português", 1252, 9, 0},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.lcid);
    EXPECT_EQ(nimbic::nls::LcidFromPosixName(std::string(c.posix) + ".UTF-8"), c.lcid);
    // The result is not checked, because most of these locales are not installed for the tests;
    // the values below must be right all the same.
    NLS::SetLCID(c.lcid);
    std::string sname = c.sname;
    EXPECT_EQ(Item(NLS::LOCALE_SNAME), sname);
    // The tag splits at its hyphen: "zh-CN" gives "zh" from the first two characters and "CN" from
    // index 3 on.
    EXPECT_EQ(Item(NLS::LOCALE_SISO639LANGNAME), sname.substr(0, 2));
    EXPECT_EQ(Item(NLS::LOCALE_SISO3166CTRYNAME), sname.substr(3));
    EXPECT_EQ(Item(NLS::LOCALE_SENGLANGUAGE), c.english);
    EXPECT_EQ(Item(NLS::LOCALE_SNATIVELANGNAME), c.native);
    EXPECT_EQ(Item(NLS::LOCALE_IDEFAULTANSICODEPAGE), std::to_string(c.codePage));
    UINT cp = 0;
    // Starts at 7, which no row expects, so a call that writes nothing can't pass as a 0.
    DWORD paper = 0, measure = 7;
    EXPECT_TRUE(NLS::GetCodePage(cp));
    EXPECT_EQ(cp, c.codePage);
    EXPECT_TRUE(NLS::GetPaperInfo(paper));
    EXPECT_EQ(paper, c.paper);
    EXPECT_TRUE(NLS::GetMeasureInfo(measure));
    EXPECT_EQ(measure, c.measure);
    char hex[8];
    // Four hex digits with a leading zero: 1033 gives "0409", while GetLCIDAsString below gives
    // decimal "1033".
    snprintf(hex, sizeof hex, "%04x", c.lcid);
    EXPECT_EQ(Item(NLS::LOCALE_ILANGUAGE), hex);
    EXPECT_EQ(Utf8(NLS::GetLCIDAsString()), std::to_string(c.lcid));
  }
}

TEST_F(NlsLcidTable, UnknownLcidFailsEverywhere) {
  // The second value is 1033 with a bit set above the low 16, so a lookup that cut the LCID to 16
  // bits would wrongly find en-US.
  for (LCID lcid : {LCID{1}, LCID{0x0409 | 0x10000}, LCID{99999}, LCID{0xFFFFFFFF}}) {
    SCOPED_TRACE(lcid);
    EXPECT_FALSE(NLS::SetLCID(lcid));
    EXPECT_EQ(NLS::GetLCID(), lcid);  // stored all the same
    // Old text in the buffer shows that a failing call empties it.
    CZTStringW out(u"stale");
    EXPECT_EQ(NLS::GetLocaleInfoW(NLS::LOCALE_SNAME, out), 0);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(NLS::GetNumber(u"1", out), 0);
    EXPECT_EQ(NLS::GetCurrency(u"1", out), 0);
    EXPECT_EQ(NLS::GetDate(out, nullptr, 0, nullptr), 0);
    EXPECT_EQ(NLS::GetTime(out, nullptr, 0, nullptr), 0);
    EXPECT_EQ(NLS::GetCalendar(NLS::CAL_SCALNAME, out), 0);
    EXPECT_FALSE(NLS::SetLocaleInfoW(NLS::LOCALE_SDECIMAL, u","));
    // A failing call must leave the caller's number alone, so cp still has to be 5 afterwards.
    UINT cp = 5;
    DWORD paper = 5;
    EXPECT_FALSE(NLS::GetCodePage(cp));
    EXPECT_FALSE(NLS::GetPaperInfo(paper));
    EXPECT_EQ(cp, 5u);
  }
  // No language, the C locale's two names, an unknown pair, a codeset alone and a modifier alone
  // all map to 0.
  for (const char* name : {"", "C", "POSIX", "xx_YY.UTF-8", ".UTF-8", "@euro"}) {
    EXPECT_EQ(nimbic::nls::LcidFromPosixName(name), 0u) << name;
  }
}

TEST_F(NlsLcidTable, SetLcidTellsWhetherTheLocaleIsInstalled) {
  // These three are among the locales InstallTestLocales generates, so the result is true.
  EXPECT_TRUE(NLS::SetLCID(1033));
  EXPECT_TRUE(NLS::SetLCID(1031));
  EXPECT_TRUE(NLS::SetLCID(2052));
  EXPECT_EQ(NLS::GetLCID(), 2052u);
  // In the table, but not generated for the tests.
  EXPECT_FALSE(NLS::SetLCID(1041));
  // As with an unknown LCID, a false result still changes the current LCID.
  EXPECT_EQ(NLS::GetLCID(), 1041u);
}

TEST_F(NlsLcidTable, NotInstalledFallsBackToTheCLocale) {
  // For a known but missing locale the name and the short date stay Japanese, while separators and
  // month names are those of the C locale.
  NLS::SetLCID(1041);
  EXPECT_EQ(Item(NLS::LOCALE_SENGLANGUAGE), "Japanese");
  EXPECT_EQ(Item(NLS::LOCALE_SDECIMAL), ".");
  EXPECT_EQ(Item(NLS::LOCALE_STHOUSAND), "");
  EXPECT_EQ(Item(NLS::LOCALE_SMONTHNAME1 + 2), "March");
  EXPECT_EQ(Item(NLS::LOCALE_SSHORTDATE), "yyyy/MM/dd");
  CZTStringW out;
  // "-1234.50" has 8 characters and the terminator makes 9; there is no grouping, and one decimal
  // is padded to two.
  EXPECT_EQ(NLS::GetNumber(u"-1234.5", out), 9);
  EXPECT_EQ(Utf8(out), "-1234.50");
}

TEST_F(NlsLcidTable, ItemsOfInstalledLocales) {
  struct Case {
    LCID lcid;
    NLS::LCTYPE item;
    const char* expected;
  };
  // Names are reached by adding to the first item: day 1 is Monday, so + 6 is Sunday, and month 1
  // + 11 is December.
  const Case cases[] = {
      {1033, NLS::LOCALE_SDECIMAL, "."},
      {1033, NLS::LOCALE_STHOUSAND, ","},
      {1033, NLS::LOCALE_SGROUPING, "3;0"},
      {1033, NLS::LOCALE_SCURRENCY, "$"},
      {1033, NLS::LOCALE_SINTLSYMBOL, "USD"},
      {1033, NLS::LOCALE_ICURRENCY, "0"},
      {1033, NLS::LOCALE_SDAYNAME1, "Monday"},
      {1033, NLS::LOCALE_SDAYNAME1 + 6, "Sunday"},
      {1033, NLS::LOCALE_SABBREVMONTHNAME1 + 11, "Dec"},
      {1033, NLS::LOCALE_S1159, "AM"},
      {1033, NLS::LOCALE_SSHORTTIME, "h:mm tt"},
      {1033, NLS::LOCALE_ICOUNTRY, "1"},
      {1031, NLS::LOCALE_SDECIMAL, ","},
      {1031, NLS::LOCALE_STHOUSAND, "."},
      {1031, NLS::LOCALE_SCURRENCY, "€"},
      {1031, NLS::LOCALE_ICURRENCY, "3"},
      {1031, NLS::LOCALE_SMONTHNAME1 + 2, "März"},
      {1031, NLS::LOCALE_SSHORTDATE, "dd.MM.yyyy"},
      {1031, NLS::LOCALE_SSHORTTIME, "HH:mm"},
      {2052, NLS::LOCALE_SDAYNAME1 + 1, "星期二"},
      {2052, NLS::LOCALE_SINTLSYMBOL, "CNY"},
      {2052, NLS::LOCALE_ICOUNTRY, "86"},
      {2052, NLS::LOCALE_SNATIVECTRYNAME, "中国"},
      // The C library marks "no grouping" as -1 here.
      {1032, NLS::LOCALE_SGROUPING, "0"},
      {1032, NLS::LOCALE_SMONGROUPING, "3;0"},
  };
  for (const Case& c : cases) {
    NLS::SetLCID(c.lcid);
    EXPECT_EQ(Item(c.item), c.expected) << c.lcid << " item 0x" << std::hex << c.item;
  }
  NLS::SetLCID(1033);
  // The LCID is a valid one here, so the failure comes from the item number alone.
  EXPECT_EQ(Item(0x7777), "<fail>");
  EXPECT_EQ(Item(0), "<fail>");
}

TEST_F(NlsLcidTable, CurrentLcidZeroUsesTheUserDefault) {
  NLS::SetLCID(0);
  CZTStringW out;
  // Without this check two failed calls would leave two empty strings, and the comparison at the
  // end would pass.
  EXPECT_GT(NLS::GetLocaleInfoW(NLS::LOCALE_SNAME, out), 0);
  NLS::SetLCID(NLS::GetUserDefaultLCID());
  CZTStringW expected;
  NLS::GetLocaleInfoW(NLS::LOCALE_SNAME, expected);
  EXPECT_EQ(Utf8(out), Utf8(expected));
}

// The overrides set here for 1033 must not reach the next test, which starts from the same LCID;
// the base class clears them.
class NlsOverride : public NlsLocaleTest {};

// Sets overrides one by one and follows each into the function that uses it. They are asserted
// because the expected texts below combine several of them.
TEST_F(NlsOverride, OverridesFeedGetLocaleInfoAndFormatting) {
  NLS::SetLCID(1033);
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_SDECIMAL, u"_"));
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_STHOUSAND, u"'"));
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_SGROUPING, u"3;2;0"));
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_IDIGITS, u"3"));
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_SCURRENCY, u"US$"));
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_ICURRENCY, u"3"));
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_SSHORTDATE, u"yyyy'y'MM"));
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_S2359, u"pm"));
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_IPAPERSIZE, u"9"));
  EXPECT_EQ(Item(NLS::LOCALE_SDECIMAL), "_");
  // The flag is or-ed into the item number and skips the override, giving the locale's own value.
  EXPECT_EQ(Item(NLS::LOCALE_SDECIMAL | NLS::LOCALE_NOUSEROVERRIDE), ".");
  CZTStringW out;
  NLS::GetNumber(u"-1234567.25", out);
  // Grouping "3;2;0" takes 567 first and then repeats pairs: 34, 12. Three decimals turn .25 into
  // 250.
  EXPECT_EQ(Utf8(out), "-12'34'567_250");
  NLS::GetCurrency(u"1234.5", out);
  EXPECT_EQ(Utf8(out), "1,234.50 US$");  // the monetary separators stay
  // 5 March 2024, 14:07:09. The third field, the day of the week, is left at 0, since no picture
  // used here prints it.
  SYSTEMTIME st{2024, 3, 0, 5, 14, 7, 9, 0};
  NLS::GetDate(out, &st, 0, nullptr);
  // The quoted y is literal text, so yyyy, 'y' and MM give "2024", "y" and "03".
  EXPECT_EQ(Utf8(out), "2024y03");
  NLS::GetTime(out, &st, 0, nullptr);
  EXPECT_EQ(Utf8(out), "2:07:09 pm");
  DWORD paper = 0;
  NLS::GetPaperInfo(paper);
  EXPECT_EQ(paper, 9u);

  // The short time follows an overridden time picture, quotes kept.
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_STIMEFORMAT, u"H'h'mm's'ss' o''clock'"));
  EXPECT_EQ(Item(NLS::LOCALE_SSHORTTIME), "H'h'mm o''clock");
  // Without seconds the literal s before them goes too: "14h07" against "14h07s09" below. The
  // doubled quote prints as one.
  NLS::GetTime(out, &st, NLS::TIME_NOSECONDS, nullptr);
  EXPECT_EQ(Utf8(out), "14h07 o'clock");
  NLS::GetTime(out, &st, 0, nullptr);
  EXPECT_EQ(Utf8(out), "14h07s09 o'clock");

  // Per LCID: de-DE keeps its own values.
  NLS::SetLCID(1031);
  NLS::GetNumber(u"-1234567.25", out);
  EXPECT_EQ(Utf8(out), "-1.234.567,25");
  // A later override of the same item wins.
  NLS::SetLCID(1033);
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_SDECIMAL, u","));
  EXPECT_EQ(Item(NLS::LOCALE_SDECIMAL), ",");
}

// A number item written with leading zeros is the same number to the
// formatting functions.
TEST_F(NlsOverride, NumberItemsWithLeadingZeros) {
  NLS::SetLCID(1033);
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_IDIGITS, u"03"));
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_ICURRDIGITS, u"001"));
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_ICURRENCY, u"02"));
  ASSERT_TRUE(NLS::SetLocaleInfoW(NLS::LOCALE_IPAPERSIZE, u"009"));
  // The value reads back without its zeros, so "03" becomes "3".
  EXPECT_EQ(Item(NLS::LOCALE_IDIGITS), "3");
  EXPECT_EQ(Item(NLS::LOCALE_IPAPERSIZE), "9");
  CZTStringW out;
  EXPECT_EQ(NLS::GetNumber(u"1234.5", out), 10);
  EXPECT_EQ(Utf8(out), "1,234.500");
  // One decimal rounds 1234.56 to 1,234.6, and currency mode 2 puts the symbol and a space in
  // front: 9 characters and the terminator.
  EXPECT_EQ(NLS::GetCurrency(u"1234.56", out), 10);
  EXPECT_EQ(Utf8(out), "$ 1,234.6");
}

TEST_F(NlsOverride, RejectsBadItemsAndValues) {
  NLS::SetLCID(1033);
  struct Case {
    NLS::LCTYPE item;
    const char16_t* value;
  };
  // Covers read-only names, numbers just outside their range, one too big for 64 bits that must
  // not wrap into range, malformed groupings, an unclosed quote, a null value and an unknown item.
  const Case cases[] = {
      {NLS::LOCALE_SENGLANGUAGE, u"x"},  {NLS::LOCALE_SNAME, u"xx-XX"},
      {NLS::LOCALE_IDIGITS, u"-1"},      {NLS::LOCALE_IDIGITS, u"10"},
      {NLS::LOCALE_IDIGITS, u""},        {NLS::LOCALE_ICURRENCY, u"4"},
      {NLS::LOCALE_IMEASURE, u"2"},      {NLS::LOCALE_IPAPERSIZE, u"0"},
      {NLS::LOCALE_IPAPERSIZE, u"99999999999999999999"},
      {NLS::LOCALE_SGROUPING, u"3;"},    {NLS::LOCALE_SGROUPING, u"a"},
      {NLS::LOCALE_SDECIMAL, u""},       {NLS::LOCALE_SSHORTDATE, u"yyyy 'at"},
      {NLS::LOCALE_SSHORTDATE, nullptr}, {0x7777, u"1"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(NLS::SetLocaleInfoW(c.item, c.value)) << std::hex << c.item;
  }
  // After the refusals the en-US values are still in force, so a rejected value leaves nothing
  // behind.
  EXPECT_EQ(Item(NLS::LOCALE_IDIGITS), "2");
  EXPECT_EQ(Item(NLS::LOCALE_SSHORTDATE), "M/d/yyyy");
  std::u16string huge(5000, u'x');
  EXPECT_FALSE(NLS::SetLocaleInfoW(NLS::LOCALE_SSHORTDATE, huge.c_str()));
}
}  // namespace

namespace {
// A miss is kept for the formatting functions and looked up again by
// SetLCID, here after LOCPATH changes (as when the tests set it).
TEST_F(NlsLcidTable, SetLcidLooksAgainForAMissingLocale) {
  nimbic::testing::TempDir empty("nls-empty"), later("nls-later");
  ASSERT_TRUE(empty.ok() && later.ok());
  nimbic::testing::ScopedEnv locPath("LOCPATH", empty.path().c_str());
  // en_GB is not among the fixture's locales, and LOCPATH now names an empty folder, so this
  // records a miss.
  EXPECT_FALSE(NLS::SetLCID(2057));
  CZTStringW out;
  NLS::GetNumber(u"1234.5", out);
  EXPECT_EQ(Utf8(out), "1234.50");
  ASSERT_EQ(nimbic::testing::RunLocaledef("en_GB", "UTF-8", later.Path("en_GB.UTF-8")), 0);
  locPath.Set(later.path().c_str());
  // The locale can be found by now, but formatting alone does not look again, so the text stays
  // ungrouped until SetLCID runs.
  NLS::GetNumber(u"1234.5", out);
  EXPECT_EQ(Utf8(out), "1234.50");
  EXPECT_TRUE(NLS::SetLCID(2057));
  NLS::GetNumber(u"1234.5", out);
  EXPECT_EQ(Utf8(out), "1,234.50");
  EXPECT_EQ(Item(NLS::LOCALE_SCURRENCY), "£");
}
}  // namespace
