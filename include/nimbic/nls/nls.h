// Locale settings and formatting in the user's language. LCIDs (Windows
// locale identifiers, 1033 = en-US, 2052 = zh-CN, ...) map to POSIX
// locales; the process-wide current LCID chooses the locale of the
// formatting functions.
//
// Where the data come from: the library's own table gives, per LCID, the
// POSIX name, ISO names, language and country names, code pages, paper size,
// measurement system, telephone country code and the date and time pictures
// (Windows-style, e.g. "M/d/yyyy"). The installed POSIX locale
// "<name>.UTF-8" (or "<name>.utf8") gives the day and month names, AM/PM
// markers, decimal and thousands separators, grouping, currency symbol and
// currency digits. A table LCID whose locale is not installed takes those
// from the C locale ("." decimal, no grouping, no currency symbol, English
// names). An LCID outside the table fails every call that needs locale data.
//
// Results follow the system calls: a function that writes text returns the
// number of characters written including the terminator, 0 on failure (the
// output is then empty). The formatting functions use the current LCID, or
// the user default LCID while the current LCID is 0.
#pragma once

#include <nimbic/base/zt_string.h>
#include <nimbic/export.h>
#include <nimbic/platform/types.h>

namespace NLS {
using LANGID = WORD;
using LCTYPE = DWORD;
using CALTYPE = DWORD;

// Items of GetLocaleInfoW / SetLocaleInfoW (Windows numbers). Numeric items
// are returned as decimal text, except LOCALE_ILANGUAGE (four hex digits).
constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000;  // flag: ignore overrides
constexpr LCTYPE LOCALE_ILANGUAGE = 0x0001;
constexpr LCTYPE LOCALE_SLANGUAGE = 0x0002;  // "English (United States)"
constexpr LCTYPE LOCALE_SNATIVELANGNAME = 0x0004;
constexpr LCTYPE LOCALE_ICOUNTRY = 0x0005;  // telephone country code
constexpr LCTYPE LOCALE_SCOUNTRY = 0x0006;  // English country name
constexpr LCTYPE LOCALE_SNATIVECTRYNAME = 0x0008;
constexpr LCTYPE LOCALE_IDEFAULTCODEPAGE = 0x000B;  // OEM code page
constexpr LCTYPE LOCALE_IMEASURE = 0x000D;          // 0 metric, 1 U.S.
constexpr LCTYPE LOCALE_SDECIMAL = 0x000E;
constexpr LCTYPE LOCALE_STHOUSAND = 0x000F;
constexpr LCTYPE LOCALE_SGROUPING = 0x0010;  // "3;0": 3 repeated; "0": none
constexpr LCTYPE LOCALE_IDIGITS = 0x0011;    // fraction digits of numbers
constexpr LCTYPE LOCALE_SCURRENCY = 0x0014;
constexpr LCTYPE LOCALE_SINTLSYMBOL = 0x0015;  // "USD"
constexpr LCTYPE LOCALE_SMONDECIMALSEP = 0x0016;
constexpr LCTYPE LOCALE_SMONTHOUSANDSEP = 0x0017;
constexpr LCTYPE LOCALE_SMONGROUPING = 0x0018;
constexpr LCTYPE LOCALE_ICURRDIGITS = 0x0019;
// 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"; negative amounts put the negative sign
// in front of that layout.
constexpr LCTYPE LOCALE_ICURRENCY = 0x001B;
constexpr LCTYPE LOCALE_SSHORTDATE = 0x001F;
constexpr LCTYPE LOCALE_SLONGDATE = 0x0020;
constexpr LCTYPE LOCALE_S1159 = 0x0028;  // AM marker
constexpr LCTYPE LOCALE_S2359 = 0x0029;  // PM marker
constexpr LCTYPE LOCALE_SDAYNAME1 = 0x002A;        // Monday; ..7 = Sunday
constexpr LCTYPE LOCALE_SABBREVDAYNAME1 = 0x0031;  // Mon; ..7 = Sun
constexpr LCTYPE LOCALE_SMONTHNAME1 = 0x0038;      // January; ..12
constexpr LCTYPE LOCALE_SABBREVMONTHNAME1 = 0x0044;
constexpr LCTYPE LOCALE_SPOSITIVESIGN = 0x0050;
constexpr LCTYPE LOCALE_SNEGATIVESIGN = 0x0051;
constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x0059;   // "en"
constexpr LCTYPE LOCALE_SISO3166CTRYNAME = 0x005A;  // "US"
constexpr LCTYPE LOCALE_SNAME = 0x005C;             // "en-US"
constexpr LCTYPE LOCALE_SSHORTTIME = 0x0079;  // STIMEFORMAT without seconds
constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x1001;
constexpr LCTYPE LOCALE_SENGCOUNTRY = 0x1002;
constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;
constexpr LCTYPE LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
constexpr LCTYPE LOCALE_ICALENDARTYPE = 0x1009;  // always 1 (Gregorian)
constexpr LCTYPE LOCALE_IPAPERSIZE = 0x100A;     // 1 letter, 9 A4

// Flags of GetDate and GetTime.
constexpr DWORD DATE_SHORTDATE = 0x0001;  // the default without a picture
constexpr DWORD DATE_LONGDATE = 0x0002;
constexpr DWORD TIME_NOMINUTESORSECONDS = 0x0001;
constexpr DWORD TIME_NOSECONDS = 0x0002;
constexpr DWORD TIME_NOTIMEMARKER = 0x0004;
constexpr DWORD TIME_FORCE24HOURFORMAT = 0x0008;

// Items of GetCalendar (Gregorian calendar only).
constexpr CALTYPE CAL_ICALINTVALUE = 0x0001;  // "1"
constexpr CALTYPE CAL_SCALNAME = 0x0002;      // "Gregorian Calendar"
constexpr CALTYPE CAL_SSHORTDATE = 0x0005;
constexpr CALTYPE CAL_SLONGDATE = 0x0006;
constexpr CALTYPE CAL_SDAYNAME1 = 0x0007;         // Monday; ..7 = Sunday
constexpr CALTYPE CAL_SABBREVDAYNAME1 = 0x000E;   // ..7
constexpr CALTYPE CAL_SMONTHNAME1 = 0x0015;       // ..12
constexpr CALTYPE CAL_SABBREVMONTHNAME1 = 0x0022;  // ..12
constexpr CALTYPE CAL_ITWODIGITYEARMAX = 0x0030;  // "2049"

// The process-wide current LCID (0 until SetLCID).
NIMBIC_API LCID GetLCID();
// Stores lcid as the current LCID whatever it is; true when it names a
// locale known to the table and installed on this system. A locale found
// missing is looked up again by SetLCID only (the formatting functions keep
// the C locale for it until then).
NIMBIC_API bool SetLCID(LCID lcid);

// The user's LCID from the environment: LC_ALL, then LC_TIME, then LANG
// (the first one set and not empty). "zh_CN.UTF-8" gives 2052; a name
// with a language only ("de") gives the table's first LCID of that
// language (de 1031, en 1033, zh 2052, pt 1046, ...); C, POSIX and unknown
// names give 1033.
NIMBIC_API LCID GetUserDefaultLCID();
NIMBIC_API LANGID GetUserDefaultLangID();  // low 16 bits of the above
// The user's UI language: LC_ALL, then LC_MESSAGES, then LANG.
NIMBIC_API LANGID GetUserDefaultUILanguage();
// The same rules applied to the system's locale file (/etc/default/locale,
// else /etc/locale.conf; lines NAME=value, quotes allowed); 1033 when
// neither is readable or names a known locale.
NIMBIC_API LCID GetSysDefaultLCID();
NIMBIC_API LANGID GetSysDefaultLangID();
NIMBIC_API LANGID GetSysDefaultUILanguage();
// The calling thread's LCID; the user default until SetThreadLocale.
NIMBIC_API LCID GetThreadLocale();
// Sets the calling thread's LCID; false (and unchanged) when lcid is not in
// the table.
NIMBIC_API bool SetThreadLocale(LCID lcid);

// Writes the item of the current LCID to out. The overrides of
// SetLocaleInfoW apply unless item carries LOCALE_NOUSEROVERRIDE. 0 for an
// unknown item or LCID.
NIMBIC_API int GetLocaleInfoW(LCTYPE item, CZTStringW& out);
// Overrides the item for the current LCID in this process; GetLocaleInfoW
// and the formatting functions then use value. Settable: SDECIMAL,
// STHOUSAND, SGROUPING, IDIGITS, SCURRENCY, SMONDECIMALSEP, SMONTHOUSANDSEP,
// SMONGROUPING, ICURRDIGITS, ICURRENCY, SPOSITIVESIGN, SNEGATIVESIGN,
// SSHORTDATE, SLONGDATE, STIMEFORMAT, S1159, S2359, IMEASURE, IPAPERSIZE.
// False for other items, a null value, a text longer than the item allows
// (separators 3 or 4 characters, pictures 80), a number item that is not a
// number in range (digits 0..9, ICURRENCY 0..3, IMEASURE 0..1, IPAPERSIZE
// 1..999), a grouping that is not "d;d;...", a picture with an unterminated
// quote, or an unknown LCID.
NIMBIC_API bool SetLocaleInfoW(LCTYPE item, const WCHAR* value);

// Date text of time (the current local time when null) in the current LCID.
// picture (at most 1024 characters): Windows-style, d dd ddd dddd, M MM MMM
// MMMM, y yy yyyy (three or more y: the full year), g (the era) writes
// nothing, text in single quotes ('' is a quote), other characters as they
// are; time letters are copied. MMM and MMMM in a picture with d or dd are
// the month's genitive where the language has one. With no picture: the
// short date, or the long date with DATE_LONGDATE. 0 for a picture together
// with a DATE_ flag, unknown flags, an invalid date (also years before 1601
// or after 9999) or an unterminated quote. The day of the week is computed
// from the date.
NIMBIC_API int GetDate(CZTStringW& out, const SYSTEMTIME* time, DWORD flags,
                       const WCHAR* picture);
// Time text: h hh (12-hour), H HH, m mm, s ss, t (first letter of the
// marker) tt; the LOCALE_STIMEFORMAT picture when picture is null. The TIME_
// flags drop seconds (and minutes) and the markers, each with the text
// before it (after it when it comes first), or turn h into H (the marker
// stays). 0 for an invalid time, unknown flags or an unterminated quote.
NIMBIC_API int GetTime(CZTStringW& out, const SYSTEMTIME* time, DWORD flags,
                       const WCHAR* picture);
// A calendar item of the current LCID (see CAL_ above).
NIMBIC_API int GetCalendar(CALTYPE item, CZTStringW& out);
// value is a decimal number as text: an optional leading "-", digits, an
// optional "." and digits (no spaces, signs or exponents; at most 256
// characters). It is rounded half away from zero to the locale's digits
// and grouped: "-1234.5" gives "-1,234.50" in en-US, "-1.234,50" in de-DE.
NIMBIC_API int GetNumber(const WCHAR* value, CZTStringW& out);
// The same for an amount, with the currency symbol, digits and layout.
NIMBIC_API int GetCurrency(const WCHAR* value, CZTStringW& out);
// LOCALE_IPAPERSIZE and LOCALE_IMEASURE of the current LCID; false for an
// unknown LCID.
NIMBIC_API bool GetPaperInfo(DWORD& paper);
NIMBIC_API bool GetMeasureInfo(DWORD& measure);
// GetLCID () as decimal text ("0" before SetLCID).
NIMBIC_API CZTStringW GetLCIDAsString();
// The local time zone's offset from UTC now, in minutes east of UTC
// (UTC+08:00 gives 480, UTC-05:00 gives -300), daylight saving included.
// The zone is the C library's (TZ, else /etc/localtime).
NIMBIC_API LONG GetTimeOffsetUTC();
// The default ANSI code page of the current LCID (1252, 936, ...).
NIMBIC_API bool GetCodePage(UINT& codePage);

// Formats a telephone number: out = ["+" country " "] [area " "] body
// [" x" extension]; country, area and extension are optional (null or
// empty) and must be digits. separator goes between the groups of the body
// ("-" when null). In number the characters " -.()/" are dropped; the dial
// characters "0123456789AaBbCcDdPpTtWw*#!@$?" are kept; any other character
// fails (0). A body with a dial character other than a digit is kept as it
// is; a body of n digits is grouped:
//
//   digits               pattern            example (separator "-")
//   n <= 4               as it is           110
//   5, 6, 9              "%.2s%s%s"         12-3456
//   7                    "%.3s%s%s"         555-1234
//   8                    "%.4s%s%s"         8765-4321
//   10                   "%.3s%s%.3s%s%s"   555-123-4567
//   11, leading 1        "%.3s%s%.4s%s%s"   138-0013-8000
//   11-12, leading 01/02 "%.3s%s%s"         010-87654321
//   11-12, other 0       "%.4s%s%s"         0755-12345678
//   other                as it is
//
// 0 also for a null number or one without any dial character, a body of
// more than 64 characters, a separator of more than 8 or a part of more
// than 16 digits.
NIMBIC_API int FormatTelNumber(CZTStringW& out, const WCHAR* number,
                               const WCHAR* separator, const WCHAR* country,
                               const WCHAR* area, const WCHAR* extension);
}  // namespace NLS
