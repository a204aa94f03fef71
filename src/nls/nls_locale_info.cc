/*
 * Supplies locale items as text and holds the overrides set at run time. ItemText is the central
 * lookup: it tries the override map first and then TableOrLocaleItem, which combines fields of the
 * LCID table with the C library's locale data. SetLocaleInfoW lets a value into the map only after
 * Settable accepts its item and form, so the formatters can read overrides and built-in values
 * alike. The map is shared by all threads and guarded by a mutex.
 */
#include <langinfo.h>

#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nimbic/nls/nls.h>

#include "nls/lcid_table.h"

namespace {
using nimbic::nls::FromUtf8;

std::mutex g_override_mutex;
// Keyed by LCID and item, so an override made under one locale does not show under another. It
// lives in memory only.
std::map<std::pair<LCID, DWORD>, std::u16string> g_overrides;

std::u16string Decimal(unsigned long value) {
  std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

std::u16string Langinfo(nl_item item, locale_t loc) { return FromUtf8(nl_langinfo_l(item, loc)); }

int LanginfoChar(nl_item item, locale_t loc) {
  const char* value = nl_langinfo_l(item, loc);
  // Numeric items arrive as a pointer to a byte whose value is the number, not a digit character.
  // CHAR_MAX is the C library's mark for "not specified".
  return value ? static_cast<unsigned char>(value[0]) : CHAR_MAX;
}

// C library grouping bytes to "3;0" text: a trailing ";0" repeats the last
// group; "0" is no grouping. CHAR_MAX or a negative byte (-1 in some
// locales) ends the grouping.
std::u16string GroupingText(const char* bytes) {
  std::vector<int> sizes;
  const char* p = bytes ? bytes : "";
  for (; *p && *p != CHAR_MAX && static_cast<signed char>(*p) > 0; ++p) {
    sizes.push_back(static_cast<unsigned char>(*p));
  }
  // Stopping at the terminating zero means the last size repeats: bytes 3 and 2 give "3;2;0".
  // Bytes 3 and CHAR_MAX give "3", a single group.
  bool repeat = *p == 0;
  // "\3\3" repeats 3 as "\3" does.
  while (repeat && sizes.size() > 1 && sizes.back() == sizes[sizes.size() - 2]) sizes.pop_back();
  if (sizes.empty() || sizes[0] == 0) return u"0";
  std::u16string out;
  for (int size : sizes) {
    if (!out.empty()) out += u';';
    out += Decimal(static_cast<unsigned long>(size));
  }
  if (repeat) out += u";0";
  return out;
}

std::u16string TrimRight(std::u16string text) {
  while (!text.empty() && text.back() == u' ') text.pop_back();
  return text;
}

bool IsDigits(const std::u16string& text, unsigned long low, unsigned long high) {
  // Three digits at most keep the value below 1000, so it cannot overflow. Leading zeros pass, so
  // "02" is in the range 0 to 9.
  if (text.empty() || text.size() > 3) return false;
  unsigned long value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return value >= low && value <= high;
}

// "d;d;...": one to nine digits each, at most ten groups.
bool IsGrouping(const std::u16string& text) {
  // Single digits and semicolons must alternate and end on a digit: "3;2;0" passes, "3;" and "12"
  // do not.
  if (text.empty() || text.size() > 20) return false;
  bool wantDigit = true;
  for (char16_t c : text) {
    if (wantDigit) {
      if (c < u'0' || c > u'9') return false;
      wantDigit = false;
    } else {
      if (c != u';') return false;
      wantDigit = true;
    }
  }
  return !wantDigit;
}

// Items not listed here are read-only. The thousands separators may be set to empty, the decimal
// separators may not.
bool Settable(DWORD item, const std::u16string& value) {
  switch (item) {
    case NLS::LOCALE_SDECIMAL:
    case NLS::LOCALE_SMONDECIMALSEP:
      return !value.empty() && value.size() <= 3;
    case NLS::LOCALE_STHOUSAND:
    case NLS::LOCALE_SMONTHOUSANDSEP:
    case NLS::LOCALE_SPOSITIVESIGN:
    case NLS::LOCALE_SNEGATIVESIGN:
      return value.size() <= 4;
    case NLS::LOCALE_SCURRENCY:
      return value.size() <= 12;
    case NLS::LOCALE_S1159:
    case NLS::LOCALE_S2359:
      return value.size() <= 14;
    case NLS::LOCALE_SGROUPING:
    case NLS::LOCALE_SMONGROUPING:
      return IsGrouping(value);
    case NLS::LOCALE_IDIGITS:
    case NLS::LOCALE_ICURRDIGITS:
      return IsDigits(value, 0, 9);
    case NLS::LOCALE_ICURRENCY:
      return IsDigits(value, 0, 3);
    case NLS::LOCALE_IMEASURE:
      return IsDigits(value, 0, 1);
    case NLS::LOCALE_IPAPERSIZE:
      return IsDigits(value, 1, 999);
    case NLS::LOCALE_SSHORTDATE:
    case NLS::LOCALE_SLONGDATE:
    case NLS::LOCALE_STIMEFORMAT:
      // Tokenize refuses a picture with an open quote, so such a value is stopped here instead of
      // failing at each later format.
      return !value.empty() && value.size() <= 80 && nimbic::nls::QuotesBalanced(value);
    default:
      return false;
  }
}

std::optional<std::u16string> TableOrLocaleItem(LCID lcid, DWORD item) {
  const nimbic::nls::LcidInfo* info = nimbic::nls::FindLcid(lcid);
  if (!info) return std::nullopt;
  locale_t loc = nimbic::nls::LocaleOrC(lcid);
  if (item >= NLS::LOCALE_SDAYNAME1 && item < NLS::LOCALE_SDAYNAME1 + 7) {
    // DAY_1 is Sunday but the items start at Monday: offset 0 gives DAY_1 + 1, and offset 6 wraps
    // to DAY_1.
    return Langinfo(DAY_1 + (item - NLS::LOCALE_SDAYNAME1 + 1) % 7, loc);
  }
  if (item >= NLS::LOCALE_SABBREVDAYNAME1 && item < NLS::LOCALE_SABBREVDAYNAME1 + 7) {
    return Langinfo(ABDAY_1 + (item - NLS::LOCALE_SABBREVDAYNAME1 + 1) % 7, loc);
  }
  if (item >= NLS::LOCALE_SMONTHNAME1 && item < NLS::LOCALE_SMONTHNAME1 + 12) {
    return Langinfo(__ALTMON_1 + (item - NLS::LOCALE_SMONTHNAME1), loc);  // the nominative
  }
  if (item >= NLS::LOCALE_SABBREVMONTHNAME1 && item < NLS::LOCALE_SABBREVMONTHNAME1 + 12) {
    return Langinfo(_NL_ABALTMON_1 + (item - NLS::LOCALE_SABBREVMONTHNAME1), loc);
  }
  switch (item) {
    case NLS::LOCALE_ILANGUAGE: {
      static const char16_t kHex[] = u"0123456789abcdef";
      std::u16string out;
      // Takes the low 16 bits from the highest hex digit down, with leading zeros: 1033 is 0x409
      // and gives "0409".
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(lcid >> shift) & 0xF];
      return out;
    }
    case NLS::LOCALE_SLANGUAGE:
      return std::u16string(info->englishLanguage) + u" (" + info->englishCountry + u")";
    case NLS::LOCALE_SENGLANGUAGE:
      return std::u16string(info->englishLanguage);
    case NLS::LOCALE_SNATIVELANGNAME:
      return std::u16string(info->nativeLanguage);
    case NLS::LOCALE_ICOUNTRY:
      return Decimal(info->countryCode);
    case NLS::LOCALE_SCOUNTRY:
    case NLS::LOCALE_SENGCOUNTRY:
      return std::u16string(info->englishCountry);
    case NLS::LOCALE_SNATIVECTRYNAME:
      return std::u16string(info->nativeCountry);
    case NLS::LOCALE_IDEFAULTCODEPAGE:
      return Decimal(info->oemCodePage);
    case NLS::LOCALE_IDEFAULTANSICODEPAGE:
      return Decimal(info->ansiCodePage);
    case NLS::LOCALE_IMEASURE:
      return Decimal(info->measure);
    case NLS::LOCALE_IPAPERSIZE:
      return Decimal(info->paperSize);
    case NLS::LOCALE_ICALENDARTYPE:
      return u"1";
    case NLS::LOCALE_SISO639LANGNAME:
      return FromUtf8(info->iso639);
    case NLS::LOCALE_SISO3166CTRYNAME:
      return FromUtf8(info->iso3166);
    case NLS::LOCALE_SNAME:
      return FromUtf8(info->iso639) + u"-" + FromUtf8(info->iso3166);
    case NLS::LOCALE_SSHORTDATE:
      return std::u16string(info->shortDate);
    case NLS::LOCALE_SLONGDATE:
      return std::u16string(info->longDate);
    case NLS::LOCALE_STIMEFORMAT:
      return std::u16string(info->timeFormat);
    case NLS::LOCALE_SDECIMAL:
      return Langinfo(RADIXCHAR, loc);
    case NLS::LOCALE_STHOUSAND:
      return Langinfo(THOUSEP, loc);
    case NLS::LOCALE_SGROUPING:
      return GroupingText(nl_langinfo_l(GROUPING, loc));
    case NLS::LOCALE_IDIGITS:
      // The C library's locale data has a count of fraction digits for money but not for plain
      // numbers, hence a fixed default.
      return u"2";
    case NLS::LOCALE_SCURRENCY:
      return Langinfo(__CURRENCY_SYMBOL, loc);
    case NLS::LOCALE_SINTLSYMBOL:
      // The C library's international symbol carries a separator as its fourth character, so "EUR
      // " becomes "EUR".
      return TrimRight(Langinfo(__INT_CURR_SYMBOL, loc));
    case NLS::LOCALE_SMONDECIMALSEP: {
      std::u16string sep = Langinfo(__MON_DECIMAL_POINT, loc);
      // A locale without a monetary decimal point uses the one for plain numbers.
      return sep.empty() ? Langinfo(RADIXCHAR, loc) : sep;
    }
    case NLS::LOCALE_SMONTHOUSANDSEP:
      return Langinfo(__MON_THOUSANDS_SEP, loc);
    case NLS::LOCALE_SMONGROUPING:
      return GroupingText(nl_langinfo_l(__MON_GROUPING, loc));
    case NLS::LOCALE_ICURRDIGITS: {
      int digits = LanginfoChar(__FRAC_DIGITS, loc);
      // An unspecified count, or one above 9, becomes 2, because the number formatter takes
      // exactly one digit here.
      return Decimal(digits == CHAR_MAX || digits > 9 ? 2 : digits);
    }
    case NLS::LOCALE_ICURRENCY: {
      int precedes = LanginfoChar(__P_CS_PRECEDES, loc);
      int space = LanginfoChar(__P_SEP_BY_SPACE, loc);
      bool after = precedes == 0;
      bool spaced = space == 1 || space == 2;
      // Bit 0 puts the symbol after the amount and bit 1 adds a space. With precedes 0 and space 1
      // the result is 1 + 2 = 3, as in "5.00 €". Unspecified values count as before and without a
      // space.
      return Decimal((after ? 1 : 0) + (spaced ? 2 : 0));
    }
    case NLS::LOCALE_SPOSITIVESIGN:
      return Langinfo(__POSITIVE_SIGN, loc);
    case NLS::LOCALE_SNEGATIVESIGN: {
      std::u16string sign = Langinfo(__NEGATIVE_SIGN, loc);
      // With an empty sign a negative number would be printed like a positive one.
      return sign.empty() ? u"-" : sign;
    }
    case NLS::LOCALE_S1159:
      return Langinfo(AM_STR, loc);
    case NLS::LOCALE_S2359:
      return Langinfo(PM_STR, loc);
    default:
      return std::nullopt;
  }
}
}  // namespace

