/*
 * Checks how NLS formats dates, times, calendar items, numbers and currency under several locales.
 * Each test selects a locale with SetLCID before it formats, because the formatting calls take no
 * locale of their own. Successful calls return the length of the text plus one for the terminator,
 * and 0 means failure. The Date and Time helpers check that count and turn a failure into
 * "<fail>", so the tables can compare plain strings.
 */
#include <string>

#include <gtest/gtest.h>

#include <nimbic/nls/nls.h>

#include "nls/test_locales.h"

namespace {
using nimbic::testing::NlsLocaleTest;
using nimbic::testing::Utf8;

// Tuesday, 5 March 2024, 14:07:09 (the day of the week is left wrong on
// purpose: it is computed from the date).
constexpr SYSTEMTIME kAfternoon{2024, 3, 6, 5, 14, 7, 9, 0};
// Hour 0 exercises the 12-hour clock at midnight. The weekday field says Sunday, though the date
// is a Friday.
constexpr SYSTEMTIME kMorning{1999, 12, 0, 31, 0, 5, 0, 0};

// A separate "<fail>" is needed because empty output is a valid result with a count of 1, as when
// TIME_NOSECONDS removes all of the picture "ss".
std::string Date(const SYSTEMTIME& st, DWORD flags, const char16_t* picture) {
  CZTStringW out;
  int n = NLS::GetDate(out, &st, flags, picture);
  if (n == 0) return "<fail>";
  EXPECT_EQ(n, out.GetLength() + 1);
  return Utf8(out);
}

std::string Time(const SYSTEMTIME& st, DWORD flags, const char16_t* picture) {
  CZTStringW out;
  int n = NLS::GetTime(out, &st, flags, picture);
  if (n == 0) return "<fail>";
  EXPECT_EQ(n, out.GetLength() + 1);
  return Utf8(out);
}

class NlsDateTime : public NlsLocaleTest {};

TEST_F(NlsDateTime, DefaultPicturesOfEachLocale) {
  struct Case {
    LCID lcid;
    const char* shortDate;
    const char* longDate;
    const char* time;
  };
  const Case cases[] = {
      {1033, "3/5/2024", "Tuesday, March 5, 2024", "2:07:09 PM"},
      {1031, "05.03.2024", "Dienstag, 5. März 2024", "14:07:09"},
      {2052, "2024/3/5", "2024年3月5日", "14:07:09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcid);
    ASSERT_TRUE(NLS::SetLCID(c.lcid));
    EXPECT_EQ(Date(kAfternoon, 0, nullptr), c.shortDate);
    EXPECT_EQ(Date(kAfternoon, NLS::DATE_SHORTDATE, nullptr), c.shortDate);
    EXPECT_EQ(Date(kAfternoon, NLS::DATE_LONGDATE, nullptr), c.longDate);
    EXPECT_EQ(Time(kAfternoon, 0, nullptr), c.time);
  }
}

TEST_F(NlsDateTime, Pictures) {
  struct Case {
    LCID lcid;
    bool date;
    const char16_t* picture;
    const SYSTEMTIME* time;
    const char* expected;
  };
  // In a 12-hour picture, hour 14 becomes 2 and hour 0 becomes 12. Inside quotes a doubled quote
  // stands for one, and a bare '' outside them gives a single quote too. A time picture leaves
  // date letters as text, just as a date picture leaves time letters.
  const Case cases[] = {
      {1033, true, u"yyyy-MM-dd", &kAfternoon, "2024-03-05"},
      {1033, true, u"dddd, MMMM d, yyyy", &kAfternoon, "Tuesday, March 5, 2024"},
      {1033, true, u"ddd d MMM yy y", &kMorning, "Fri 31 Dec 99 99"},
      {1033, true, u"M/d/y", &kAfternoon, "3/5/24"},
      {1033, true, u"'day' d 'o''clock' ''", &kAfternoon, "day 5 o'clock '"},
      {1033, true, u"yyyy hh:mm", &kAfternoon, "2024 hh:mm"},  // time letters are text
      {1033, false, u"hh:mm:ss tt", &kAfternoon, "02:07:09 PM"},
      {1033, false, u"hh:mm:ss tt", &kMorning, "12:05:00 AM"},
      {1033, false, u"h:m:s t", &kMorning, "12:5:0 A"},
      {1033, false, u"H:mm", &kAfternoon, "14:07"},
      {1033, false, u"HH:mm", &kMorning, "00:05"},
      {1033, false, u"'at' h 'h' yyyy", &kAfternoon, "at 2 h yyyy"},
      {1031, true, u"dddd d. MMMM", &kMorning, "Freitag 31. Dezember"},
      {1031, true, u"ddd, MMM", &kAfternoon, "Di, Mär"},
      {2052, true, u"dddd", &kAfternoon, "星期二"},
      {2052, true, u"MMMM", &kAfternoon, "三月"},
      {2052, false, u"tt h:mm", &kAfternoon, "下午 2:07"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(NLS::SetLCID(c.lcid));
    // Flags stay 0 because a date picture together with DATE_LONGDATE is refused, as BadInputFails
    // shows.
    std::string got = c.date ? Date(*c.time, 0, c.picture) : Time(*c.time, 0, c.picture);
    EXPECT_EQ(got, c.expected) << Utf8(CZTStringW(c.picture));
  }
}

// Russian names a month by itself in the nominative and after a day number
// in the genitive.
TEST_F(NlsDateTime, MonthNameCases) {
  ASSERT_TRUE(NLS::SetLCID(1049));
  EXPECT_EQ(Date(kAfternoon, NLS::DATE_LONGDATE, nullptr), "5 марта 2024 г.");
  EXPECT_EQ(Date(kAfternoon, 0, u"dd MMMM"), "05 марта");
  EXPECT_EQ(Date(kAfternoon, 0, u"MMMM yyyy"), "Март 2024");
  // A weekday name is not a day number, so the month stays in the nominative here.
  EXPECT_EQ(Date(kAfternoon, 0, u"dddd, MMMM"), "Вторник, Март");
  CZTStringW out;
  // Month items count from 1, so adding 2 asks for March. A name fetched by itself has no day
  // before it and is nominative.
  EXPECT_GT(NLS::GetLocaleInfoW(NLS::LOCALE_SMONTHNAME1 + 2, out), 0);
  EXPECT_EQ(Utf8(out), "Март");
  EXPECT_GT(NLS::GetCalendar(NLS::CAL_SMONTHNAME1 + 11, out), 0);
  EXPECT_EQ(Utf8(out), "Декабрь");
  // In May the short names differ by case as well, "мая" against "май", so abbreviations are held
  // to the same rule.
  const SYSTEMTIME may{2024, 5, 0, 9, 0, 0, 0, 0};
  EXPECT_EQ(Date(may, 0, u"d MMM"), "9 мая");
  EXPECT_EQ(Date(may, 0, u"MMM yyyy"), "май 2024");
  EXPECT_GT(NLS::GetLocaleInfoW(NLS::LOCALE_SABBREVMONTHNAME1 + 4, out), 0);
  EXPECT_EQ(Utf8(out), "май");
}

TEST_F(NlsDateTime, TimeFlags) {
  struct Case {
    const char16_t* picture;
    DWORD flags;
    const char* expected;
  };
  // Removing a part also removes the text that tied it to its neighbour: "tt hh:mm:ss" without
  // marker and seconds is "02:07" with no leading space, and the quoted " Uhr " goes with the
  // minutes. Forcing 24 hours does not drop the marker by itself.
  const Case cases[] = {
      {nullptr, NLS::TIME_NOSECONDS, "2:07 PM"},
      {nullptr, NLS::TIME_NOMINUTESORSECONDS, "2 PM"},
      {nullptr, NLS::TIME_NOTIMEMARKER, "2:07:09"},
      {nullptr, NLS::TIME_FORCE24HOURFORMAT | NLS::TIME_NOTIMEMARKER, "14:07:09"},
      {nullptr, NLS::TIME_FORCE24HOURFORMAT, "14:07:09 PM"},
      {u"tt hh:mm:ss", NLS::TIME_NOTIMEMARKER | NLS::TIME_NOSECONDS, "02:07"},
      {u"H' Uhr 'mm", NLS::TIME_NOMINUTESORSECONDS, "14"},
      {u"ss", NLS::TIME_NOSECONDS, ""},
  };
  ASSERT_TRUE(NLS::SetLCID(1033));
  for (const Case& c : cases) {
    EXPECT_EQ(Time(kAfternoon, c.flags, c.picture), c.expected) << c.flags;
  }
}

TEST_F(NlsDateTime, BadInputFails) {
  ASSERT_TRUE(NLS::SetLCID(1033));
  EXPECT_EQ(Date(kAfternoon, 0, u"yyyy 'open"), "<fail>");
  EXPECT_EQ(Time(kAfternoon, 0, u"'"), "<fail>");
  // A format flag picks one of the locale's own pictures, so it cannot be combined with a given
  // picture, nor with the other format flag.
  EXPECT_EQ(Date(kAfternoon, NLS::DATE_LONGDATE, u"yyyy"), "<fail>");
  EXPECT_EQ(Date(kAfternoon, NLS::DATE_LONGDATE | NLS::DATE_SHORTDATE, nullptr), "<fail>");
  EXPECT_EQ(Date(kAfternoon, 0x100, nullptr), "<fail>");
  EXPECT_EQ(Time(kAfternoon, 0x100, nullptr), "<fail>");
  // Each entry breaks one limit: month 13 and 0, 29 February outside a leap year, 31 April, a year
  // too early, a year too late, and day 0.
  const SYSTEMTIME badDates[] = {
      {2024, 13, 0, 1, 0, 0, 0, 0}, {2024, 0, 0, 1, 0, 0, 0, 0},  {2023, 2, 0, 29, 0, 0, 0, 0},
      {2024, 4, 0, 31, 0, 0, 0, 0}, {1600, 1, 0, 1, 0, 0, 0, 0},  {65535, 1, 0, 1, 0, 0, 0, 0},
      {2024, 1, 0, 0, 0, 0, 0, 0},
  };
  for (const SYSTEMTIME& st : badDates) EXPECT_EQ(Date(st, 0, nullptr), "<fail>") << st.wYear;
  EXPECT_EQ(Date({2024, 2, 0, 29, 0, 0, 0, 0}, 0, u"dddd"), "Thursday");  // leap day
  // 1900 divides by 100 but not by 400, so it has no leap day; a wrong leap rule would shift the
  // weekday. The weekday field of 0 is ignored here too.
  EXPECT_EQ(Date({1900, 2, 0, 28, 0, 0, 0, 0}, 0, u"dddd"), "Wednesday");
  const SYSTEMTIME badTimes[] = {
      {2024, 1, 0, 1, 24, 0, 0, 0}, {2024, 1, 0, 1, 0, 60, 0, 0}, {2024, 1, 0, 1, 0, 0, 60, 0},
      {2024, 1, 0, 1, 0, 0, 0, 1000}};
  for (const SYSTEMTIME& st : badTimes) {
    EXPECT_EQ(Time(st, 0, nullptr), "<fail>") << st.wHour << ":" << st.wMinute << ":" << st.wSecond
                                              << "." << st.wMilliseconds;
  }
  // The largest value of each field is still accepted; the rows above go one past it.
  EXPECT_EQ(Time({2024, 1, 0, 1, 23, 59, 59, 999}, 0, u"HH:mm:ss"), "23:59:59");
  std::u16string huge(100000, u'd');
  CZTStringW out;
  // An oversized picture fails outright instead of giving shortened text.
  EXPECT_EQ(NLS::GetDate(out, &kAfternoon, 0, huge.c_str()), 0);
}

TEST_F(NlsDateTime, NullTimeIsNow) {
  ASSERT_TRUE(NLS::SetLCID(1033));
  CZTStringW out;
  // Four digits plus the terminator make 5; the time below has eight characters and so returns 9.
  EXPECT_EQ(NLS::GetDate(out, nullptr, 0, u"yyyy"), 5);
  EXPECT_GE(std::stoi(Utf8(out)), 2024);
  EXPECT_EQ(NLS::GetTime(out, nullptr, 0, u"HH:mm:ss"), 9);
}

TEST_F(NlsDateTime, Calendar) {
  ASSERT_TRUE(NLS::SetLCID(1031));
  struct Case {
    NLS::CALTYPE item;
    const char* expected;
  };
  // Day items start at Monday, so adding 6 gives Sunday, whereas SYSTEMTIME counts Sunday as 0.
  const Case cases[] = {
      {NLS::CAL_ICALINTVALUE, "1"},          {NLS::CAL_SDAYNAME1, "Montag"},
      {NLS::CAL_SDAYNAME1 + 6, "Sonntag"},   {NLS::CAL_SABBREVDAYNAME1 + 6, "So"},
      {NLS::CAL_SMONTHNAME1 + 11, "Dezember"}, {NLS::CAL_SABBREVMONTHNAME1, "Jan"},
      {NLS::CAL_SSHORTDATE, "dd.MM.yyyy"},   {NLS::CAL_ITWODIGITYEARMAX, "2049"},
  };
  for (const Case& c : cases) {
    CZTStringW out;
    EXPECT_GT(NLS::GetCalendar(c.item, out), 0);
    EXPECT_EQ(Utf8(out), c.expected) << c.item;
  }
  CZTStringW out;
  EXPECT_EQ(NLS::GetCalendar(0x21, out), 0);
}

class NlsNumberFormat : public NlsLocaleTest {};

TEST_F(NlsNumberFormat, NumbersAndCurrencyPerLocale) {
  struct Case {
    LCID lcid;
    const char16_t* value;
    const char* number;
    const char* currency;
  };
  // Rounding carries through the whole part and can open a new group: 999.995 becomes 1,000.00. A
  // negative value that rounds to zero loses its sign, so -0.004 gives 0.00.
  const Case cases[] = {
      {1033, u"-1234.5", "-1,234.50", "-$1,234.50"},
      {1033, u"1234567.891", "1,234,567.89", "$1,234,567.89"},
      {1033, u"999.995", "1,000.00", "$1,000.00"},
      {1033, u"0.004", "0.00", "$0.00"},
      {1033, u"-0.004", "0.00", "$0.00"},
      {1033, u".5", "0.50", "$0.50"},
      {1033, u"007", "7.00", "$7.00"},
      {1033, u"123", "123.00", "$123.00"},
      {1031, u"-1234.5", "-1.234,50", "-1.234,50 €"},
      {1031, u"1000000", "1.000.000,00", "1.000.000,00 €"},
      {2052, u"-1234.5", "-1,234.50", "-￥1,234.50"},
      {2052, u"12345.678", "12,345.68", "￥12,345.68"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcid);
    ASSERT_TRUE(NLS::SetLCID(c.lcid));
    CZTStringW out;
    int n = NLS::GetNumber(c.value, out);
    EXPECT_EQ(Utf8(out), c.number);
    EXPECT_EQ(n, out.GetLength() + 1);
    n = NLS::GetCurrency(c.value, out);
    EXPECT_EQ(Utf8(out), c.currency);
    EXPECT_EQ(n, out.GetLength() + 1);
  }
}

TEST_F(NlsNumberFormat, RejectsWhatIsNotANumber) {
  ASSERT_TRUE(NLS::SetLCID(1033));
  std::u16string longest = u"-" + std::u16string(255, u'9');
  // The sign counts towards the limit: "-" and 255 nines are 256 characters and pass, while one
  // more nine makes 257 and fails.
  std::u16string tooLong = longest + u"9";
  const char16_t* bad[] = {u"",     u"-",  u".",      u"1e5",   u"+5", u" 12", u"12 ",
                           u"1.2.3", u"--1", u"1,234", u"0x10", u"٣", tooLong.c_str()};
  for (const char16_t* value : bad) {
    // Starts with old text, so the check below proves that a refused value clears the output
    // instead of leaving it.
    CZTStringW out(u"stale");
    EXPECT_EQ(NLS::GetNumber(value, out), 0) << Utf8(CZTStringW(value));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(NLS::GetCurrency(value, out), 0);
  }
  CZTStringW out;
  EXPECT_EQ(NLS::GetNumber(nullptr, out), 0);
  EXPECT_EQ(NLS::GetCurrency(nullptr, out), 0);
  // The longest accepted: 256 characters.
  EXPECT_GT(NLS::GetNumber(longest.c_str(), out), 300);
}

TEST_F(NlsNumberFormat, LocaleWithoutGrouping) {
  ASSERT_TRUE(NLS::SetLCID(1032));
  std::u16string digits(256, u'9');
  CZTStringW out;
  // With no separators the 256 digits gain only ",00" and the terminator, hence 4.
  EXPECT_EQ(NLS::GetNumber(digits.c_str(), out), 256 + 4);
  EXPECT_EQ(Utf8(out), std::string(256, '9') + ",00");
}
}  // namespace
