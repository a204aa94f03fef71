// Util::Sys::GetCurrentCallStack: the caller's return addresses, each as its
// module's load address, the offset into that module and the module's path
// (as the dynamic loader names it).
#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nimbic/util/sys.h>

#include "platform/module_name.h"

namespace {

constexpr int kMaxDepth = 256;
constexpr int kUnwinderFrames = 8;

}  // namespace

namespace Util::Sys {

// Frame 0 is this function itself; frames skip+1 .. depth are written, so
// skip 0 starts with the caller.
__attribute__((noinline)) CZTStringW GetCurrentCallStack(const CZTStringW& separator, int skip,
                                                         int depth) {
  depth = std::min(depth, kMaxDepth);
  skip = std::max(skip, 0);
  if (depth <= skip) return CZTStringW();
  // Some unwinders (a sanitizer's among them) report frames of their own
  // first: the caller's frame is the one returning where this call returns.
  std::vector<void*> frames(static_cast<std::size_t>(depth) + kUnwinderFrames);
  const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
  const void* const returnAddress = __builtin_return_address(0);
  int caller = 1;
  for (int n = 0; n < count && n < kUnwinderFrames; ++n)
    if (frames[n] == returnAddress) {
      caller = n;
      break;
    }
  const int end = std::min(count, caller + depth);
  const CZTStringA sep(tagUTF8{}, separator.GetString());
  std::string text;
  for (int n = caller + skip; n < end; ++n) {
    const void* base = nullptr;
    const std::string module = nimbic::platform::ModulePath(frames[n], &base);
    if (!base) break;  // no module holds this address: the chain ends
    const auto offset = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(frames[n]) -
                                              reinterpret_cast<std::uintptr_t>(base));
    const int size = std::snprintf(nullptr, 0, "%p[+%05x] %s%s", base, offset, module.c_str(), sep.GetString());
    if (size <= 0) break;
    std::string entry(static_cast<std::size_t>(size), '\0');
    std::snprintf(entry.data(), entry.size() + 1, "%p[+%05x] %s%s", base, offset, module.c_str(), sep.GetString());
    text += entry;
  }
  return CZTStringW(tagUTF8{}, text.c_str(), static_cast<int>(text.size()));
}

}  // namespace Util::Sys
