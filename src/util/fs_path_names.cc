// Util::FS path text functions: pure string work, no file is touched. Both
// '\\' and '/' count as separators.
#include <nimbic/util/fs.h>

namespace Util::FS {
namespace {

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// Index of the first character of the last name part (0 when there is no
// separator).
int NameStart(const CZTStringW& path) {
  for (int i = path.GetLength(); i > 0; --i)
    if (IsSeparator(path[i - 1])) return i;
  return 0;
}

// Index of the last '.' of the last name part, or -1.
int LastDotInName(const CZTStringW& path) {
  const int dot = path.ReverseFind(u'.');
  return dot >= NameStart(path) ? dot : -1;
}

}  // namespace

CZTStringW CombinePath(const CZTStringW& a, const CZTStringW& b) {
  if (a.IsEmpty()) return b;
  if (IsSeparator(a[a.GetLength() - 1])) return a + b;
  return a + u'\\' + b;
}

CZTStringW GetFileName(const CZTStringW& path) { return path.Mid(NameStart(path)); }

CZTStringW GetFilePrefix(const CZTStringW& path) {
  const int dot = LastDotInName(path);
  if (dot < 0) return CZTStringW();
  const int start = NameStart(path);
  return path.Mid(start, dot - start);
}

CZTStringW GetFileSuffix(const CZTStringW& path) {
  const int dot = LastDotInName(path);
  return dot < 0 ? CZTStringW() : path.Mid(dot + 1);
}

}  // namespace Util::FS
