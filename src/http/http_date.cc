/*
 * Converts between SYSTEMTIME and the fixed-width HTTP date, for the If-Modified-Since line and
 * for dates read from text. Both directions pass through ValidDate: formatting needs it before
 * indexing the name tables, parsing before handing out a result. Parsing reads fixed columns and
 * does not look at the separators between them.
 */
#include <cstdio>
#include <string>
#include <string_view>

#include "http/http_head.h"

namespace nimbic::http {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Columns of "Sun, 06 Nov 1994 08:49:37 GMT".
constexpr size_t kWeekdayAt = 0, kDayAt = 5, kMonthAt = 8, kYearAt = 12, kHourAt = 17, kMinuteAt = 20,
                 kSecondAt = 23;
// The seconds take columns 23 and 24, so 25 characters are enough; a zone after them is not
// checked.
constexpr size_t kColumnsEnd = 25;

// Each field is checked by itself, so the weekday is not compared with the date. Second 60 is let
// through for leap seconds.
bool ValidDate(const SYSTEMTIME& t) {
  return t.wMonth >= 1 && t.wMonth <= 12 && t.wDayOfWeek <= 6 && t.wDay >= 1 && t.wDay <= 31 && t.wHour <= 23 &&
         t.wMinute <= 59 && t.wSecond <= 60;
}

// Index of the three-letter name at value[at], or -1.
template <size_t N>
int NameAt(std::u16string_view value, size_t at, const char* const (&names)[N]) {
  // Reads three characters from at, so the caller must have checked the length first.
  for (size_t i = 0; i < N; ++i) {
    if (value[at] == names[i][0] && value[at + 1] == names[i][1] && value[at + 2] == names[i][2]) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Writes out only when all the characters are digits; four digits give at most 9999, which fits a
// WORD.
bool DigitsAt(std::u16string_view value, size_t at, size_t count, WORD& out) {
  unsigned n = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (value[i] < u'0' || value[i] > u'9') return false;
    n = n * 10 + static_cast<unsigned>(value[i] - u'0');
  }
  out = static_cast<WORD>(n);
  return true;
}

std::string FormatDate(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[t.wDayOfWeek], t.wDay,
                kMonths[t.wMonth - 1], t.wYear, t.wHour, t.wMinute, t.wSecond);
  return text;
}

}  // namespace

std::string FormatIfModifiedSince(const SYSTEMTIME& time) {
  if (!ValidDate(time)) return {};
  return "If-Modified-Since: " + FormatDate(time) + "\r\n";
}

bool ParseHttpDate(std::u16string_view value, SYSTEMTIME& out) {
  if (value.size() < kColumnsEnd) return false;
  const int weekday = NameAt(value, kWeekdayAt, kWeekdays);
  const int month = NameAt(value, kMonthAt, kMonths);
  if (weekday < 0 || month < 0) return false;
  SYSTEMTIME t{};
  t.wDayOfWeek = static_cast<WORD>(weekday);
  // The table counts from 0 and wMonth from 1: "Nov" is index 10 and becomes 11.
  t.wMonth = static_cast<WORD>(month + 1);
  if (!DigitsAt(value, kDayAt, 2, t.wDay) || !DigitsAt(value, kYearAt, 4, t.wYear) ||
      !DigitsAt(value, kHourAt, 2, t.wHour) || !DigitsAt(value, kMinuteAt, 2, t.wMinute) ||
      !DigitsAt(value, kSecondAt, 2, t.wSecond)) {
    return false;
  }
  t.wMilliseconds = 0;
  if (!ValidDate(t)) return false;
  // Assigned last, so a failed parse leaves the caller's value as it was.
  out = t;
  return true;
}

std::u16string FormatHttpDate(const SYSTEMTIME& time) {
  if (!ValidDate(time)) return {};
  const std::string text = FormatDate(time);
  return std::u16string(text.begin(), text.end());
}

}  // namespace nimbic::http
