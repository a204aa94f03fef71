// A scratch folder of a fuzz target's own, removed at exit, holding the log
// that the target restarts into it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "log/logger.h"

namespace nimbic::fuzzing {

inline std::filesystem::path& ScratchDir() {
  static std::filesystem::path dir;
  return dir;
}

// Makes the folder and restarts the log into it with the given command line
// ("fuzz /loglevel:0" keeps the log quiet). False when no folder could be made.
inline bool StartScratch(const char16_t* logCommandLine) {
  std::string pattern = (std::filesystem::temp_directory_path() / "nimbic-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return false;
  ScratchDir() = pattern;
  nimbic::log::Logger::Get()->RestartForTesting((ScratchDir() / "fuzz.tsl").string(), logCommandLine);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchDir(), ignored);
  });
  return true;
}

}  // namespace nimbic::fuzzing
