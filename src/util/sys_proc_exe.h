// What /proc says about other processes: the executable each one runs, and
// how many run a given executable. Used by the process queries of Util::Sys
// and Util::SystemHelp.
#pragma once

#include <string>
#include <string_view>

namespace nimbic::util {

// Target of /proc/<pid>/exe without a " (deleted)" mark; empty when the link
// cannot be read (no such process, another user's, a kernel thread).
std::string ProcessExePath(long pid);

// Processes (at most the first `limit` in /proc) whose executable path is
// exePath ignoring case; an unreadable one counts under the path "Unknown".
// Counting stops once it reaches stopAt.
int CountProcessesRunning(std::string_view exePath, int stopAt, int limit = 1000);

}  // namespace nimbic::util
