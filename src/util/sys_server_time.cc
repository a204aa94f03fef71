// Util::Time: the server's clock carried forward by the local tick count.
// Process-wide state, no lock: written on the caller's main thread, read
// anywhere without tearing. Ticks are kept in milliseconds and compared as
// modular 32-bit differences, so the clock stays right across the wrap of
// the tick count (every 49.7 days).
#include "util/sys_server_time.h"

#include <atomic>
#include <ctime>

#include <nimbic/util/sys.h>

#include "platform/clock.h"

namespace nimbic::util {
namespace {

// Server seconds in the high half, the tick (ms) it was valid at in the low
// half: one word, so a reader never pairs a new time with an old tick.
// 0: none stored (a server time of 0 counts as none).
std::atomic<std::uint64_t> g_serverTime{0};
// kLoginSet | login tick (ms); 0: never logged in.
std::atomic<std::uint64_t> g_login{0};
constexpr std::uint64_t kLoginSet = 1ull << 32;
std::atomic<TickSource> g_tickSource{nullptr};

std::uint32_t CurrentTickMs() {
  const TickSource source = g_tickSource.load(std::memory_order_relaxed);
  return source ? source() : platform::GetTickCount();
}

}  // namespace

// Whole tick-seconds (tick / 1000) from `since` to `now`. Equals
// now / 1000 - since / 1000 when the count did not wrap in between, and
// stays right across one wrap.
std::uint64_t TickSecondsBetween(std::uint32_t since, std::uint32_t now) {
  return (std::uint64_t{since % 1000} + static_cast<std::uint32_t>(now - since)) / 1000;
}

void SetTickSourceForTesting(TickSource source) { g_tickSource.store(source, std::memory_order_relaxed); }

void ResetServerTimeForTesting() {
  g_serverTime.store(0, std::memory_order_relaxed);
  g_login.store(0, std::memory_order_relaxed);
}

}  // namespace nimbic::util

namespace Util::Time {

using nimbic::util::g_login;
using nimbic::util::g_serverTime;
using nimbic::util::kLoginSet;

void SetServerTime(DWORD serverSeconds, int login, DWORD tickMs) {
  g_serverTime.store(std::uint64_t{serverSeconds} << 32 | tickMs, std::memory_order_relaxed);
  if (login) g_login.store(kLoginSet | tickMs, std::memory_order_relaxed);
}

ULONGLONG GetLoginServerTime() { return g_serverTime.load(std::memory_order_relaxed) >> 32; }

bool GetRegulatedTime(ULONGLONG* seconds) {
  const std::uint64_t stored = g_serverTime.load(std::memory_order_relaxed);
  const std::uint64_t server = stored >> 32;
  const bool regulated = server != 0;
  ULONGLONG value;
  if (regulated) {
    const auto tick = static_cast<std::uint32_t>(stored);
    value = server + nimbic::util::TickSecondsBetween(tick, nimbic::util::CurrentTickMs());
  } else {
    value = static_cast<ULONGLONG>(std::time(nullptr));
  }
  if (seconds) *seconds = value;
  return regulated;
}

bool GetRegulatedTime(DWORD* seconds) {
  ULONGLONG value = 0;
  const bool regulated = GetRegulatedTime(&value);
  if (seconds) *seconds = static_cast<DWORD>(value);
  return regulated;
}

bool GetTimeSinceLoginAsSeconds(DWORD* seconds) {
  const std::uint64_t login = g_login.load(std::memory_order_relaxed);
  DWORD value = 0;
  if (login) {
    const auto tick = static_cast<std::uint32_t>(login);
    value = static_cast<DWORD>(nimbic::util::TickSecondsBetween(tick, nimbic::util::CurrentTickMs()));
  }
  if (seconds) *seconds = value;
  return login != 0;
}

}  // namespace Util::Time
