// Test seams of the server-regulated clock (Util::Time).
#pragma once

#include <cstdint>

namespace nimbic::util {

// The millisecond tick the clock reads; null restores the system's.
using TickSource = std::uint32_t (*)();
void SetTickSourceForTesting(TickSource source);
// Forgets the server time and the login moment.
void ResetServerTimeForTesting();

}  // namespace nimbic::util