namespace nimbic::nls {
std::optional<std::u16string> ItemText(LCID lcid, DWORD item, bool noOverride) {
  if (!FindLcid(lcid)) return std::nullopt;
  if (!noOverride) {
    // The lock ends with this block. The short time branch below calls ItemText again, which would
    // deadlock on this non-recursive mutex if it were still held.
    std::lock_guard<std::mutex> lock(g_override_mutex);
    auto it = g_overrides.find({lcid, item});
    if (it != g_overrides.end()) return it->second;
  }
  if (item == NLS::LOCALE_SSHORTTIME) {
    // Derived from the full time format, so an override of that format shows up here too:
    // "HH:mm:ss" gives "HH:mm". Passing noOverride on keeps the request for built-in values
    // intact.
    auto picture = ItemText(lcid, NLS::LOCALE_STIMEFORMAT, noOverride);
    if (!picture) return std::nullopt;
    return ApplyTimeFlags(*picture, NLS::TIME_NOSECONDS);
  }
  return TableOrLocaleItem(lcid, item);
}

// Uses the MON_1 names, which in languages that inflect month names are the form used with a day
// number. TableOrLocaleItem returns the standalone form instead.
std::optional<std::u16string> MonthNameAfterDay(LCID lcid, int month, bool abbreviated) {
  if (!FindLcid(lcid) || month < 1 || month > 12) return std::nullopt;
  return Langinfo((abbreviated ? ABMON_1 : MON_1) + (month - 1), LocaleOrC(lcid));
}

void ClearLocaleOverridesForTesting() {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  g_overrides.clear();
}
}  // namespace nimbic::nls

