// The limit on the slots of the event table, lowered by tests that reach
// exhaustion without creating a million events.
#pragma once

#include <cstdint>

namespace nimbic::platform {

// Slots the table may hand out (at most 2^20); returns the previous limit.
// Closed events' slots are reused before new ones are handed out.
std::uint32_t SetEventLimitForTesting(std::uint32_t limit);
// Slots handed out so far, open or free for reuse.
std::uint32_t EventSlotsUsedForTesting();

}  // namespace nimbic::platform
