/*
 * Checks the locale defaults taken from the process's surroundings: environment variables, a
 * system locale file, the thread and the time zone. The environment and the path of the locale
 * file are shared by the whole process, so EnvScope and the NlsSysDefaults fixture undo their
 * changes when a test ends. Most expectations are tables of input and LCID, with 1033 as the
 * result when nothing usable is found.
 */
#include <stdlib.h>
#include <unistd.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <nimbic/nls/nls.h>

#include "nls/lcid_table.h"
#include "support/scoped_env.h"

namespace {
// Sets environment variables for one test and puts the old values back.
class EnvScope {
 public:
  // The first call for a name creates its guard and later calls only change the value through it,
  // so what is put back is the value from before the test, not an earlier row's.
  void Set(const char* name, const char* value) {
    auto it = vars_.find(name);
    if (it == vars_.end()) {
      vars_.emplace(name, std::make_unique<nimbic::testing::ScopedEnv>(name, value));
    } else {
      it->second->Set(value);
    }
  }
  ~EnvScope() {
    // Must come before tzset(), which rereads TZ. Left to the member's own destruction, the old
    // value would return only after this body had run.
    vars_.clear();
    tzset();
  }

 private:
  std::map<std::string, std::unique_ptr<nimbic::testing::ScopedEnv>> vars_;
};

TEST(NlsUserDefaults, EnvironmentRules) {
  struct Case {
    const char* lcAll;
    const char* lcTime;
    const char* lcMessages;
    const char* lang;
    LCID lcid;
    WORD uiLanguage;
  };
  // LC_ALL wins over LC_TIME for the locale and over LC_MESSAGES for the UI language, and LANG
  // comes last. An empty value counts as unset: the third row takes 1036 from LC_TIME and 1041
  // from LC_MESSAGES.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", 2052, 2052},
      {"de_DE.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8", "zh_CN.UTF-8", 1031, 1031},
      {"", "fr_FR.UTF-8", "ja_JP.UTF-8", "en_GB.UTF-8", 1036, 1041},
      {nullptr, nullptr, "", "ru_RU.utf8", 1049, 1049},
      {nullptr, nullptr, nullptr, "de_DE@euro", 1031, 1031},
      {nullptr, nullptr, nullptr, "de", 1031, 1031},
      {nullptr, nullptr, nullptr, "zh_TW.Big5", 1028, 1028},
      {"C", nullptr, nullptr, "zh_CN.UTF-8", 1033, 1033},
      {nullptr, nullptr, nullptr, "POSIX", 1033, 1033},
      {nullptr, nullptr, nullptr, "xx_YY.UTF-8", 1033, 1033},
      {nullptr, nullptr, nullptr, nullptr, 1033, 1033},
  };
  for (const Case& c : cases) {
    EnvScope env;
    env.Set("LC_ALL", c.lcAll);
    env.Set("LC_TIME", c.lcTime);
    env.Set("LC_MESSAGES", c.lcMessages);
    env.Set("LANG", c.lang);
    SCOPED_TRACE(c.lang ? c.lang : "(no LANG)");
    EXPECT_EQ(NLS::GetUserDefaultLCID(), c.lcid);
    EXPECT_EQ(NLS::GetUserDefaultLangID(), c.lcid & 0xFFFF);
    EXPECT_EQ(NLS::GetUserDefaultUILanguage(), c.uiLanguage);
  }
}

class NlsSysDefaults : public ::testing::Test {
 protected:
  void TearDown() override {
    nimbic::nls::SetSystemLocaleFileForTesting(nullptr);
    std::filesystem::remove(path_);
  }
  void Write(const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on file before
    // anything reads it.
    std::ofstream(path_) << text;
    nimbic::nls::SetSystemLocaleFileForTesting(path_.c_str());
  }
  std::string path_ = (std::filesystem::temp_directory_path() /
                       ("nls-sys-locale-" + std::to_string(getpid())))
                          .string();
};

TEST_F(NlsSysDefaults, ReadsTheSystemLocaleFile) {
  struct Case {
    const char* text;
    LCID lcid;
    WORD uiLanguage;
  };
  // The last of two equal keys wins (1040, not the Spanish locale). Quotes, indentation and a
  // carriage return are tolerated, but a key must match whole: LANGUAGE and XLANG are not LANG.
  const Case cases[] = {
      {"LANG=\"ru_RU.UTF-8\"\nLC_MESSAGES=ja_JP.UTF-8\n", 1049, 1041},
      {"# comment\n  LANG='de_DE.UTF-8'\r\nLC_TIME=fr_FR.UTF-8\n", 1036, 1031},
      {"LANG=es_ES.UTF-8\nLANG=it_IT.UTF-8\n", 1040, 1040},
      {"LC_ALL=ko_KR.UTF-8\nLANG=en_GB.UTF-8\n", 1042, 1042},
      {"LANGUAGE=de_DE\nXLANG=de_DE.UTF-8\n", 1033, 1033},
      {"", 1033, 1033},
  };
  for (const Case& c : cases) {
    Write(c.text);
    EXPECT_EQ(NLS::GetSysDefaultLCID(), c.lcid) << c.text;
    EXPECT_EQ(NLS::GetSysDefaultLangID(), c.lcid & 0xFFFF);
    EXPECT_EQ(NLS::GetSysDefaultUILanguage(), c.uiLanguage) << c.text;
  }
  std::filesystem::remove(path_);
  EXPECT_EQ(NLS::GetSysDefaultLCID(), 1033u);  // unreadable
}

TEST(NlsThreadLocale, PerThreadWithTheUserDefaultFirst) {
  EnvScope env;
  env.Set("LC_ALL", nullptr);
  env.Set("LC_TIME", nullptr);
  env.Set("LANG", "zh_CN.UTF-8");
  LCID other = 0;
  std::thread([&] {
    EXPECT_TRUE(NLS::SetThreadLocale(1031));
    EXPECT_FALSE(NLS::SetThreadLocale(12345));
    other = NLS::GetThreadLocale();
  }).join();
  EXPECT_EQ(other, 1031u);
  // This thread set no locale, so it still sees the user default from LANG; the worker's 1031
  // stayed its own, and the refused 12345 did not replace it.
  EXPECT_EQ(NLS::GetThreadLocale(), 2052u);
}

TEST(NlsTimeOffset, MinutesEastOfUtc) {
  struct Case {
    const char* tz;
    LONG minutes;
  };
  // POSIX TZ strings count hours west of UTC, the reverse of the result: "CST-8" is 8 hours east,
  // or 480, and "NST3:30" gives -210.
  const Case cases[] = {
      {"UTC0", 0}, {"CST-8", 480}, {"IST-5:30", 330}, {"EST5", -300}, {"NST3:30", -210},
      {"XXX-14", 840},
  };
  EnvScope env;
  for (const Case& c : cases) {
    env.Set("TZ", c.tz);
    EXPECT_EQ(NLS::GetTimeOffsetUTC(), c.minutes) << c.tz;
  }
}
}  // namespace
