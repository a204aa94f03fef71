// Util::Time: the server's clock carried forward by the local tick count.
// Three process-wide tick-second values, no lock: written on the caller's
// main thread, read anywhere without tearing.
#include "util/server_time.h"

#include <atomic>
#include <ctime>

#include <nimbic/util/sys.h>

#include "platform/clock.h"

namespace nimbic::util {
namespace {

std::atomic<std::uint64_t> g_serverTime{0};  // 0: none stored
std::atomic<std::uint64_t> g_serverTick{0};  // tick-second the server time was valid at
std::atomic<std::uint64_t> g_loginTick{0};   // 0: never logged in
std::atomic<TickSource> g_tickSource{nullptr};

std::uint64_t CurrentTickSecond() {
  const TickSource source = g_tickSource.load(std::memory_order_relaxed);
  return (source ? source() : platform::GetTickCount()) / 1000;
}

}  // namespace

void SetTickSourceForTesting(TickSource source) { g_tickSource.store(source, std::memory_order_relaxed); }

void ResetServerTimeForTesting() {
  g_serverTime.store(0, std::memory_order_relaxed);
  g_serverTick.store(0, std::memory_order_relaxed);
  g_loginTick.store(0, std::memory_order_relaxed);
}

}  // namespace nimbic::util

namespace Util::Time {

using nimbic::util::g_loginTick;
using nimbic::util::g_serverTick;
using nimbic::util::g_serverTime;

void SetServerTime(DWORD serverSeconds, int login, DWORD tickMs) {
  const std::uint64_t tickSecond = tickMs / 1000;
  g_serverTime.store(serverSeconds, std::memory_order_relaxed);
  g_serverTick.store(tickSecond, std::memory_order_relaxed);
  if (login) g_loginTick.store(tickSecond, std::memory_order_relaxed);
}

ULONGLONG GetLoginServerTime() { return g_serverTime.load(std::memory_order_relaxed); }

bool GetRegulatedTime(ULONGLONG* seconds) {
  const std::uint64_t server = g_serverTime.load(std::memory_order_relaxed);
  bool regulated = server != 0;
  ULONGLONG value;
  if (regulated) {
    // Signed difference: a tick-second before the stored one moves back.
    const auto elapsed = static_cast<std::int64_t>(nimbic::util::CurrentTickSecond()) -
                         static_cast<std::int64_t>(g_serverTick.load(std::memory_order_relaxed));
    value = server + static_cast<std::uint64_t>(elapsed);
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
  const std::uint64_t login = g_loginTick.load(std::memory_order_relaxed);
  const DWORD value = login ? static_cast<DWORD>(nimbic::util::CurrentTickSecond() - login) : 0;
  if (seconds) *seconds = value;
  return login != 0;
}

}  // namespace Util::Time
