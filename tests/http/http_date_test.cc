// Dates of the head: Last-Modified read by its fixed columns, the same date
// written back, and the If-Modified-Since line.
#include <string>

#include <gtest/gtest.h>

#include "http/http_head.h"

namespace nimbic::http {
namespace {

// The weekday comes before the day, as in SYSTEMTIME itself, and counts from 0 for Sunday.
// Date(1994, 11, 0, 6, ...) is therefore Sunday, 6 November. Milliseconds stay 0.
SYSTEMTIME Date(WORD year, WORD month, WORD weekday, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDayOfWeek = weekday;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

// Compares the milliseconds too, so a parse that leaves old ones behind is noticed.
bool Same(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
         a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

TEST(ParseHttpDate, ReadsValidDates) {
  const struct {
    const char16_t* text;
    SYSTEMTIME time;
  } cases[] = {
      {u"Sun, 06 Nov 1994 08:49:37 GMT", Date(1994, 11, 0, 6, 8, 49, 37)},
      {u"Sat, 31 Dec 2022 23:59:59 GMT", Date(2022, 12, 6, 31, 23, 59, 59)},
      {u"Mon, 01 Jan 2024 00:00:00 GMT", Date(2024, 1, 1, 1, 0, 0, 0)},
      {u"Wed, 15 Jul 2026 12:30:05", Date(2026, 7, 3, 15, 12, 30, 5)},  // the zone is not read
      {u"Thu, 29 Feb 2024 10:00:00 GMT trailing", Date(2024, 2, 4, 29, 10, 0, 0)},
  };
  for (const auto& c : cases) {
    // Fills each field with a wrong value, so one that ParseHttpDate forgets to set shows up in
    // the comparison, the milliseconds included.
    SYSTEMTIME t = Date(1, 1, 1, 1, 1, 1, 1);
    t.wMilliseconds = 999;
    ASSERT_TRUE(ParseHttpDate(c.text, t)) << testing::PrintToString(std::u16string(c.text));
    EXPECT_TRUE(Same(t, c.time)) << testing::PrintToString(std::u16string(c.text));
    // The first 25 characters run from the weekday to the seconds. What follows is left out
    // because the rows differ there, while FormatHttpDate always ends in GMT.
    EXPECT_EQ(FormatHttpDate(t).substr(0, 25), std::u16string(c.text).substr(0, 25));
  }
}

// Names are matched with their exact case, and numbers need a digit in each column, so a space in
// place of a leading zero fails as well.
TEST(ParseHttpDate, RejectsEachBadField) {
  const char16_t* cases[] = {
      u"Sum, 06 Nov 1994 08:49:37 GMT",  // weekday
      u"sun, 06 Nov 1994 08:49:37 GMT",
      u"Sun, 0x Nov 1994 08:49:37 GMT",  // day
      u"Sun, 00 Nov 1994 08:49:37 GMT",
      u"Sun, 32 Nov 1994 08:49:37 GMT",
      u"Sun, 06 Nox 1994 08:49:37 GMT",  // month
      u"Sun, 06 NOV 1994 08:49:37 GMT",
      u"Sun, 06 Nov 19a4 08:49:37 GMT",  // year
      u"Sun, 06 Nov  994 08:49:37 GMT",
      u"Sun, 06 Nov 1994 0:49:37 GMT",  // hour (columns shift)
      u"Sun, 06 Nov 1994 24:49:37 GMT",
      u"Sun, 06 Nov 1994 08:4-:37 GMT",  // minute
      u"Sun, 06 Nov 1994 08:60:37 GMT",
      u"Sun, 06 Nov 1994 08:49:3  GMT",  // second
      u"Sun, 06 Nov 1994 08:49:61 GMT",
      u"Sunday, 06-Nov-94 08:49:37 GMT",  // another layout
      u"Sun, 06 Nov 1994 08:49:3",  // shorter than the columns
      u"",
  };
  for (const char16_t* text : cases) {
    // No two fields hold the same value, so even a single field written before the failure would
    // be seen.
    SYSTEMTIME t = Date(1, 2, 3, 4, 5, 6, 7);
    EXPECT_FALSE(ParseHttpDate(text, t)) << testing::PrintToString(std::u16string(text));
    EXPECT_TRUE(Same(t, Date(1, 2, 3, 4, 5, 6, 7))) << "a failed read leaves the output alone";
  }
  // Only the text given is read, even when more follows in memory.
  const std::u16string full = u"Sun, 06 Nov 1994 08:49:37 GMT";
  // Lengths 0 to 24 all end before the last digit of the seconds. The view points into the full
  // date, so a read past its length would find valid digits and succeed.
  for (size_t length = 0; length < 25; ++length) {
    SYSTEMTIME t{};
    EXPECT_FALSE(ParseHttpDate(std::u16string_view(full).substr(0, length), t)) << length;
  }
}

TEST(FormatIfModifiedSince, WritesTheLineOrNothing) {
  // The result is narrow text with the header name and its own line end, the form in which the
  // request head takes it as if_modified_since_line.
  EXPECT_EQ(FormatIfModifiedSince(Date(1994, 11, 0, 6, 8, 49, 37)),
            "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
  EXPECT_EQ(FormatIfModifiedSince(Date(2026, 1, 6, 31, 0, 0, 0)), "If-Modified-Since: Sat, 31 Jan 2026 00:00:00 GMT\r\n");
  // Each entry breaks one field just outside its range: month 0 and 13, weekday 7, day 0 and 32,
  // hour 24, minute 60, second 61.
  const SYSTEMTIME bad[] = {
      Date(2026, 0, 1, 1, 0, 0, 0),  Date(2026, 13, 1, 1, 0, 0, 0), Date(2026, 1, 7, 1, 0, 0, 0),
      Date(2026, 1, 1, 0, 0, 0, 0),  Date(2026, 1, 1, 32, 0, 0, 0), Date(2026, 1, 1, 1, 24, 0, 0),
      Date(2026, 1, 1, 1, 0, 60, 0), Date(2026, 1, 1, 1, 0, 0, 61),
  };
  for (const SYSTEMTIME& t : bad) {
    // An empty result lets the caller leave the line out instead of sending a broken date.
    EXPECT_EQ(FormatIfModifiedSince(t), "") << t.wMonth << "/" << t.wDayOfWeek << "/" << t.wDay << " " << t.wHour << ":"
                                            << t.wMinute << ":" << t.wSecond;
    EXPECT_EQ(FormatHttpDate(t), u"");
  }
}

// The year 994 must be written as 0994. Without the zero, the time would move one column to the
// left, and ParseHttpDate, which reads fixed positions, would refuse the text.
TEST(FormatHttpDate, KeepsTheColumnsForShortYears) {
  const SYSTEMTIME t = Date(994, 3, 2, 9, 1, 2, 3);
  EXPECT_EQ(FormatHttpDate(t), u"Tue, 09 Mar 0994 01:02:03 GMT");
  SYSTEMTIME back{};
  ASSERT_TRUE(ParseHttpDate(FormatHttpDate(t), back));
  EXPECT_TRUE(Same(back, t));
}

}  // namespace
}  // namespace nimbic::http