namespace NLS {
int GetLocaleInfoW(LCTYPE item, CZTStringW& out) {
  out.Empty();
  bool noOverride = (item & LOCALE_NOUSEROVERRIDE) != 0;
  // The flag bit is removed before the lookup, since item numbers are compared exactly.
  auto text = nimbic::nls::ItemText(nimbic::nls::EffectiveLcid(), item & ~LOCALE_NOUSEROVERRIDE,
                                    noOverride);
  if (!text) return 0;
  out.SetString(text->data(), static_cast<int>(text->size()));
  return static_cast<int>(text->size()) + 1;
}

bool SetLocaleInfoW(LCTYPE item, const WCHAR* value) {
  LCID lcid = nimbic::nls::EffectiveLcid();
  if (!value || !nimbic::nls::FindLcid(lcid)) return false;
  std::u16string text;
  for (const WCHAR* p = value; *p; ++p) {
    // Bounds the copy of an overlong value. A text of 81 characters can still get past this line,
    // but Settable accepts none longer than 80.
    if (text.size() > 80) return false;
    text += *p;
  }
  if (!Settable(item, text)) return false;
  if (item == LOCALE_IDIGITS || item == LOCALE_ICURRDIGITS || item == LOCALE_ICURRENCY ||
      item == LOCALE_IMEASURE || item == LOCALE_IPAPERSIZE) {
    // stoul cannot throw here, because Settable has let through one to three digits only. Without
    // this step the number formatter would refuse "02", as it wants a single character.
    text = Decimal(std::stoul(std::string(text.begin(), text.end())));  // "02" is kept as "2"
  }
  std::lock_guard<std::mutex> lock(g_override_mutex);
  g_overrides[{lcid, item}] = std::move(text);
  return true;
}
}  // namespace NLS
