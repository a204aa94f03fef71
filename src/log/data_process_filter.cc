#include "log/data_process_filter.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

// False when a user other than this one or root owns the file, or its group
// or others may write it: such a file could hold planted code.
bool IsTrustedFile(const std::string& path) {
  struct stat info;
  if (stat(platform::NormalizeSeparators(path).c_str(), &info) != 0) return true;  // a missing file loads nothing anyway
  if (info.st_uid != geteuid() && info.st_uid != 0) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void WarnUntrusted(const std::string& path) {
  static std::once_flag warned;
  std::call_once(warned, [&] {
    std::fprintf(stderr, "nimbic: no data-process filter loaded: '%s' may be written by other users\n", path.c_str());
  });
}

// Relative names, with or without a folder part, resolve under exeDirectory.
void* OpenLibrary(const std::string& value, const std::string& exeDirectory) {
  const std::string name = platform::NormalizeSeparators(value);
  const bool hasFolder = name.find('/') != std::string::npos;
  const std::string path = name.front() == '/' ? name : platform::JoinPath(exeDirectory, name);
  if (!hasFolder)
    if (void* loaded = AlreadyLoaded(name)) return loaded;
  if (!IsTrustedFile(path)) {
    WarnUntrusted(path);
    return nullptr;
  }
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
  if (!IsTrustedFile(iniPath)) {
    WarnUntrusted(iniPath);
    return nullptr;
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
