// FS: the file checks of the old interface, on the platform's file layer.
#include <nimbic/util/fs.h>

#include <sys/stat.h>

#include "platform/paths.h"

namespace FS {

int IsWindowsFileExist(LPCWSTR path) {
  if (!path || !*path) return 0;
  // Anything that exists and is not a directory counts: devices, pipes and
  // sockets too.
  const CZTStringA utf8(tagUTF8{}, path);
  struct stat st;
  const std::string native = nimbic::platform::NormalizeSeparators(utf8.GetString());
  return stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

int CreateWindowsDirectory(LPCWSTR) { return 1; }
int DeleteWindowsDirectory(LPCWSTR) { return 1; }
int CopyWindowsFile(LPCWSTR, LPCWSTR, int) { return 0; }
int DeleteWindowsFile(LPCWSTR) { return 0; }

}  // namespace FS
