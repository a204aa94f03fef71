#include "platform/module_name.h"

#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/codepage.h"
#include "platform/paths.h"

namespace nimbic::platform {
namespace {

// Load address of the main program, found through its program headers.
const void* MainProgramBase() {
  static const void* base = [] {
    Dl_info info{};
    const auto phdr = reinterpret_cast<const void*>(getauxval(AT_PHDR));
    return phdr && dladdr(phdr, &info) ? info.dli_fbase : nullptr;
  }();
  return base;
}

// The file mapped at address, from /proc/self/maps (absolute); empty if none.
std::string MappedFilePath(const void* address) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return {};
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::string path;
  char line[4096 + 128];
  while (std::fgets(line, sizeof line, maps)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    int nameAt = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %*s %n", &start, &end, &nameAt) < 2 ||
        at < start || at >= end || nameAt == 0 || line[nameAt] != '/')
      continue;
    path.assign(line + nameAt, std::strcspn(line + nameAt, "\n"));
    break;
  }
  std::fclose(maps);
  // A file removed or replaced since it was mapped carries this mark.
  constexpr std::string_view kDeleted = " (deleted)";
  struct stat st;
  if (path.ends_with(kDeleted) && lstat(path.c_str(), &st) != 0) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

std::string ModulePath(const void* address, const void** base) {
  Dl_info info{};
  if (!address || !dladdr(address, &info)) return {};
  if (base) *base = info.dli_fbase;
  std::string path = info.dli_fname ? info.dli_fname : "";
  // The loader keeps names as they were given: the main program's is argv[0]
  // (any text the starter chose), a library's the name passed to dlopen. The
  // kernel knows the main program's file, the mapping a library's full path.
  std::string full;
  if (info.dli_fbase == MainProgramBase())
    full = platform::ExecutablePath();
  else if (!path.starts_with('/'))
    full = MappedFilePath(info.dli_fbase);
  return full.empty() ? path : full;
}

std::u16string ModuleFileName(const void* address) {
  return WidenUtf8(platform::FileNamePart(ModulePath(address)));
}

bool ExecutableExports(const char* symbol) {
  void* self = dlopen(nullptr, RTLD_NOW);
  if (!self) return false;
  void* address = dlsym(self, symbol);
  dlclose(self);
  Dl_info info{};
  return address && dladdr(address, &info) && info.dli_fbase == MainProgramBase();
}

}  // namespace nimbic::platform
