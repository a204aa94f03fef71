// Util::Sys::IsAnotherSameProcessRunning: whether a second process runs this
// executable, asked once per process.
#include <unistd.h>

#include <atomic>

#include <nimbic/util/sys.h>

#include "util/sys_proc_exe.h"

namespace Util::Sys {

int IsAnotherSameProcessRunning() {
  static std::atomic<int> cached{-1};
  int answer = cached.load(std::memory_order_acquire);
  if (answer >= 0) return answer;
  const std::string self = nimbic::util::ProcessExePath(getpid());
  answer = !self.empty() && nimbic::util::CountProcessesRunning(self, 2) >= 2 ? 1 : 0;
  // Threads racing on the first call each count, but the first answer
  // stored is the one every caller gets, now and later.
  int unset = -1;
  return cached.compare_exchange_strong(unset, answer, std::memory_order_acq_rel) ? answer : unset;
}

}  // namespace Util::Sys
