// What the dynamic loader tells about code addresses and the main
// program's exports.
#include "platform/module_name.h"

#include <gnu/libc-version.h>

#include <gtest/gtest.h>

namespace nimbic::platform {
namespace {

void LocalFunction() {}

TEST(ModuleName, OnlyTheMainProgramsOwnExportsCount) {
  EXPECT_FALSE(ExecutableExports("NoZTLog"));
  EXPECT_FALSE(ExecutableExports("printf"));  // exported by the C library, not the program
  // The program's own copy of std::cerr (a copy relocation) is an export of
  // the program itself, even though the C++ library defines it too.
  EXPECT_TRUE(ExecutableExports("_ZSt4cerr"));
}

TEST(ModuleName, ModuleOfACodeAddress) {
  EXPECT_EQ(ModuleFileName(reinterpret_cast<const void*>(&LocalFunction)), u"platform_tests");
  const std::u16string libc = ModuleFileName(reinterpret_cast<const void*>(&gnu_get_libc_version));
  EXPECT_EQ(libc.rfind(u"libc", 0), 0u) << std::string(libc.begin(), libc.end());
  EXPECT_EQ(ModuleFileName(nullptr), u"");
  const void* base = nullptr;
  EXPECT_FALSE(ModulePath(reinterpret_cast<const void*>(&LocalFunction), &base).empty());
  EXPECT_NE(base, nullptr);
}

}  // namespace
}  // namespace nimbic::platform
