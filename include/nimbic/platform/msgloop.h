// The calling thread's message loop. Everything event-driven in the library
// (socket readiness, timers, posted work) is delivered by the loop of the
// thread that owns it. Hosts either run the loop with these functions or embed
// it in their own event loop: poll GetFd() for readability and call Dispatch().
#pragma once

#include <cstdint>
#include <functional>

#include <nimbic/export.h>

namespace Util::MsgLoop {

// Each pass of a loop delivers, in this order: messages sent from other
// threads, the messages posted before the pass began (so a handler that
// posts again does not starve the rest), ready sources, then due timers.
// The loops nest: a handler may run one of them again.

// Runs the calling thread's loop until Quit() is called on this thread.
NIMBIC_API void Run();
// Runs the loop for ms milliseconds (or until Quit()); 0 runs one pass of
// what is ready, 0xFFFFFFFF runs like Run().
NIMBIC_API void RunFor(std::uint32_t ms);
// Runs the loop until pred() is true (checked before waiting and after every
// pass), timeoutMs passes (0xFFFFFFFF = no limit) or Quit() is called.
// Returns whether pred came true.
NIMBIC_API bool RunUntil(const std::function<bool()>& pred, std::uint32_t timeoutMs);
// Makes the innermost Run/RunFor/RunUntil of the calling thread return once
// its current pass is done. Does nothing when no loop is running.
NIMBIC_API void Quit();
// A file descriptor that polls readable whenever the calling thread's loop
// has work (posted messages, due timers, ready sources). Owned by the loop;
// -1 if the loop cannot be created.
NIMBIC_API int GetFd();
// Runs one pass of what is ready now on the calling thread, without blocking.
NIMBIC_API void Dispatch();

// Idle handlers of the calling thread's loop. The loop is idle when a pass
// that delivered something finds nothing else ready; the handlers then run
// once, in the order they were added, at the end of that pass (in Run,
// RunFor, RunUntil and Dispatch alike). A loop that stays idle does not call
// them again until it has delivered something. Handlers added while they run
// wait for the next time; removed ones are skipped; a loop nested inside a
// handler does not call them. They are dropped when the thread exits.
// Returns the id for RemoveIdleHandler, or 0 for an empty handler or no loop.
NIMBIC_API std::uint64_t AddIdleHandler(std::function<void()> handler);
// False for an unknown id (or one added on another thread).
NIMBIC_API bool RemoveIdleHandler(std::uint64_t id);

}  // namespace Util::MsgLoop
