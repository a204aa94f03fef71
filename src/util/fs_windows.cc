// FS: the file checks of the old interface, on the platform's file layer.
#include <nimbic/util/fs.h>

#include "platform/paths.h"

namespace FS {

int IsWindowsFileExist(LPCWSTR path) {
  if (!path || !*path) return 0;
  const CZTStringA utf8(tagUTF8{}, path);
  return nimbic::platform::IsRegularFile(utf8.GetString()) ? 1 : 0;
}

int CreateWindowsDirectory(LPCWSTR) { return 1; }
int DeleteWindowsDirectory(LPCWSTR) { return 1; }
int CopyWindowsFile(LPCWSTR, LPCWSTR, int) { return 0; }
int DeleteWindowsFile(LPCWSTR) { return 0; }

}  // namespace FS
