// Clocks and thread identity.
#pragma once

#include <cstdint>

namespace nimbic::platform {

// Milliseconds from the monotonic clock, wrapping at 2^32.
std::uint32_t GetTickCount();
std::uint64_t GetTickCount64();
// CLOCK_MONOTONIC in nanoseconds: the time base of the message loops.
std::int64_t MonotonicNs();
// High-resolution counter (MonotonicNs) and its frequency in counts per second.
std::int64_t QueryPerformanceCounter();
std::int64_t QueryPerformanceFrequency();
// Kernel thread id of the caller.
std::uint32_t GetCurrentThreadId();
std::uint32_t GetCurrentProcessId();
// Milliseconds since the process was started.
std::uint64_t MillisecondsSinceProcessStart();
void Sleep(std::uint32_t ms);

}  // namespace nimbic::platform
