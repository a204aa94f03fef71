// The caller's frames as text.
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/util/sys.h>

#include "platform/paths.h"
#include "util/sys_test_util.h"

namespace nimbic::util::testing {
namespace {

// The tests capture call stacks as text, parse each entry back into module base, offset and module
// path, and compare the frames with known functions. Base plus offset gives the return address,
// which must lie shortly after the start of the function that made the call. Inner and Outer exist
// only to put two known frames on the stack.
struct Frame {
  std::uintptr_t base;
  std::uintptr_t offset;
  std::string module;
};

// Only text followed by a separator becomes a part, so "a|b|" gives a and b. An empty text gives
// no parts and passes the check.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t cut; (cut = text.find(sep, at)) != std::string::npos; at = cut + 1)
    parts.push_back(text.substr(at, cut - at));
  EXPECT_EQ(at, text.size()) << "every entry ends with the separator";
  return parts;
}

std::vector<Frame> Parse(const CZTStringW& stack) {
  static const std::regex kEntry(R"((0x[0-9a-f]+)\[\+([0-9a-f]{5,})\] (/.+))");
  std::vector<Frame> frames;
  for (const std::string& entry : Split(Utf8(stack), '|')) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(entry, m, kEntry)) << entry;
    // A failed match leaves m empty; skipping it keeps the reads of its groups below valid.
    if (m.empty()) continue;
    frames.push_back({std::stoull(m[1], nullptr, 16), std::stoull(m[2], nullptr, 16), m[3]});
  }
  return frames;
}

struct Stacks {
  CZTStringW all;
  CZTStringW skipOne;
};

__attribute__((noinline)) Stacks Inner() {
  Stacks s;
  s.all = Util::Sys::GetCurrentCallStack(u"|", 0, 4);
  // Taken in the same function as the first stack, so both share every frame above Inner; only the
  // return address into Inner differs.
  s.skipOne = Util::Sys::GetCurrentCallStack(u"|", 1, 4);
  asm volatile("");
  return s;
}

// Must stay a real frame: noinline keeps it out of its caller, and the empty asm after the call
// keeps that call from becoming a tail jump.
__attribute__((noinline)) Stacks Outer() {
  Stacks s = Inner();
  asm volatile("");
  return s;
}

TEST(SysCallStack, FramesOfTheCaller) {
  const Stacks s = Outer();
  const std::vector<Frame> all = Parse(s.all);
  ASSERT_EQ(all.size(), 4u);
  // Frame 0 returns into Inner, frame 1 into Outer, both in this program.
  const auto inner = reinterpret_cast<std::uintptr_t>(&Inner);
  const auto outer = reinterpret_cast<std::uintptr_t>(&Outer);
  EXPECT_GT(all[0].base + all[0].offset, inner);
  // Assumes that the compiled function is shorter than 4096 bytes.
  EXPECT_LT(all[0].base + all[0].offset, inner + 4096);
  EXPECT_GT(all[1].base + all[1].offset, outer);
  EXPECT_LT(all[1].base + all[1].offset, outer + 4096);
  EXPECT_EQ(all[0].module, platform::ExecutablePath());

  const std::vector<Frame> skipped = Parse(s.skipOne);
  // Depth counts the skipped frames too: 4 less 1 leaves 3.
  ASSERT_EQ(skipped.size(), 3u);
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    EXPECT_EQ(skipped[i].base, all[i + 1].base);
    EXPECT_EQ(skipped[i].offset, all[i + 1].offset);
    EXPECT_EQ(skipped[i].module, all[i + 1].module);
  }
}

// The count is depth less skip, with a negative skip taken as 0 and never below zero: skip 2 and
// depth 5 give 3, skip 4 and depth 3 give none.
TEST(SysCallStack, SkipAndDepthBounds) {
  struct Case {
    int skip;
    int depth;
    std::size_t frames;
  } cases[] = {{0, 1, 1}, {2, 5, 3}, {-3, 2, 2}, {3, 3, 0}, {4, 3, 0}, {0, 0, 0}, {0, -1, 0}};
  for (const Case& c : cases) {
    const CZTStringW stack = Util::Sys::GetCurrentCallStack(u"|", c.skip, c.depth);
    EXPECT_EQ(Parse(stack).size(), c.frames) << c.skip << "," << c.depth;
  }
  // A depth past the chain stops at its end.
  const std::vector<Frame> deep = Parse(Util::Sys::GetCurrentCallStack(u"|", 0, 100000));
  EXPECT_GT(deep.size(), 4u);
  EXPECT_LE(deep.size(), 256u);
}

TEST(SysCallStack, WideSeparator) {
  const std::string text = Utf8(Util::Sys::GetCurrentCallStack(u"\u2192\n", 0, 2));
  // The arrow takes three bytes in UTF-8 and the newline one, so two entries hold at least 8 bytes
  // of separators.
  ASSERT_EQ(text.size() >= 8, true);
  EXPECT_EQ(text.substr(text.size() - 4), "\u2192\n");
  EXPECT_NE(text.find("\u2192\n0x"), std::string::npos);
}

}  // namespace
}  // namespace nimbic::util::testing
