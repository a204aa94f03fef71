#include "platform/process.h"

#include <time.h>

#include <fstream>
#include <iterator>

#include "platform/clock.h"

namespace nimbic::platform {

std::vector<std::string> ProcessCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    words.emplace_back(all, at, end - at);
    at = end + 1;
  }
  return words;
}

std::int64_t ProcessCreationTimeMs() {
  return WallClockMs() - static_cast<std::int64_t>(MillisecondsSinceProcessStart());
}

std::int64_t WallClockMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace nimbic::platform
