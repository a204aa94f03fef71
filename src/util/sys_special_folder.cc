// Util::Sys::GetSpecialFolderPath: the shell folder numbers callers use,
// mapped to the XDG user folders and base directories. Results use '/' and
// have no trailing separator; the folder is created when missing.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <nimbic/util/sys.h>

#include "platform/paths.h"
#include "util/sys_user_dirs.h"

namespace {

enum class Base { kUserDir, kData, kCache, kHome };

struct Folder {
  int number;
  Base base;
  const char* userDir;  // name in user-dirs.dirs for kUserDir
  const char* fallback;  // under $HOME when the file names none
};

constexpr Folder kFolders[] = {
    {0x0000, Base::kUserDir, "DESKTOP", "Desktop"},      // desktop
    {0x0010, Base::kUserDir, "DESKTOP", "Desktop"},      // desktop directory
    {0x0005, Base::kUserDir, "DOCUMENTS", "Documents"},  // personal
    {0x000C, Base::kUserDir, "DOCUMENTS", "Documents"},  // my documents
    {0x000D, Base::kUserDir, "MUSIC", "Music"},
    {0x000E, Base::kUserDir, "VIDEOS", "Videos"},
    {0x0027, Base::kUserDir, "PICTURES", "Pictures"},
    {0x0015, Base::kUserDir, "TEMPLATES", "Templates"},
    {0x001A, Base::kData, nullptr, nullptr},   // application data
    {0x001C, Base::kData, nullptr, nullptr},   // local application data
    {0x0020, Base::kCache, nullptr, nullptr},  // internet cache
    {0x0028, Base::kHome, nullptr, nullptr},   // profile
};
constexpr int kFlagMask = 0xFF00;  // create, don't-verify and the like

// An absolute path from the environment, else home + fallback.
std::string XdgBase(const char* variable, const std::string& home, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  return home.empty() ? std::string() : nimbic::platform::JoinPath(home, fallback);
}

std::string UserDir(const char* name, const char* fallback, const std::string& home) {
  const std::string config = XdgBase("XDG_CONFIG_HOME", home, ".config");
  if (!config.empty()) {
    std::ifstream in(nimbic::platform::JoinPath(config, "user-dirs.dirs"), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (auto dir = nimbic::util::FindUserDir(text, name, home)) return *dir;
  }
  return home.empty() ? std::string() : nimbic::platform::JoinPath(home, fallback);
}

std::string FolderPath(const Folder& folder) {
  const std::string home = nimbic::platform::HomeDirectory();
  switch (folder.base) {
    case Base::kUserDir: return UserDir(folder.userDir, folder.fallback, home);
    case Base::kData: return nimbic::platform::UserDataDirectory();
    case Base::kCache: return XdgBase("XDG_CACHE_HOME", home, ".cache");
    case Base::kHome: return home;
  }
  return {};
}

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

namespace Util::Sys {

int GetSpecialFolderPath(int folder, CZTBSTR& path) {
  path.Empty();
  const int number = folder & ~kFlagMask;
  for (const Folder& entry : kFolders) {
    if (entry.number != number) continue;
    const std::string dir = WithoutTrailingSeparators(FolderPath(entry));
    if (dir.empty() || !nimbic::platform::CreateDirectories(dir)) return 0;
    path.GetStr() = CZTStringW(tagUTF8{}, dir.c_str());
    return 1;
  }
  return 0;
}

}  // namespace Util::Sys
