// Internals and test seams of the server-regulated clock (Util::Time).
#pragma once

#include <cstdint>

namespace nimbic::util {

// The millisecond tick the clock reads; null restores the system's.
using TickSource = std::uint32_t (*)();
void SetTickSourceForTesting(TickSource source);
// Whole tick-seconds from tick `since` to tick `now` (ms), across one wrap.
std::uint64_t TickSecondsBetween(std::uint32_t since, std::uint32_t now);
// Forgets the server time and the login moment.
void ResetServerTimeForTesting();

}  // namespace nimbic::util
