// The calling thread's message loop. Everything event-driven in the library
// (socket readiness, timers, posted work) is delivered by the loop of the
// thread that owns it. Hosts either run the loop with these functions or embed
// it in their own event loop: poll GetFd() for readability and call Dispatch().
#pragma once

#include <cstdint>
#include <functional>

#include <nimbic/export.h>

namespace Util::MsgLoop {

// Runs the calling thread's loop until Quit() is called on this thread.
NIMBIC_API void Run();
// Runs the loop for ms milliseconds (or until Quit()).
NIMBIC_API void RunFor(std::uint32_t ms);
// Runs the loop until pred() is true (checked after every dispatch) or
// timeoutMs passes. Returns whether pred came true.
NIMBIC_API bool RunUntil(const std::function<bool()>& pred, std::uint32_t timeoutMs);
// Makes the innermost Run/RunFor/RunUntil of the calling thread return.
NIMBIC_API void Quit();
// A file descriptor that polls readable whenever the calling thread's loop
// has work (posted messages, due timers, ready sources). Owned by the loop.
NIMBIC_API int GetFd();
// Runs everything that is ready now on the calling thread, without blocking.
NIMBIC_API void Dispatch();

}  // namespace Util::MsgLoop
