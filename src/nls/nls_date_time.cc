/*
 * Turns dates and times into text by following a picture string such as "HH:mm". Tokenize splits
 * the picture into code runs and literals, ApplyFlags edits the tokens for times, Render walks
 * them and fetches names through ItemText, and Finish stores the text. GetDate and GetTime pass
 * different code predicates, so a letter that belongs to the other kind is plain literal text.
 * Failure travels as an empty optional and ends as a return value of 0. GetCalendar skips the
 * pictures and maps calendar items to locale items or fixed strings.
 */
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include <nimbic/nls/nls.h>

#include "nls/lcid_table.h"

namespace {
using nimbic::nls::ItemText;

// A picture split into codes (a letter and its repeat count) and literal
// text.
struct Token {
  char16_t code = 0;  // 0: literal
  int count = 0;
  std::u16string text;
};

bool IsDateCode(char16_t c) { return c == u'd' || c == u'M' || c == u'y' || c == u'g'; }
bool IsTimeCode(char16_t c) {
  return c == u'h' || c == u'H' || c == u'm' || c == u's' || c == u't';
}

// Neighbouring literal characters share one token, so two literal tokens are never adjacent.
// DropCodes relies on this to remove a whole separator by erasing a single token.
void AppendLiteral(std::vector<Token>& tokens, char16_t c) {
  if (tokens.empty() || tokens.back().code != 0) tokens.push_back(Token{});
  tokens.back().text += c;
}

// Yields no value when a quote is left open; an empty picture gives an empty list, which is valid.
// For "h 'o''clock'" the tokens are h with count 1 and the literal " o'clock".
std::optional<std::vector<Token>> Tokenize(const std::u16string& picture,
                                           bool (*isCode)(char16_t)) {
  std::vector<Token> tokens;
  for (size_t i = 0; i < picture.size();) {
    char16_t c = picture[i];
    if (c == u'\'') {
      ++i;
      if (i < picture.size() && picture[i] == u'\'') {  // '' is a quote
        AppendLiteral(tokens, u'\'');
        ++i;
        continue;
      }
      bool closed = false;
      while (i < picture.size()) {
        if (picture[i] == u'\'') {
          if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
            AppendLiteral(tokens, u'\'');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        AppendLiteral(tokens, picture[i++]);
      }
      if (!closed) return std::nullopt;
      continue;
    }
    if (isCode(c)) {
      // A run of the same letter becomes one token, so "HHmm" gives H with count 2 and m with
      // count 2.
      size_t end = i;
      while (end < picture.size() && picture[end] == c) ++end;
      tokens.push_back(Token{c, static_cast<int>(end - i), {}});
      i = end;
      continue;
    }
    AppendLiteral(tokens, c);
    ++i;
  }
  return tokens;
}

// Drops the codes for which drop is true, each with the literal before it
// (or after it when it comes first).
template <typename Pred>
void DropCodes(std::vector<Token>& tokens, Pred drop) {
  // Dropping s from "h:mm:ss tt" erases the second ":" together with "ss" and leaves "h:mm tt".
  for (size_t i = 0; i < tokens.size();) {
    if (tokens[i].code == 0 || !drop(tokens[i].code)) {
      ++i;
      continue;
    }
    // Computed anew on each removal, because erase invalidates iterators into the vector.
    auto at = tokens.begin() + static_cast<std::ptrdiff_t>(i);
    if (i > 0 && tokens[i - 1].code == 0) {
      tokens.erase(at - 1, at + 1);
      // Two tokens starting at i - 1 are gone, so the next unseen token now sits at i - 1.
      --i;
    } else if (i + 1 < tokens.size() && tokens[i + 1].code == 0) {
      // Also reached when the token before is another code. Dropping t from "tt h:mm" leaves
      // "h:mm" without a leading space.
      tokens.erase(at, at + 2);
    } else {
      tokens.erase(at);
    }
  }
}

void ApplyFlags(std::vector<Token>& tokens, DWORD flags) {
  // Dropping minutes implies dropping seconds, so TIME_NOSECONDS adds nothing when both flags are
  // set.
  if (flags & NLS::TIME_NOMINUTESORSECONDS) {
    DropCodes(tokens, [](char16_t c) { return c == u'm' || c == u's'; });
  } else if (flags & NLS::TIME_NOSECONDS) {
    DropCodes(tokens, [](char16_t c) { return c == u's'; });
  }
  if (flags & NLS::TIME_NOTIMEMARKER) DropCodes(tokens, [](char16_t c) { return c == u't'; });
  // The repeat count is kept, so "hh" becomes "HH". The marker stays unless TIME_NOTIMEMARKER is
  // set too.
  if (flags & NLS::TIME_FORCE24HOURFORMAT) {
    for (Token& token : tokens) {
      if (token.code == u'h') token.code = u'H';
    }
  }
}

// Pads with zeros to at least width digits and does not cut longer values: 7 at width 2 is "07",
// 123 stays "123".
std::u16string Number(unsigned value, int width) {
  std::string text = std::to_string(value);
  while (static_cast<int>(text.size()) < width) text.insert(text.begin(), '0');
  return std::u16string(text.begin(), text.end());
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table unchecked.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// Sunday = 0.
int DayOfWeek(int y, int m, int d) {
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as the end of the previous year, which puts the leap day last. For
  // 1 March 2024 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + kOffsets[m - 1] + d) % 7;
}

SYSTEMTIME Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  SYSTEMTIME st{};
  // struct tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
  // months from 1.
  st.wYear = static_cast<WORD>(local.tm_year + 1900);
  st.wMonth = static_cast<WORD>(local.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  st.wDay = static_cast<WORD>(local.tm_mday);
  st.wHour = static_cast<WORD>(local.tm_hour);
  st.wMinute = static_cast<WORD>(local.tm_min);
  st.wSecond = static_cast<WORD>(local.tm_sec);
  st.wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
  return st;
}

// The month is tested before the day because DaysInMonth needs a valid month. wDayOfWeek is not
// looked at, as Render derives the weekday from the date.
bool ValidDate(const SYSTEMTIME& st) {
  return st.wYear >= 1601 && st.wYear <= 9999 && st.wMonth >= 1 && st.wMonth <= 12 &&
         st.wDay >= 1 && st.wDay <= DaysInMonth(st.wYear, st.wMonth);
}

bool ValidTime(const SYSTEMTIME& st) {
  return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

std::optional<std::u16string> Render(LCID lcid, const std::vector<Token>& tokens,
                                     const SYSTEMTIME& st) {
  // Looks through the whole picture first, because a day number selects the month name form
  // whether it stands before or after the month.
  bool dayNumber = false;
  for (const Token& token : tokens) dayNumber |= token.code == u'd' && token.count <= 2;
  std::u16string out;
  for (const Token& token : tokens) {
    int n = token.count;
    std::optional<std::u16string> name;
    switch (token.code) {
      case 0:
        out += token.text;
        break;
      case u'd':
        if (n <= 2) {
          out += Number(st.wDay, n);
        } else {
          // Day name items start at Monday while DayOfWeek starts at Sunday: Sunday 0 becomes 6
          // and Monday 1 becomes 0.
          int monFirst = (DayOfWeek(st.wYear, st.wMonth, st.wDay) + 6) % 7;
          DWORD first = n == 3 ? NLS::LOCALE_SABBREVDAYNAME1 : NLS::LOCALE_SDAYNAME1;
          name = ItemText(lcid, first + static_cast<DWORD>(monFirst));
          if (!name) return std::nullopt;
          out += *name;
        }
        break;
      case u'M':
        if (n <= 2) {
          out += Number(st.wMonth, n);
        } else if (dayNumber) {
          name = nimbic::nls::MonthNameAfterDay(lcid, st.wMonth, n == 3);
          if (!name) return std::nullopt;
          out += *name;
        } else {
          name = ItemText(lcid, (n == 3 ? NLS::LOCALE_SABBREVMONTHNAME1 : NLS::LOCALE_SMONTHNAME1) +
                                    (st.wMonth - 1));
          if (!name) return std::nullopt;
          out += *name;
        }
        break;
      case u'y':
        // The year 2005 gives "5" for y, "05" for yy and "2005" for three or more.
        out += n <= 2 ? Number(st.wYear % 100, n) : Number(st.wYear, 1);
        break;
      // Recognised as a code so that its letters are consumed, but it prints nothing.
      case u'g':
        break;
      case u'h':
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        out += Number(st.wHour % 12 == 0 ? 12 : st.wHour % 12, n >= 2 ? 2 : 1);
        break;
      case u'H':
        out += Number(st.wHour, n >= 2 ? 2 : 1);
        break;
      case u'm':
        out += Number(st.wMinute, n >= 2 ? 2 : 1);
        break;
      case u's':
        out += Number(st.wSecond, n >= 2 ? 2 : 1);
        break;
      case u't':
        name = ItemText(lcid, st.wHour < 12 ? NLS::LOCALE_S1159 : NLS::LOCALE_S2359);
        if (!name) return std::nullopt;
        // A single t keeps just the first UTF-16 unit of the marker, so "PM" becomes "P".
        out += n == 1 ? name->substr(0, 1) : *name;
        break;
    }
  }
  return out;
}

// Returns the length plus one, which keeps an empty result (1) distinct from failure (0). On
// failure out is not touched, so callers empty it beforehand.
int Finish(const std::optional<std::u16string>& text, CZTStringW& out) {
  if (!text) return 0;
  out.SetString(text->data(), static_cast<int>(text->size()));
  return static_cast<int>(text->size()) + 1;
}

// text must not be null. Up to 1024 characters are accepted; a longer picture is refused, not cut.
std::optional<std::u16string> Copy(const WCHAR* text) {
  std::u16string out;
  for (; *text; ++text) {
    if (out.size() >= 1024) return std::nullopt;
    out += *text;
  }
  return out;
}
}  // namespace

namespace nimbic::nls {
// Quote handling does not depend on the code letters, so the time predicate serves for date
// pictures as well.
bool QuotesBalanced(const std::u16string& picture) {
  return Tokenize(picture, IsTimeCode).has_value();
}

// Returns a picture again instead of finished text; ItemText uses it to derive the short time
// format from the full one.
std::optional<std::u16string> ApplyTimeFlags(const std::u16string& picture, DWORD flags) {
  auto tokens = Tokenize(picture, IsTimeCode);
  if (!tokens) return std::nullopt;
  ApplyFlags(*tokens, flags);
  std::u16string out;
  for (const Token& token : *tokens) {
    if (token.code == 0) {
      for (char16_t c : token.text) {
        if (c == u'\'' || IsTimeCode(c)) {
          out += u"''";
          if (c != u'\'') out.insert(out.size() - 1, 1, c);
        } else {
          out += c;
        }
      }
    } else {
      out.append(static_cast<size_t>(token.count), token.code);
    }
  }
  return out;
}
}  // namespace nimbic::nls

namespace NLS {
int GetDate(CZTStringW& out, const SYSTEMTIME* time, DWORD flags, const WCHAR* picture) {
  out.Empty();
  if (flags & ~(DATE_SHORTDATE | DATE_LONGDATE)) return 0;
  // The flags choose between the stored pictures, so they cannot be combined with a picture from
  // the caller. With neither, the short date is used.
  if (picture && flags) return 0;
  if ((flags & DATE_SHORTDATE) && (flags & DATE_LONGDATE)) return 0;
  LCID lcid = nimbic::nls::EffectiveLcid();
  SYSTEMTIME st = time ? *time : Now();
  if (!ValidDate(st)) return 0;
  std::optional<std::u16string> text =
      picture ? Copy(picture)
              : ItemText(lcid, (flags & DATE_LONGDATE) ? LOCALE_SLONGDATE : LOCALE_SSHORTDATE);
  // ItemText already refuses an unknown LCID, but Copy does not look at it, so a caller's picture
  // needs this check.
  if (!text || !nimbic::nls::FindLcid(lcid)) return 0;
  auto tokens = Tokenize(*text, IsDateCode);
  if (!tokens) return 0;
  return Finish(Render(lcid, *tokens, st), out);
}

// Unlike in GetDate, the flags may accompany a caller's picture and are applied to it. Only the
// time fields are validated.
int GetTime(CZTStringW& out, const SYSTEMTIME* time, DWORD flags, const WCHAR* picture) {
  out.Empty();
  if (flags & ~(TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER |
                TIME_FORCE24HOURFORMAT)) {
    return 0;
  }
  LCID lcid = nimbic::nls::EffectiveLcid();
  SYSTEMTIME st = time ? *time : Now();
  if (!ValidTime(st)) return 0;
  std::optional<std::u16string> text = picture ? Copy(picture) : ItemText(lcid, LOCALE_STIMEFORMAT);
  if (!text || !nimbic::nls::FindLcid(lcid)) return 0;
  auto tokens = Tokenize(*text, IsTimeCode);
  if (!tokens) return 0;
  ApplyFlags(*tokens, flags);
  return Finish(Render(lcid, *tokens, st), out);
}

int GetCalendar(CALTYPE item, CZTStringW& out) {
  out.Empty();
  LCID lcid = nimbic::nls::EffectiveLcid();
  if (!nimbic::nls::FindLcid(lcid)) return 0;
  std::optional<std::u16string> text;
  // Calendar and locale items run in the same order, so the offset carries over: CAL_SDAYNAME1 + 2
  // reads LOCALE_SDAYNAME1 + 2. An item that matches no branch leaves text unset and returns 0.
  if (item >= CAL_SDAYNAME1 && item < CAL_SDAYNAME1 + 7) {
    text = ItemText(lcid, LOCALE_SDAYNAME1 + (item - CAL_SDAYNAME1));
  } else if (item >= CAL_SABBREVDAYNAME1 && item < CAL_SABBREVDAYNAME1 + 7) {
    text = ItemText(lcid, LOCALE_SABBREVDAYNAME1 + (item - CAL_SABBREVDAYNAME1));
  } else if (item >= CAL_SMONTHNAME1 && item < CAL_SMONTHNAME1 + 12) {
    text = ItemText(lcid, LOCALE_SMONTHNAME1 + (item - CAL_SMONTHNAME1));
  } else if (item >= CAL_SABBREVMONTHNAME1 && item < CAL_SABBREVMONTHNAME1 + 12) {
    text = ItemText(lcid, LOCALE_SABBREVMONTHNAME1 + (item - CAL_SABBREVMONTHNAME1));
  } else if (item == CAL_ICALINTVALUE) {
    text = u"1";
  } else if (item == CAL_SCALNAME) {
    text = u"Gregorian Calendar";
  } else if (item == CAL_SSHORTDATE) {
    text = ItemText(lcid, LOCALE_SSHORTDATE);
  } else if (item == CAL_SLONGDATE) {
    text = ItemText(lcid, LOCALE_SLONGDATE);
  } else if (item == CAL_ITWODIGITYEARMAX) {
    text = u"2049";
  }
  return Finish(text, out);
}
}  // namespace NLS
