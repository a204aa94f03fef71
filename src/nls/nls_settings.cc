/*
 * Reads single settings of the effective locale and the system, such as paper size, code page and
 * time offset. The numeric locale items go through NumberItem, which leaves the caller's variable
 * unchanged on failure.
 */
#include <time.h>

#include <string>

#include <nimbic/nls/nls.h>

#include "nls/lcid_table.h"

namespace {
bool NumberItem(DWORD item, DWORD& value) {
  auto text = nimbic::nls::ItemText(nimbic::nls::EffectiveLcid(), item);
  // Nine digits stay below 1,000,000,000, so the sum fits in a DWORD.
  if (!text || text->empty() || text->size() > 9) return false;
  DWORD result = 0;
  for (char16_t c : *text) {
    if (c < u'0' || c > u'9') return false;
    result = result * 10 + static_cast<DWORD>(c - u'0');
  }
  value = result;
  return true;
}
}  // namespace

namespace NLS {
bool GetPaperInfo(DWORD& paper) { return NumberItem(LOCALE_IPAPERSIZE, paper); }

bool GetMeasureInfo(DWORD& measure) { return NumberItem(LOCALE_IMEASURE, measure); }

CZTStringW GetLCIDAsString() {
  std::string text = std::to_string(GetLCID());
  return CZTStringW(std::u16string(text.begin(), text.end()).c_str());
}

LONG GetTimeOffsetUTC() {
  tzset();
  time_t now = time(nullptr);
  tm local{};
  if (!localtime_r(&now, &local)) return 0;
  // tm_gmtoff is in seconds east of UTC and includes daylight saving time: 3600 gives 60, -18000
  // gives -300.
  return static_cast<LONG>(local.tm_gmtoff / 60);
}

bool GetCodePage(UINT& codePage) {
  DWORD value = 0;
  if (!NumberItem(LOCALE_IDEFAULTANSICODEPAGE, value)) return false;
  codePage = value;
  return true;
}
}  // namespace NLS
