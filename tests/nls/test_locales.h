// The POSIX locales the NLS tests need, generated once into the build folder
// (beside the test program) and made visible to this process through
// LOCPATH. Generation is locked, so parallel test processes share it.
#pragma once

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include <nimbic/nls/nls.h>

#include "nls/lcid_table.h"
#include "support/compiled_locale.h"

namespace nimbic::testing {

// Generates the locales not there yet and points LOCPATH at them.
inline ::testing::AssertionResult InstallTestLocales() {
  for (const char* name : {"en_US", "de_DE", "zh_CN", "ru_RU", "el_GR"}) {
    if (!CompileLocale(name, "UTF-8")) return ::testing::AssertionFailure() << "localedef failed for " << name;
  }
  setenv("LOCPATH", CompiledLocaleDir().c_str(), 1);
  return ::testing::AssertionSuccess();
}

inline std::string Utf8(const CZTStringW& text) {
  return CZTStringA(tagUTF8{}, text.GetString()).GetString();
}

// Installs the test locales, and puts the current LCID and the overrides
// back after each test.
class NlsLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallTestLocales());
    saved_lcid_ = NLS::GetLCID();
  }
  void TearDown() override {
    NLS::SetLCID(saved_lcid_);
    nimbic::nls::ClearLocaleOverridesForTesting();
  }

 private:
  LCID saved_lcid_ = 0;
};

}  // namespace nimbic::testing
