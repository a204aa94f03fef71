#include "platform/clock.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace nimbic::platform {
namespace {

std::int64_t ClockMs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Kernel start time of this process (field 22 of /proc/self/stat, clock
// ticks since boot) in ms, or -1 when it cannot be read.
std::int64_t ProcessStartSinceBootMs() {
  std::FILE* f = std::fopen("/proc/self/stat", "re");
  if (!f) return -1;
  char buf[1024];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The command name may hold spaces and parentheses: fields resume after the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  ++p;
  unsigned long long start = 0;
  for (int field = 3; field <= 22; ++field) {
    while (*p == ' ') ++p;
    if (!*p) return -1;
    if (field == 22) {
      char* end = nullptr;
      start = std::strtoull(p, &end, 10);
      if (end == p) return -1;
      break;
    }
    while (*p && *p != ' ') ++p;
  }
  long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) return -1;
  return static_cast<std::int64_t>(start * 1000 / static_cast<unsigned long long>(hz));
}

// Monotonic-clock time (ms) at which the process started.
std::int64_t ProcessStartMonotonicMs() {
  static const std::int64_t value = [] {
    std::int64_t mono = ClockMs(CLOCK_MONOTONIC);
    std::int64_t started = ProcessStartSinceBootMs();
    if (started < 0) return mono;
    std::int64_t age = ClockMs(CLOCK_BOOTTIME) - started;
    return age > 0 ? mono - age : mono;
  }();
  return value;
}

// Computed at load, so that the fallback (no /proc) counts from load time.
[[maybe_unused]] const std::int64_t kProcessStart = ProcessStartMonotonicMs();

thread_local std::uint32_t t_thread_id = 0;

}  // namespace

std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(GetTickCount64()); }

std::uint64_t GetTickCount64() { return static_cast<std::uint64_t>(ClockMs(CLOCK_MONOTONIC)); }

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t QueryPerformanceCounter() { return MonotonicNs(); }

std::int64_t QueryPerformanceFrequency() { return 1000000000; }

std::uint32_t GetCurrentThreadId() {
  if (t_thread_id == 0) {
    static const int forkHook = pthread_atfork(nullptr, nullptr, [] { t_thread_id = 0; });
    (void)forkHook;
    t_thread_id = static_cast<std::uint32_t>(gettid());
  }
  return t_thread_id;
}

std::uint32_t GetCurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

std::uint64_t MillisecondsSinceProcessStart() {
  std::int64_t elapsed = ClockMs(CLOCK_MONOTONIC) - ProcessStartMonotonicMs();
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

void Sleep(std::uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace nimbic::platform
