#include "log/data_process_filter.h"

#include <dlfcn.h>

#include <mutex>

#include <nimbic/log/zt_log.h>

#include "log/ini_reader.h"
#include "platform/paths.h"

namespace nimbic::log {
namespace {

struct FilterConfig {
  std::mutex mutex;
  bool resolved = false;
  std::string exeDirectory;
  std::string iniPath;
  bool iniExists = false;
};

// Never destroyed: a shutdown-queue clean-up may still look a filter up.
FilterConfig& Config() {
  static auto* config = new FilterConfig;
  return *config;
}

// A library someone else keeps loaded; the probe's own reference is dropped.
void* AlreadyLoaded(const std::string& name) {
  void* loaded = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (loaded) dlclose(loaded);
  return loaded;
}

void* OpenLibrary(const std::string& value, const std::string& exeDirectory) {
  const std::string name = platform::NormalizeSeparators(value);
  const bool isPath = value.find_first_of("/\\") != std::string::npos;
  const std::string path = isPath ? name : platform::JoinPath(exeDirectory, name);
  if (void* loaded = AlreadyLoaded(name)) return loaded;
  if (void* loaded = AlreadyLoaded(path)) return loaded;
  return dlopen(path.c_str(), RTLD_NOW);
}

}  // namespace

void* FindDataProcessFilter(const char* section) {
  FilterConfig& config = Config();
  std::string iniPath, exeDirectory;
  {
    std::lock_guard<std::mutex> lock(config.mutex);
    if (!config.resolved) {
      if (config.exeDirectory.empty()) config.exeDirectory = platform::ExecutableDirectory();
      config.iniPath = platform::JoinPath(config.exeDirectory, "DataProcessFillters\\config.ini");
      config.iniExists = platform::IsRegularFile(config.iniPath);
      config.resolved = true;
    }
    if (!config.iniExists) return nullptr;
    iniPath = config.iniPath;
    exeDirectory = config.exeDirectory;
  }
  const char* name = section ? section : "";
  const std::string dll = ReadIniValue(iniPath, name, "dll", "", 260);
  const std::string proc = ReadIniValue(iniPath, name, "proc", "", 256);
  if (dll.empty() || proc.empty()) return nullptr;
  void* library = OpenLibrary(dll, exeDirectory);
  return library ? dlsym(library, proc.c_str()) : nullptr;
}

void ResetDataProcessFiltersForTesting(const std::string& exeDirectory) {
  FilterConfig& config = Config();
  std::lock_guard<std::mutex> lock(config.mutex);
  config.resolved = false;
  config.exeDirectory = exeDirectory;
}

}  // namespace nimbic::log

NIMBIC_API void* GetDataProcessFillterAddress(const char* section) {
  return nimbic::log::FindDataProcessFilter(section);
}
