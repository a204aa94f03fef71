// The LCIDs the library knows, the POSIX locales they map to, and the
// locale items the NLS functions share (with their process-wide overrides).
#pragma once

#include <locale.h>

#include <optional>
#include <string>

#include <nimbic/platform/types.h>

namespace nimbic::nls {
struct LcidInfo {
  LCID lcid;
  const char* posixName;  // "en_US"
  const char* iso639;
  const char* iso3166;
  const char16_t* englishLanguage;
  const char16_t* nativeLanguage;
  const char16_t* englishCountry;
  const char16_t* nativeCountry;
  UINT ansiCodePage;
  UINT oemCodePage;
  DWORD paperSize;    // 1 letter, 9 A4
  DWORD measure;      // 0 metric, 1 U.S.
  UINT countryCode;   // telephone
  const char16_t* shortDate;
  const char16_t* longDate;
  const char16_t* timeFormat;
};

// nullptr when lcid is not in the table.
const LcidInfo* FindLcid(LCID lcid);
// The LCID of a POSIX locale name ("zh_CN.UTF-8", "de_DE@euro", "de");
// 0 when unknown.
LCID LcidFromPosixName(const std::string& name);

// The installed locale of a table LCID, or nullptr. Found handles are kept
// for the life of the process; a miss is remembered until LocaleInstalled
// looks again.
locale_t InstalledLocale(LCID lcid);
// True when lcid is in the table and its locale is installed here (asks the
// C library again after a miss).
bool LocaleInstalled(LCID lcid);
// The installed locale of lcid, or the C locale.
locale_t LocaleOrC(LCID lcid);

// The LCID the formatting functions use: GetLCID (), or the user default
// while that is 0.
LCID EffectiveLcid();
// The text of a locale item for lcid (override first unless noOverride);
// nullopt for an unknown item or LCID.
std::optional<std::u16string> ItemText(LCID lcid, DWORD item,
                                       bool noOverride = false);
// The full or abbreviated name of month (1..12) as it stands after a day
// number: the genitive in languages that have one ("марта", where
// LOCALE_SMONTHNAME gives "Март"); nullopt for an unknown LCID.
std::optional<std::u16string> MonthNameAfterDay(LCID lcid, int month, bool abbreviated);
// False when a picture ends inside a quoted text.
bool QuotesBalanced(const std::u16string& picture);
// A time picture with the TIME_ flags applied (see GetTime); nullopt when
// its quotes are unbalanced.
std::optional<std::u16string> ApplyTimeFlags(const std::u16string& picture, DWORD flags);
// UTF-8 (from the C library) to UTF-16.
std::u16string FromUtf8(const char* text);

void ClearLocaleOverridesForTesting();
// The system locale files read by GetSysDefaultLCID (nullptr: the real ones).
void SetSystemLocaleFileForTesting(const char* path);
}  // namespace nimbic::nls
