// The calling thread's code page.
#include <locale.h>

#include <thread>

#include <gtest/gtest.h>
#include <nimbic/util/sys.h>

#include "util/thread_code_page.h"

namespace nimbic::util {
namespace {

TEST(SysCodePage, CharsetNames) {
  struct Case {
    const char* charset;
    std::uint32_t codePage;
  } cases[] = {
      {"UTF-8", 65001},      {"utf8", 65001},        {"ANSI_X3.4-1968", 20127}, {"GBK", 936},
      {"GB2312", 936},       {"gb2312", 936},        {"CP936", 936},            {"GB18030", 54936},
      {"BIG5", 950},         {"BIG5-HKSCS", 950},    {"EUC-JP", 20932},         {"SHIFT_JIS", 932},
      {"EUC-KR", 51949},     {"ISO-8859-1", 28591},  {"ISO-8859-15", 28605},    {"KOI8-R", 20866},
      {"CP1251", 1251},      {"TIS-620", 874},       {"UNKNOWN-SET", 65001},    {"", 65001},
      {nullptr, 65001},
  };
  for (const Case& c : cases) EXPECT_EQ(CodePageOfCharset(c.charset), c.codePage) << (c.charset ? c.charset : "null");
}

// Runs fn with the thread's locale set to name's character set.
template <class Fn>
void WithThreadLocale(const char* name, Fn fn) {
  const locale_t loc = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
  ASSERT_NE(loc, static_cast<locale_t>(0)) << name;
  const locale_t old = uselocale(loc);
  fn();
  uselocale(old);
  freelocale(loc);
}

TEST(SysCodePage, FollowsTheThreadsLocale) {
  WithThreadLocale("C", [] { EXPECT_EQ(Util::Sys::GetCurThreadCodePage(), 20127u); });
  WithThreadLocale("C.UTF-8", [] {
    EXPECT_EQ(Util::Sys::GetCurThreadCodePage(), 65001u);
    // Another thread keeps the process's locale.
    UINT other = 0;
    std::thread([&other] {
      WithThreadLocale("C", [&other] { other = Util::Sys::GetCurThreadCodePage(); });
    }).join();
    EXPECT_EQ(other, 20127u);
    EXPECT_EQ(Util::Sys::GetCurThreadCodePage(), 65001u);
  });
}

}  // namespace
}  // namespace nimbic::util
