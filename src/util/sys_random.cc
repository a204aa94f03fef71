// Util::Sys::Random: a linear congruential generator (state * 214013 +
// 2531011, 15 bits out) with one process-wide 32-bit state, seeded on first
// use from the wall clock, the process id and the tick count.
#include "util/sys_random.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

#include <nimbic/util/sys.h>

#include "platform/clock.h"

namespace nimbic::util {
namespace {

// Bit 32 marks a seeded generator; the low 32 bits are the state.
constexpr std::uint64_t kSeeded = std::uint64_t{1} << 32;
std::atomic<std::uint64_t> g_random{0};

std::uint32_t ClockSeed() {
  return static_cast<std::uint32_t>(std::time(nullptr)) * static_cast<std::uint32_t>(getpid()) +
         platform::GetTickCount();
}

int NextRandom() {
  std::uint64_t old = g_random.load(std::memory_order_relaxed);
  std::uint32_t state;
  do {
    state = (old & kSeeded) ? static_cast<std::uint32_t>(old) : ClockSeed();
    state = state * 214013u + 2531011u;
  } while (!g_random.compare_exchange_weak(old, kSeeded | state, std::memory_order_relaxed));
  return static_cast<int>((state >> 16) & 0x7FFF);
}

}  // namespace

void SeedRandomForTesting(std::uint32_t seed) { g_random.store(kSeeded | seed, std::memory_order_relaxed); }

void ResetRandomForTesting() { g_random.store(0, std::memory_order_relaxed); }

}  // namespace nimbic::util

namespace Util::Sys {

int Random() { return nimbic::util::NextRandom(); }

}  // namespace Util::Sys
