// Facts about the running process: its command-line words. (Its age is in
// clock.h: MillisecondsSinceProcessStart.)
#pragma once

#include <string>
#include <vector>

namespace nimbic::platform {

// The process's argument words (argv), from /proc/self/cmdline; UTF-8.
std::vector<std::string> ProcessCommandLine();

}  // namespace nimbic::platform
