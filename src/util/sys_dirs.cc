// The library's well-known directories: where its file lies, the per-user
// writable folder and its temporary folder, and the executable's folder.
// Results use the native '/' and end with it.
#include <string>

#include <nimbic/util/sys.h>

#include "platform/module_name.h"
#include "platform/paths.h"

namespace {

// An address in this file's module that no other module can stand in for
// (an exported function's address may be the executable's stub for it).
void ModuleAnchor() {}

std::string WithSeparator(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

CZTStringW Wide(const std::string& utf8) { return CZTStringW(tagUTF8{}, utf8.c_str()); }

// dir + name + '/', created when missing; the path is returned either way.
std::string SubFolder(const std::string& dir, const char* name) {
  std::string path = dir + name + '/';
  nimbic::platform::CreateDirectories(path);
  return path;
}

// <application data>/Corvid/ZTSSO/, empty when the application-data folder
// cannot be had or created.
std::string WritableDir() {
  const std::string appData = nimbic::platform::UserDataDirectory();
  if (appData.empty() || !nimbic::platform::CreateDirectories(appData)) return {};
  const std::string base = WithSeparator(nimbic::platform::NormalizeSeparators(appData));
  return SubFolder(SubFolder(base, "Corvid"), "ZTSSO");
}

}  // namespace

namespace Util::Dir {

CZTStringW GetBinDir() {
  const std::string path = nimbic::platform::ModulePath(reinterpret_cast<const void*>(&ModuleAnchor));
  return Util::FS::GetParentDir(Wide(path));
}

CZTStringW GetRootDir() { return Util::FS::GetParentDir(GetBinDir()); }

CZTStringW GetSSOWritableDir() {
  const std::string dir = WritableDir();
  return dir.empty() ? GetRootDir() : Wide(dir);
}

CZTStringW GetSSOTempDir() {
  const std::string dir = WritableDir();
  return dir.empty() ? GetRootDir() : Wide(SubFolder(dir, "SSOTemp"));
}

}  // namespace Util::Dir

namespace Util::Sys {

CZTStringW GetExeDir() {
  const std::string dir = nimbic::platform::ExecutableDirectory();
  return dir.empty() ? CZTStringW() : Wide(WithSeparator(dir));
}

}  // namespace Util::Sys
