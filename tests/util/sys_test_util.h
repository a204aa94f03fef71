// Helpers of the system-utility tests: environment variables set for one
// test, scratch folders and wide/UTF-8 text.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nimbic/base/zt_string.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace nimbic::util::testing {

inline bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline std::string Utf8(const CZTStringW& s) { return CZTStringA(tagUTF8{}, s.GetString()).GetString(); }

using nimbic::testing::ScopedEnv;

// A fresh folder under TMPDIR, removed with everything in it afterwards.
class ScratchDir : public nimbic::testing::TempDir {
 public:
  ScratchDir() : TempDir("sys") {}
};

}  // namespace nimbic::util::testing
