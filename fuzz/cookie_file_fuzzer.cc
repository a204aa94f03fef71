// Fuzzes the cookie store's file: any bytes are loaded as the file (set
// aside when they do not parse); the cookies kept, saved and loaded again by
// a second store, come back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "http/cookie_store.h"
#include "log/logger.h"

namespace {

std::filesystem::path g_dir;

void RemoveDir() {
  std::error_code ignored;
  if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ignored);
}

std::time_t Clock() { return 1700000000; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "nimbic-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data())) {
    g_dir = pattern;
    nimbic::log::Logger::Get()->RestartForTesting((g_dir / "fuzz.tsl").string(), u"fuzz /loglevel:4");
    std::atexit(RemoveDir);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_dir.empty()) return 0;
  const std::string path = (g_dir / "cookies").string();
  std::filesystem::remove(path + ".bad");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::vector<nimbic::http::cookie::StoredCookie> first;
  {
    nimbic::http::CookieStore store(path);
    store.SetClockForTesting(Clock);
    first = store.SnapshotForTesting();
    if (!store.SaveForTesting()) std::abort();
  }
  nimbic::http::CookieStore again(path);
  again.SetClockForTesting(Clock);
  const std::vector<nimbic::http::cookie::StoredCookie> second = again.SnapshotForTesting();
  if (first.size() != second.size()) std::abort();
  for (size_t i = 0; i < first.size(); ++i) {
    nimbic::http::cookie::StoredCookie a = first[i], b = second[i];
    a.order = b.order = 0;  // numbered afresh by each load
    if (!(a == b)) std::abort();
  }
  std::filesystem::remove(path);
  return 0;
}
