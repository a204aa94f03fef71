// Helpers of the system-utility tests: environment variables set for one
// test, scratch folders and wide/UTF-8 text.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nimbic/base/zt_string.h>

#include "support/temp_dir.h"

namespace nimbic::util::testing {

inline bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline std::string Utf8(const CZTStringW& s) { return CZTStringA(tagUTF8{}, s.GetString()).GetString(); }

// Sets (or with null unsets) a variable, restoring the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_.c_str(), old_->c_str(), 1) : unsetenv(name_.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh folder under TMPDIR, removed with everything in it afterwards.
class ScratchDir : public nimbic::testing::TempDir {
 public:
  ScratchDir() : TempDir("sys") {}
};

}  // namespace nimbic::util::testing
