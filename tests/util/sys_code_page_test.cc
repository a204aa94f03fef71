// The calling thread's code page.
#include <locale.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nimbic/util/sys.h>

#include "support/compiled_locale.h"
#include "util/sys_test_util.h"
#include "util/sys_thread_code_page.h"

namespace nimbic::util {
namespace {

TEST(SysCodePage, CharsetNames) {
  struct Case {
    const char* charset;
    std::uint32_t codePage;
  } cases[] = {
      {"UTF-8", 65001},      {"utf8", 65001},        {"ANSI_X3.4-1968", 65001}, {"GBK", 936},
      {"GB2312", 936},       {"gb2312", 936},        {"CP936", 936},            {"GB18030", 54936},
      {"BIG5", 950},         {"BIG5-HKSCS", 950},    {"EUC-JP", 20932},         {"SHIFT_JIS", 932},
      {"EUC-KR", 51949},     {"ISO-8859-1", 28591},  {"ISO-8859-15", 28605},    {"KOI8-R", 20866},
      {"CP1251", 1251},      {"TIS-620", 874},       {"UNKNOWN-SET", 65001},    {"", 65001},
      {nullptr, 65001},
  };
  for (const Case& c : cases) EXPECT_EQ(CodePageOfCharset(c.charset), c.codePage) << (c.charset ? c.charset : "null");
}

// Runs fn with the thread's locale set to loc.
template <class Fn>
void WithThreadLocale(locale_t loc, Fn fn) {
  const locale_t old = uselocale(loc);
  fn();
  uselocale(old);
}

// Runs fn with the thread's locale set to name's character set.
template <class Fn>
void WithThreadLocale(const char* name, Fn fn) {
  const locale_t loc = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
  ASSERT_NE(loc, static_cast<locale_t>(0)) << name;
  WithThreadLocale(loc, fn);
  freelocale(loc);
}

TEST(SysCodePage, FollowsTheThreadsLocale) {
  // The thread's locale and the process's differ in their code page.
  const locale_t latin1 = nimbic::testing::OpenCompiledLocale("C", "ISO-8859-1", LC_CTYPE_MASK);
  if (!latin1) GTEST_SKIP() << "localedef cannot build a Latin-1 locale";

  WithThreadLocale("C", [] { EXPECT_EQ(Util::Sys::GetCurThreadCodePage(), 65001u); });
  WithThreadLocale(latin1, [] {
    EXPECT_EQ(Util::Sys::GetCurThreadCodePage(), 28591u);
    // Another thread has a locale of its own.
    UINT other = 0;
    std::thread([&other] {
      WithThreadLocale("C.UTF-8", [&other] { other = Util::Sys::GetCurThreadCodePage(); });
    }).join();
    EXPECT_EQ(other, 65001u);
    EXPECT_EQ(Util::Sys::GetCurThreadCodePage(), 28591u);
  });
  freelocale(latin1);
  // A thread without a locale of its own reads the process's (C here).
  UINT global = 0;
  std::thread([&global] { global = Util::Sys::GetCurThreadCodePage(); }).join();
  EXPECT_EQ(global, 65001u);
}

}  // namespace
}  // namespace nimbic::util
