/*
 * Formats a telephone number with optional country code, area code and extension. FormatTelNumber
 * first reduces the number to its dialable characters, then picks a grouping by length and leading
 * digits and joins the parts. Invalid input returns 0 and leaves out empty.
 */
#include <cstdio>
#include <string>

#include <nimbic/nls/nls.h>

namespace {
// A character in neither this set nor kDropped, such as "+", makes the whole number invalid.
constexpr char16_t kDialChars[] = u"0123456789AaBbCcDdPpTtWw*#!@$?";
constexpr char16_t kDropped[] = u" -.()/";
constexpr size_t kMaxLength = 64;

bool In(const char16_t* set, char16_t c) {
  for (; *set; ++set) {
    if (*set == c) return true;
  }
  return false;
}

// Optional parts: null or empty is absent, otherwise one to 16 digits.
bool OptionalDigits(const WCHAR* text, std::u16string& out) {
  out.clear();
  if (!text) return true;
  for (; *text; ++text) {
    if (*text < u'0' || *text > u'9' || out.size() >= 16) return false;
    out += *text;
  }
  return true;
}

struct Pattern {
  const char* format;
  size_t first;   // characters of the first group
  size_t second;  // of the second group; 0 for a two-group pattern
};

// The pattern of an all-digit body (see the table in nls.h); nullptr keeps
// it as it is.
const Pattern* PatternFor(const std::u16string& digits) {
  // The precision in "%.3s" limits how many characters are taken, so the same string can be passed
  // from successive offsets. The last group has no limit and takes the rest.
  static const Pattern k2{"%.2s%s%s", 2, 0}, k3{"%.3s%s%s", 3, 0}, k4{"%.4s%s%s", 4, 0},
      k333{"%.3s%s%.3s%s%s", 3, 3}, k344{"%.3s%s%.4s%s%s", 3, 4};
  size_t n = digits.size();
  if (n <= 4) return nullptr;
  if (n == 5 || n == 6 || n == 9) return &k2;
  if (n == 7) return &k3;
  if (n == 8) return &k4;
  if (n == 10) return &k333;
  // Eleven digits with a leading 1 split 3-4-4.
  if (n == 11 && digits[0] == u'1') return &k344;
  if ((n == 11 || n == 12) && digits[0] == u'0') {
    // After a leading 0, a second digit of 1 or 2 gives a first group of three, otherwise four.
    return digits[1] == u'1' || digits[1] == u'2' ? &k3 : &k4;
  }
  return nullptr;
}

// The digits go through the pattern with a one-byte marker for the
// separator, which may be any text and is put back afterwards.
std::u16string Apply(const Pattern& pattern, const std::u16string& digits,
                     const std::u16string& sep) {
  // The body holds digits only, so this byte cannot occur in it. The separator itself may contain
  // characters that do not fit in a char.
  const char* marker = "\x01";
  std::string body(digits.begin(), digits.end());
  char buffer[kMaxLength * 2 + 16];
  // The argument count must match the format: three strings for two groups, five for three.
  // PatternFor picks lengths that keep the offsets inside the body.
  int length = pattern.second == 0
                   ? std::snprintf(buffer, sizeof buffer, pattern.format, body.c_str(), marker,
                                   body.c_str() + pattern.first)
                   : std::snprintf(buffer, sizeof buffer, pattern.format, body.c_str(), marker,
                                   body.c_str() + pattern.first, marker,
                                   body.c_str() + pattern.first + pattern.second);
  if (length < 0 || static_cast<size_t>(length) >= sizeof buffer) return digits;
  std::u16string out;
  for (int i = 0; i < length; ++i) {
    if (buffer[i] == marker[0]) {
      out += sep;
    } else {
      out += static_cast<char16_t>(buffer[i]);
    }
  }
  return out;
}
}  // namespace

namespace NLS {
int FormatTelNumber(CZTStringW& out, const WCHAR* number, const WCHAR* separator,
                    const WCHAR* country, const WCHAR* area, const WCHAR* extension) {
  out.Empty();
  if (!number) return 0;
  std::u16string body;
  bool allDigits = true;
  for (const WCHAR* p = number; *p; ++p) {
    if (In(kDropped, *p)) continue;
    // The limit counts kept characters, so dropped punctuation does not use it up.
    if (!In(kDialChars, *p) || body.size() >= kMaxLength) return 0;
    // Letters and signs such as "*" are valid but switch off grouping, and the body is then output
    // as it is.
    if (*p < u'0' || *p > u'9') allDigits = false;
    body += *p;
  }
  std::u16string countryDigits, areaDigits, extensionDigits;
  if (body.empty() || !OptionalDigits(country, countryDigits) ||
      !OptionalDigits(area, areaDigits) || !OptionalDigits(extension, extensionDigits)) {
    return 0;
  }
  std::u16string sep;
  if (separator) {
    for (const WCHAR* p = separator; *p; ++p) {
      if (sep.size() >= 8) return 0;
      sep += *p;
    }
  } else {
    // A null separator means "-", while one given by the caller may have up to 8 characters.
    sep = u"-";
  }
  const Pattern* pattern = allDigits ? PatternFor(body) : nullptr;
  // Country "49", area "30", number "1234567" and extension "12" with the default separator give
  // "+49 30 123-4567 x12".
  std::u16string text;
  if (!countryDigits.empty()) text += u"+" + countryDigits + u" ";
  if (!areaDigits.empty()) text += areaDigits + u" ";
  text += pattern ? Apply(*pattern, body, sep) : body;
  if (!extensionDigits.empty()) text += u" x" + extensionDigits;
  out.SetString(text.data(), static_cast<int>(text.size()));
  return static_cast<int>(text.size()) + 1;
}
}  // namespace NLS
