/*
 * Queues clean-up functions and calls them by stage at shutdown. The Util::Misc functions are its
 * outer face: AddToDeadQueue feeds the one shared queue, and the other three run one priority
 * each. RunStage and Drain both move entries out under the lock and call them after it is
 * released.
 */
#include "com/dead_queue.h"

#include <algorithm>
#include <utility>

#include <nimbic/com/dead_queue.h>

#include "com/module_object.h"
#include "com/no_destructor.h"

namespace nimbic::com {

DeadQueue& DeadQueue::Instance() {
  static NoDestructor<DeadQueue> queue;
  return queue.get();
}

void DeadQueue::Add(int priority, Function fn) {
  if (!fn) return;
  std::lock_guard guard(lock_);
  // upper_bound lands after equal priorities: adding 102 to 100, 102, 104 puts it between 102 and
  // 104.
  auto pos = std::upper_bound(entries_.begin(), entries_.end(), priority,
                              [](int p, const Entry& e) { return p < e.priority; });
  entries_.insert(pos, Entry{priority, fn});
}

void DeadQueue::RunStage(int priority) {
  if (!CNimbicDllBuildModule::Instance().IsOwnerThread()) return;
  std::vector<Function> due;
  {
    std::lock_guard guard(lock_);
    auto keep = entries_.begin();
    // Closes the gaps in place, so the entries that stay keep their order.
    for (const Entry& e : entries_) {
      if (e.priority == priority)
        due.push_back(e.fn);
      else
        *keep++ = e;
    }
    entries_.erase(keep, entries_.end());
  }
  for (Function fn : due) fn();
}

void DeadQueue::Drain() {
  const bool owner = CNimbicDllBuildModule::Instance().IsOwnerThread();
  // Loops because a called function may queue more; ends when a swap comes back empty.
  for (;;) {
    std::vector<Entry> left;
    {
      std::lock_guard guard(lock_);
      left.swap(entries_);
    }
    if (left.empty() || !owner) return;
    for (const Entry& e : left) e.fn();
  }
}

}  // namespace nimbic::com

namespace Util::Misc {

void AddToDeadQueue(int priority, DeadQueueFunction fn) {
  nimbic::com::DeadQueue::Instance().Add(priority, fn);
}

void OnUninitCom() { nimbic::com::DeadQueue::Instance().RunStage(100); }
void OnExitCoreCenter() { nimbic::com::DeadQueue::Instance().RunStage(102); }
void OnExitWinMain() { nimbic::com::DeadQueue::Instance().RunStage(104); }

}  // namespace Util::Misc
