// Util::Sys::IsAnotherSameProcessRunning: whether a second process runs this
// executable, asked once per process.
#include <unistd.h>

#include <atomic>

#include <nimbic/util/sys.h>

#include "util/proc_exe.h"

namespace Util::Sys {

int IsAnotherSameProcessRunning() {
  static std::atomic<int> cached{-1};  // first answer kept; a race only repeats the count
  int answer = cached.load(std::memory_order_relaxed);
  if (answer < 0) {
    const std::string self = nimbic::util::ProcessExePath(getpid());
    answer = !self.empty() && nimbic::util::CountProcessesRunning(self, 2) >= 2 ? 1 : 0;
    cached.store(answer, std::memory_order_relaxed);
  }
  return answer;
}

}  // namespace Util::Sys
