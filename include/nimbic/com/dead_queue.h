// The shutdown queue: singletons and the host queue clean-up code here to
// run at defined shutdown stages, or at library unload.
#pragma once

#include <nimbic/export.h>

namespace Util::Misc {
using DeadQueueFunction = void (*)();
// Queues fn to run at the shutdown stage equal to priority (100, 102, 104);
// what no stage ran runs at library unload, in ascending priority, entries
// of equal priority in the order queued. Any thread may queue; a null fn is
// ignored.
NIMBIC_API void AddToDeadQueue(int priority, DeadQueueFunction fn);
// Each stage runs and removes the entries of its priority; called on any
// thread but the one that loaded the library, it does nothing.
NIMBIC_API void OnUninitCom();       // stage 100
NIMBIC_API void OnExitCoreCenter();  // stage 102
NIMBIC_API void OnExitWinMain();     // stage 104
}  // namespace Util::Misc
