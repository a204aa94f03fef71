// Util::SystemHelp::GetProcessName: the executable's base name of a process.
#include <nimbic/util/sys.h>

#include "platform/paths.h"
#include "util/sys_proc_exe.h"

namespace Util::SystemHelp {

CZTStringW GetProcessName(DWORD pid) {
  if (pid == 0) return CZTStringW();
  const std::string path = nimbic::util::ProcessExePath(static_cast<long>(pid));
  const std::string name(nimbic::platform::FileNamePart(path));
  return CZTStringW(tagUTF8{}, name.c_str());
}

}  // namespace Util::SystemHelp
