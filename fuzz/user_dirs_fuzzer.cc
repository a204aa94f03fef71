// Fuzzes the user-dirs.dirs reader: any text gives for each name either
// nothing or an absolute folder without zero bytes, and the home folder only
// fills in "$HOME", never decides whether a value is valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/sys_user_dirs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"DESKTOP", "DOCUMENTS", "MUSIC", "PICTURES", "VIDEOS", "TEMPLATES", "DOWNLOAD"}) {
    const auto a = nimbic::util::FindUserDir(text, name, "/home/a");
    const auto b = nimbic::util::FindUserDir(text, name, "/b");
    if (a.has_value() != b.has_value()) std::abort();
    if (!a) continue;
    if (a->empty() || a->front() != '/' || a->find('\0') != std::string_view::npos) std::abort();
    if (a->size() > text.size() + 7) std::abort();
  }
  return 0;
}
