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

#include "fuzz_scratch.h"
#include "http/cookie_store.h"
#include "log/logger.h"

namespace {

std::time_t Clock() { return 1700000000; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimbic::fuzzing::StartScratch(u"fuzz /loglevel:4");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (nimbic::fuzzing::ScratchDir().empty()) return 0;
  const std::string path = (nimbic::fuzzing::ScratchDir() / "cookies").string();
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
