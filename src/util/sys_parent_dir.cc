// Util::FS::GetParentDir and its Util::File twin: pure text work on '\\' and
// '/' separators.
#include <nimbic/util/sys.h>

namespace Util::FS {

CZTStringW GetParentDir(const CZTStringW& path) {
  const auto isSeparator = [](WCHAR c) { return c == u'\\' || c == u'/'; };
  int end = path.GetLength();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  while (end > 0 && !isSeparator(path[end - 1])) --end;
  return path.Left(end);
}

}  // namespace Util::FS

namespace Util::File {

CZTStringW GetParentDir(const CZTStringW& path) { return Util::FS::GetParentDir(path); }

}  // namespace Util::File
