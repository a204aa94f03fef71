// Util::Sys::GetCurThreadCodePage from the calling thread's locale.
#include "util/sys_thread_code_page.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <string>
#include <string_view>

#include <nimbic/util/sys.h>

namespace nimbic::util {
namespace {

struct Charset {
  std::string_view name;  // upper case, without '-' and '_'
  std::uint32_t codePage;
};

// The C locale's ASCII counts as UTF-8, as it does for the library's own
// narrow ("ANSI") text: ASCII is a subset, and file names are UTF-8.
constexpr Charset kCharsets[] = {
    {"UTF8", 65001},        {"ANSIX3.41968", 65001}, {"ASCII", 65001},     {"USASCII", 65001},
    {"GBK", 936},           {"GB2312", 936},         {"EUCCN", 936},       {"CP936", 936},
    {"GB18030", 54936},     {"BIG5", 950},           {"BIG5HKSCS", 950},   {"CP950", 950},
    {"EUCJP", 20932},       {"SHIFTJIS", 932},       {"SJIS", 932},        {"CP932", 932},
    {"EUCKR", 51949},       {"CP949", 949},          {"UHC", 949},         {"TIS620", 874},
    {"CP874", 874},         {"KOI8R", 20866},        {"KOI8U", 21866},     {"CP1250", 1250},
    {"CP1251", 1251},       {"CP1252", 1252},        {"CP1253", 1253},     {"CP1254", 1254},
    {"CP1255", 1255},       {"CP1256", 1256},        {"CP1257", 1257},     {"ISO88591", 28591},
    {"ISO88592", 28592},    {"ISO88593", 28593},     {"ISO88594", 28594},  {"ISO88595", 28595},
    {"ISO88596", 28596},    {"ISO88597", 28597},     {"ISO88598", 28598},  {"ISO88599", 28599},
    {"ISO885913", 28603},   {"ISO885915", 28605},
};

}  // namespace

std::uint32_t CodePageOfCharset(const char* charset) {
  std::string key;
  for (const char* p = charset ? charset : ""; *p; ++p)
    if (*p != '-' && *p != '_') key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
  for (const Charset& entry : kCharsets)
    if (entry.name == key) return entry.codePage;
  return 65001;
}

}  // namespace nimbic::util

namespace Util::Sys {

UINT GetCurThreadCodePage() {
  const locale_t current = uselocale(nullptr);
  const char* charset = current == LC_GLOBAL_LOCALE ? nl_langinfo(CODESET) : nl_langinfo_l(CODESET, current);
  return nimbic::util::CodePageOfCharset(charset);
}

}  // namespace Util::Sys
