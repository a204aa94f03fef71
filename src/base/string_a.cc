// CZTStringA: the common members and the narrow-only ones, whose case
// rules follow the process's ANSI character set.
#include <nimbic/base/zt_string.h>

#include "base/string_core.h"
#include "platform/wformat.h"

namespace {

using Core = nimbic::base::StringCore<char>;

int NarrowVFormat(char* out, size_t cap, const char* format, va_list args) {
  return nimbic::platform::VFormat(out, cap, format, args);
}

}  // namespace

#define ZT_STRING CZTStringA
#define ZT_CHAR char
#define ZT_TAKE_IN(str) ((void)0)
#define ZT_DROP() ((void)0)
#define ZT_VFORMAT NarrowVFormat
#include "base/string_members.inc"
#undef ZT_VFORMAT
#undef ZT_DROP
#undef ZT_TAKE_IN
#undef ZT_CHAR
#undef ZT_STRING

CZTStringA& CZTStringA::MakeUpper() {
  int len = Core::Len(data_);
  // Prepare makes the buffer private before the in-place change, so other strings sharing the text
  // keep their case. Empty text is skipped, which leaves the shared empty buffer unwritten. The
  // stored length stays as it was.
  if (len) nimbic::platform::AnsiUpperInPlace(Core::Prepare(data_, len), len);
  return *this;
}

CZTStringA& CZTStringA::MakeLower() {
  int len = Core::Len(data_);
  if (len) nimbic::platform::AnsiLowerInPlace(Core::Prepare(data_, len), len);
  return *this;
}

int CZTStringA::CompareNoCase(const char* psz) const {
  // Null ranks below any text, so even an empty string compares as greater, not equal.
  if (!psz) return 1;
  return nimbic::platform::AnsiCompareNoCase(data_, psz);
}
