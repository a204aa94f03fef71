#include "log/module_name.h"

#include <dlfcn.h>
#include <sys/auxv.h>

#include "log/log_text.h"
#include "platform/paths.h"

namespace nimbic::log {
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

}  // namespace

std::string ModulePath(const void* address, const void** base) {
  Dl_info info{};
  if (!address || !dladdr(address, &info)) return {};
  if (base) *base = info.dli_fbase;
  std::string path = info.dli_fname ? info.dli_fname : "";
  // The loader names the main program as it was started (empty or argv[0]).
  if (!path.starts_with('/') && info.dli_fbase == MainProgramBase()) path = platform::ExecutablePath();
  return path;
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

}  // namespace nimbic::log
