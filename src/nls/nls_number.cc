/*
 * Formats a decimal string as a number or currency amount using the effective locale. The work is
 * done on digit strings, so no precision is lost to floating point. FormatAmount reads the locale
 * items, has Parse round the value and Group insert separators, then adds the decimal part, the
 * currency symbol and the sign. A missing item or malformed value makes the public functions
 * return 0 with out empty.
 */
#include <optional>
#include <string>
#include <vector>

#include <nimbic/nls/nls.h>

#include "nls/lcid_table.h"

namespace {
using nimbic::nls::ItemText;

constexpr size_t kMaxInput = 256;

struct Decimal {
  bool negative = false;
  std::u16string whole;     // at least one digit, no leading zeros
  std::u16string fraction;  // exactly the wanted digits
};

// "-1234.5" rounded half away from zero to digits fraction digits.
std::optional<Decimal> Parse(const WCHAR* text, int digits) {
  if (!text) return std::nullopt;
  size_t length = 0;
  while (text[length]) {
    // Stops at the first character past the limit, so an overlong text is not scanned to its end.
    if (++length > kMaxInput) return std::nullopt;
  }
  Decimal d;
  const WCHAR* p = text;
  if (*p == u'-') {
    d.negative = true;
    ++p;
  }
  std::u16string whole, fraction;
  while (*p >= u'0' && *p <= u'9') whole += *p++;
  if (*p == u'.') {
    ++p;
    while (*p >= u'0' && *p <= u'9') fraction += *p++;
  }
  // ".5" and "5." are accepted; "", "-", "+5" and "1,000" are not.
  if (*p != 0 || (whole.empty() && fraction.empty())) return std::nullopt;
  // Looks at the first dropped digit, so it must run before resize cuts that digit off. The sign
  // plays no part, which makes halves round away from zero.
  bool roundUp = fraction.size() > static_cast<size_t>(digits) && fraction[digits] >= u'5';
  fraction.resize(static_cast<size_t>(digits), u'0');
  // The extra leading zero takes a carry out of the top digit. For "9.995" with two digits, "0999"
  // becomes "1000", which splits into "10" and "00".
  std::u16string all = u"0" + whole + fraction;
  if (roundUp) {
    for (size_t i = all.size(); i-- > 0;) {
      if (all[i] == u'9') {
        all[i] = u'0';
        continue;
      }
      ++all[i];
      break;
    }
  }
  d.fraction = all.substr(all.size() - fraction.size());
  d.whole = all.substr(0, all.size() - fraction.size());
  size_t first = d.whole.find_first_not_of(u'0');
  d.whole = first == std::u16string::npos ? u"0" : d.whole.substr(first);
  // Tested after rounding, so "-0.004" with two digits also loses its sign.
  if (d.whole == u"0" && d.fraction.find_first_not_of(u'0') == std::u16string::npos) {
    d.negative = false;  // no "-0.00"
  }
  return d;
}

// "3;2;0": groups of 3, then 2 repeated; without the trailing 0 the last
// group is not repeated; "0" is no grouping.
std::u16string Group(const std::u16string& whole, const std::u16string& grouping,
                     const std::u16string& separator) {
  std::vector<size_t> sizes;
  size_t value = 0;
  // The added semicolon closes the last number, so it needs no separate handling after the loop.
  for (char16_t c : grouping + u";") {
    if (c == u';') {
      sizes.push_back(value);
      value = 0;
    } else {
      value = value * 10 + static_cast<size_t>(c - u'0');
    }
  }
  bool repeat = sizes.size() > 1 && sizes.back() == 0;
  if (repeat) sizes.pop_back();
  if (sizes.empty() || sizes[0] == 0) return whole;
  std::u16string out;
  size_t end = whole.size();
  size_t index = 0;
  while (true) {
    size_t size = sizes[index];
    // Stopping when the group would use up the remaining digits avoids a leading separator.
    // "1234567" with "3;2;0" splits off 567, then 34, and leaves 12: "12,34,567".
    if (size == 0 || size >= end) break;
    out.insert(0, separator + whole.substr(end - size, size));
    end -= size;
    if (index + 1 < sizes.size()) {
      ++index;
    } else if (!repeat) {
      // Without the trailing 0 the rest stays whole: "1234567" with "3" gives "1234,567".
      break;
    }
  }
  return whole.substr(0, end) + out;
}

// Returns -1 unless the item is exactly one decimal digit.
int Digits(LCID lcid, DWORD item) {
  auto text = ItemText(lcid, item);
  if (!text || text->size() != 1 || (*text)[0] < u'0' || (*text)[0] > u'9') return -1;
  return (*text)[0] - u'0';
}

std::optional<std::u16string> FormatAmount(LCID lcid, const WCHAR* value, bool currency) {
  int digits = Digits(lcid, currency ? NLS::LOCALE_ICURRDIGITS : NLS::LOCALE_IDIGITS);
  // Must precede Parse, which uses digits as an index and a length.
  if (digits < 0) return std::nullopt;
  auto d = Parse(value, digits);
  auto decimal = ItemText(lcid, currency ? NLS::LOCALE_SMONDECIMALSEP : NLS::LOCALE_SDECIMAL);
  auto thousand = ItemText(lcid, currency ? NLS::LOCALE_SMONTHOUSANDSEP : NLS::LOCALE_STHOUSAND);
  auto grouping = ItemText(lcid, currency ? NLS::LOCALE_SMONGROUPING : NLS::LOCALE_SGROUPING);
  auto negative = ItemText(lcid, NLS::LOCALE_SNEGATIVESIGN);
  if (!d || !decimal || !thousand || !grouping || !negative) return std::nullopt;
  std::u16string number = Group(d->whole, *grouping, *thousand);
  if (digits > 0) number += *decimal + d->fraction;
  if (currency) {
    auto symbol = ItemText(lcid, NLS::LOCALE_SCURRENCY);
    int layout = Digits(lcid, NLS::LOCALE_ICURRENCY);
    if (!symbol || layout < 0 || layout > 3) return std::nullopt;
    std::u16string space = (layout >= 2 && !symbol->empty()) ? u" " : u"";
    // Even layouts put the symbol first, odd ones last. The sign is added afterwards and so stands
    // before the symbol, as in "-$1.00".
    number = (layout % 2 == 0) ? *symbol + space + number : number + space + *symbol;
  }
  return d->negative ? *negative + number : number;
}

int Finish(const std::optional<std::u16string>& text, CZTStringW& out) {
  if (!text) return 0;
  out.SetString(text->data(), static_cast<int>(text->size()));
  return static_cast<int>(text->size()) + 1;
}
}  // namespace

namespace NLS {
int GetNumber(const WCHAR* value, CZTStringW& out) {
  out.Empty();
  return Finish(FormatAmount(nimbic::nls::EffectiveLcid(), value, false), out);
}

int GetCurrency(const WCHAR* value, CZTStringW& out) {
  out.Empty();
  return Finish(FormatAmount(nimbic::nls::EffectiveLcid(), value, true), out);
}
}  // namespace NLS
