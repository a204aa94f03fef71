// Test seam of the process-wide generator behind Util::Sys::Random.
#pragma once

#include <cstdint>

namespace nimbic::util {

// Sets the generator's state as if it had been seeded with seed.
void SeedRandomForTesting(std::uint32_t seed);
// Back to unseeded: the next Random() seeds from the clock again.
void ResetRandomForTesting();

}  // namespace nimbic::util
