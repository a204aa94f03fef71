// Facts about the running process: its command-line words and when it was
// created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nimbic::platform {

// The process's argument words (argv), from /proc/self/cmdline; UTF-8.
std::vector<std::string> ProcessCommandLine();
// Wall-clock creation time, milliseconds since 1970 UTC (10 ms resolution).
std::int64_t ProcessCreationTimeMs();
// Wall-clock time now, milliseconds since 1970 UTC.
std::int64_t WallClockMs();

}  // namespace nimbic::platform
