/*
 * Maps Windows LCIDs to POSIX locale names and regional data through one constant table, and opens
 * the matching C library locales on demand. InstalledLocale and LocaleInstalled both go through
 * FindInstalled, which caches handles and misses per table row under one mutex; they differ in
 * whether a remembered miss is tried again. LocaleOrC adds the fallback to the C locale.
 * LcidFromPosixName goes the other way, from a name to an LCID, and depends on the order of the
 * rows. FromUtf8 stands apart and turns UTF-8 text into UTF-16.
 */
#include "nls/lcid_table.h"

#include <cstring>
#include <mutex>

namespace nimbic::nls {
namespace {
// Pictures are the Windows defaults of each locale.
constexpr LcidInfo kTable[] = {
    {1033, "en_US", "en", "US", u"English", u"English", u"United States", u"United States",
     1252, 437, 1, 1, 1, u"M/d/yyyy", u"dddd, MMMM d, yyyy", u"h:mm:ss tt"},
    {2057, "en_GB", "en", "GB", u"English", u"English", u"United Kingdom", u"United Kingdom",
     1252, 850, 9, 0, 44, u"dd/MM/yyyy", u"dd MMMM yyyy", u"HH:mm:ss"},
    {3081, "en_AU", "en", "AU", u"English", u"English", u"Australia", u"Australia",
     1252, 850, 9, 0, 61, u"d/MM/yyyy", u"dddd, d MMMM yyyy", u"h:mm:ss tt"},
    {4105, "en_CA", "en", "CA", u"English", u"English", u"Canada", u"Canada",
     1252, 850, 1, 0, 1, u"yyyy-MM-dd", u"MMMM d, yyyy", u"h:mm:ss tt"},
    {2052, "zh_CN", "zh", "CN", u"Chinese", u"中文", u"China", u"中国",
     936, 936, 9, 0, 86, u"yyyy/M/d", u"yyyy'年'M'月'd'日'", u"H:mm:ss"},
    {1028, "zh_TW", "zh", "TW", u"Chinese", u"中文", u"Taiwan", u"台灣",
     950, 950, 9, 0, 886, u"yyyy/M/d", u"yyyy'年'M'月'd'日'", u"tt hh:mm:ss"},
    {3076, "zh_HK", "zh", "HK", u"Chinese", u"中文", u"Hong Kong SAR", u"香港特別行政區",
     950, 950, 9, 0, 852, u"d/M/yyyy", u"yyyy'年'M'月'd'日'", u"H:mm:ss"},
    {4100, "zh_SG", "zh", "SG", u"Chinese", u"中文", u"Singapore", u"新加坡",
     936, 936, 9, 0, 65, u"d/M/yyyy", u"yyyy'年'M'月'd'日'", u"tt h:mm:ss"},
    {1041, "ja_JP", "ja", "JP", u"Japanese", u"日本語", u"Japan", u"日本",
     932, 932, 9, 0, 81, u"yyyy/MM/dd", u"yyyy'年'M'月'd'日'", u"H:mm:ss"},
    {1042, "ko_KR", "ko", "KR", u"Korean", u"한국어", u"Korea", u"대한민국",
     949, 949, 9, 0, 82, u"yyyy-MM-dd", u"yyyy'년' M'월' d'일' dddd", u"tt h:mm:ss"},
    {1031, "de_DE", "de", "DE", u"German", u"Deutsch", u"Germany", u"Deutschland",
     1252, 850, 9, 0, 49, u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"HH:mm:ss"},
    {3079, "de_AT", "de", "AT", u"German", u"Deutsch", u"Austria", u"Österreich",
     1252, 850, 9, 0, 43, u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"HH:mm:ss"},
    {2055, "de_CH", "de", "CH", u"German", u"Deutsch", u"Switzerland", u"Schweiz",
     1252, 850, 9, 0, 41, u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"HH:mm:ss"},
    {1036, "fr_FR", "fr", "FR", u"French", u"français", u"France", u"France",
     1252, 850, 9, 0, 33, u"dd/MM/yyyy", u"dddd d MMMM yyyy", u"HH:mm:ss"},
    {3084, "fr_CA", "fr", "CA", u"French", u"français", u"Canada", u"Canada",
     1252, 850, 1, 0, 1, u"yyyy-MM-dd", u"d MMMM yyyy", u"HH:mm:ss"},
    {1049, "ru_RU", "ru", "RU", u"Russian", u"русский", u"Russia", u"Россия",
     1251, 866, 9, 0, 7, u"dd.MM.yyyy", u"d MMMM yyyy 'г.'", u"H:mm:ss"},
    {1058, "uk_UA", "uk", "UA", u"Ukrainian", u"українська", u"Ukraine", u"Україна",
     1251, 866, 9, 0, 380, u"dd.MM.yyyy", u"d MMMM yyyy' р.'", u"H:mm:ss"},
    {3082, "es_ES", "es", "ES", u"Spanish", u"español", u"Spain", u"España",
     1252, 850, 9, 0, 34, u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy", u"H:mm:ss"},
    {2058, "es_MX", "es", "MX", u"Spanish", u"español", u"Mexico", u"México",
     1252, 850, 1, 0, 52, u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy", u"hh:mm:ss tt"},
    {1040, "it_IT", "it", "IT", u"Italian", u"italiano", u"Italy", u"Italia",
     1252, 850, 9, 0, 39, u"dd/MM/yyyy", u"dddd d MMMM yyyy", u"HH:mm:ss"},
    {1046, "pt_BR", "pt", "BR", u"Portuguese", u"português", u"Brazil", u"Brasil",
     1252, 850, 9, 0, 55, u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy", u"HH:mm:ss"},
    {2070, "pt_PT", "pt", "PT", u"Portuguese", u"português", u"Portugal", u"Portugal",
     1252, 850, 9, 0, 351, u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy", u"HH:mm:ss"},
    {1043, "nl_NL", "nl", "NL", u"Dutch", u"Nederlands", u"Netherlands", u"Nederland",
     1252, 850, 9, 0, 31, u"d-M-yyyy", u"dddd d MMMM yyyy", u"HH:mm:ss"},
    {1045, "pl_PL", "pl", "PL", u"Polish", u"polski", u"Poland", u"Polska",
     1250, 852, 9, 0, 48, u"dd.MM.yyyy", u"d MMMM yyyy", u"HH:mm:ss"},
    {1029, "cs_CZ", "cs", "CZ", u"Czech", u"čeština", u"Czech Republic", u"Česká republika",
     1250, 852, 9, 0, 420, u"dd.MM.yyyy", u"dddd d. MMMM yyyy", u"H:mm:ss"},
    {1038, "hu_HU", "hu", "HU", u"Hungarian", u"magyar", u"Hungary", u"Magyarország",
     1250, 852, 9, 0, 36, u"yyyy.MM.dd.", u"yyyy. MMMM d.", u"H:mm:ss"},
    {1053, "sv_SE", "sv", "SE", u"Swedish", u"svenska", u"Sweden", u"Sverige",
     1252, 850, 9, 0, 46, u"yyyy-MM-dd", u"'den 'd MMMM yyyy", u"HH:mm:ss"},
    {1030, "da_DK", "da", "DK", u"Danish", u"dansk", u"Denmark", u"Danmark",
     1252, 850, 9, 0, 45, u"dd-MM-yyyy", u"d. MMMM yyyy", u"HH:mm:ss"},
    {1044, "nb_NO", "nb", "NO", u"Norwegian", u"norsk", u"Norway", u"Norge",
     1252, 850, 9, 0, 47, u"dd.MM.yyyy", u"d. MMMM yyyy", u"HH:mm:ss"},
    {1035, "fi_FI", "fi", "FI", u"Finnish", u"suomi", u"Finland", u"Suomi",
     1252, 850, 9, 0, 358, u"d.M.yyyy", u"d. MMMM yyyy", u"H:mm:ss"},
    {1055, "tr_TR", "tr", "TR", u"Turkish", u"Türkçe", u"Turkey", u"Türkiye",
     1254, 857, 9, 0, 90, u"dd.MM.yyyy", u"dd MMMM yyyy dddd", u"HH:mm:ss"},
    {1032, "el_GR", "el", "GR", u"Greek", u"Ελληνικά", u"Greece", u"Ελλάδα",
     1253, 737, 9, 0, 30, u"d/M/yyyy", u"dddd, d MMMM yyyy", u"h:mm:ss tt"},
    {1037, "he_IL", "he", "IL", u"Hebrew", u"עברית", u"Israel", u"ישראל",
     1255, 862, 9, 0, 972, u"dd/MM/yyyy", u"dddd dd MMMM yyyy", u"HH:mm:ss"},
    {1025, "ar_SA", "ar", "SA", u"Arabic", u"العربية", u"Saudi Arabia", u"المملكة العربية السعودية",
     1256, 720, 9, 0, 966, u"dd/MM/yy", u"dd/MMMM/yyyy", u"hh:mm:ss tt"},
    {1054, "th_TH", "th", "TH", u"Thai", u"ไทย", u"Thailand", u"ไทย",
     874, 874, 9, 0, 66, u"d/M/yyyy", u"d MMMM yyyy", u"H:mm:ss"},
    {1066, "vi_VN", "vi", "VN", u"Vietnamese", u"Tiếng Việt", u"Vietnam", u"Việt Nam",
     1258, 1258, 9, 0, 84, u"dd/MM/yyyy", u"dd MMMM yyyy", u"h:mm:ss tt"},
    {1057, "id_ID", "id", "ID", u"Indonesian", u"Bahasa Indonesia", u"Indonesia", u"Indonesia",
     1252, 850, 9, 0, 62, u"dd/MM/yyyy", u"dd MMMM yyyy", u"H:mm:ss"},
};

// Guards both arrays below, and is held across newlocale so that two threads cannot open the same
// row twice and lose a handle.
std::mutex g_locale_mutex;
// Parallel to kTable: element i belongs to row i. Null means either not looked up yet or not
// installed, and g_missing tells the two apart.
locale_t g_locales[std::size(kTable)] = {};
bool g_missing[std::size(kTable)] = {};

locale_t FindInstalled(LCID lcid, bool retryMissing) {
  const LcidInfo* info = FindLcid(lcid);
  if (!info) return nullptr;
  // FindLcid returns a pointer into kTable itself, which is what makes this subtraction a valid
  // row index. A copy of the row would not do.
  size_t index = static_cast<size_t>(info - kTable);
  std::lock_guard<std::mutex> lock(g_locale_mutex);
  // A handle already found is returned without asking again. After a miss, InstalledLocale stops
  // here with nullptr, while LocaleInstalled passes retryMissing and so notices a locale installed
  // since the process started.
  if (!g_locales[index] && (retryMissing || !g_missing[index])) {
    // Systems spell the codeset differently, so for 1033 this tries "en_US.UTF-8" and then
    // "en_US.utf8". A locale installed only in another encoding counts as missing.
    for (const char* codeset : {".UTF-8", ".utf8"}) {
      std::string name = std::string(info->posixName) + codeset;
      g_locales[index] = newlocale(LC_ALL_MASK, name.c_str(), nullptr);
      if (g_locales[index]) break;
    }
    // Also clears an earlier miss when a retry succeeds.
    g_missing[index] = g_locales[index] == nullptr;
  }
  // The handle is used after the lock is released, which works because nothing here frees or
  // replaces it once it is set.
  return g_locales[index];
}
}  // namespace

const LcidInfo* FindLcid(LCID lcid) {
  for (const LcidInfo& info : kTable) {
    if (info.lcid == lcid) return &info;
  }
  return nullptr;
}

LCID LcidFromPosixName(const std::string& name) {
  // Drops the codeset and modifier: "zh_CN.UTF-8" becomes "zh_CN" and "de_DE@euro" becomes
  // "de_DE". With neither present, find_first_of gives npos and the whole name is kept.
  std::string base = name.substr(0, name.find_first_of(".@"));
  if (base.empty()) return 0;
  for (const LcidInfo& info : kTable) {
    if (base == info.posixName) return info.lcid;
  }
  // Only a bare language falls back to a language match. "en_NZ" has a country the table lacks, so
  // it gives 0 rather than some other English locale.
  if (base.find('_') == std::string::npos) {
    for (const LcidInfo& info : kTable) {
      // The first row of the language wins, so "de" gives 1031 and "pt" gives 1046 (pt_BR).
      // Reordering kTable changes these answers.
      if (base == info.iso639) return info.lcid;
    }
  }
  return 0;
}

locale_t InstalledLocale(LCID lcid) { return FindInstalled(lcid, false); }

bool LocaleInstalled(LCID lcid) { return FindInstalled(lcid, true) != nullptr; }

locale_t LocaleOrC(LCID lcid) {
  if (locale_t loc = InstalledLocale(lcid)) return loc;
  // Created once, on the first fallback, and shared by later callers, who must not free it.
  static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return c;
}

std::u16string FromUtf8(const char* text) {
  std::u16string out;
  // Null is read as empty text. Bytes are taken as unsigned because the range tests below would
  // fail on negative char values.
  const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    char32_t c = *p;
    // The lead byte gives the number of continuation bytes: none for ASCII, then 1, 2 or 3. A
    // continuation byte with no lead gets -1 and is skipped without output.
    int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0) {
      ++p;
      continue;
    }
    // Strips the length bits from the lead byte, leaving 5, 4 or 3 payload bits for 1, 2 or 3
    // continuation bytes.
    if (extra) c &= 0x3F >> extra;
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      // A cut-off sequence becomes one U+FFFD. The offending byte is not consumed, so it is
      // decoded next as a character of its own; the terminating zero also fails this test, which
      // keeps the loop inside the string.
      if ((*p & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      c = (c << 6) | (*p & 0x3F);
    }
    if (c >= 0x10000) {
      // Beyond the 16-bit range a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper
      // bits 0x3D give D83D and lower ten bits 0x200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}
}  // namespace nimbic::nls
