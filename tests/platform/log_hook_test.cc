// The platform layer's log line reaches whatever hook is installed, with
// its call site, and is dropped while none is.
#include "platform/log_hook.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace nimbic::platform {
namespace {

struct Seen {
  int calls = 0;
  std::u16string file, function, tag;
  int line = 0, level = 0;
  std::string text;
};
Seen g_seen;

void Capture(const char16_t* file, int line, const char16_t* function, int level, const char16_t* tag,
             const char16_t* format, va_list args) {
  ++g_seen.calls;
  g_seen.file = file;
  g_seen.line = line;
  g_seen.function = function;
  g_seen.level = level;
  g_seen.tag = tag;
  // The formats used here take one int.
  g_seen.text = std::string(format, format + std::char_traits<char16_t>::length(format)) + "|" +
                std::to_string(va_arg(args, int));
}

TEST(LogHook, LinesReachTheInstalledHookAndAreDroppedWithoutOne) {
  const LogHook previous = SetLogHook(&Capture);
  g_seen = {};
  const int line = __LINE__ + 1;
  NIMBIC_PLATFORM_LOG(2, u"Platform", u"wait failed, errno %d", 5);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.line, line);
  EXPECT_EQ(g_seen.level, 2);
  EXPECT_EQ(g_seen.tag, u"Platform");
  EXPECT_EQ(g_seen.function, u"TestBody");
  EXPECT_NE(g_seen.file.find(u"log_hook_test.cc"), std::u16string::npos);
  EXPECT_EQ(g_seen.text, "wait failed, errno %d|5");

  EXPECT_EQ(SetLogHook(nullptr), &Capture);
  NIMBIC_PLATFORM_LOG(2, u"Platform", u"dropped %d", 1);
  EXPECT_EQ(g_seen.calls, 1);
  SetLogHook(previous);
}

}  // namespace
}  // namespace nimbic::platform
