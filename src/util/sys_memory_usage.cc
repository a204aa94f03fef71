// Util::Sys::GetMemoryUsage and MinimzeMemory: the process's own memory
// figures from /proc/self/statm, and returning free heap to the system.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>

#include <nimbic/util/sys.h>

namespace Util::Sys {
namespace {

// The statm file stays open (the processor reads it twice per reply); a
// forked child opens its own, since the kept one names the parent.
struct StatmFile {
  std::atomic<int> fd{-1};
  std::atomic<pid_t> owner{0};

  int Get() {
    const pid_t self = ::getpid();
    int held = fd.load(std::memory_order_acquire);
    if (held >= 0 && owner.load(std::memory_order_acquire) == self) return held;
    const int fresh = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fresh < 0) return -1;
    if (fd.compare_exchange_strong(held, fresh, std::memory_order_acq_rel)) {
      if (held >= 0) ::close(held);  // the parent's, in a forked child
      owner.store(self, std::memory_order_release);
      return fresh;
    }
    ::close(fresh);  // another thread got there first
    return fd.load(std::memory_order_acquire);
  }
};

StatmFile g_statm;

bool ReadStatm(unsigned long long& sizePages, unsigned long long& residentPages) {
  const int fd = g_statm.Get();
  if (fd < 0) return false;
  char text[128];
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return false;
  text[n] = '\0';
  return std::sscanf(text, "%llu %llu", &sizePages, &residentPages) == 2;
}

}  // namespace

int GetMemoryUsage(DWORD* physicalKiB, DWORD* virtualKiB) {
  unsigned long long sizePages = 0;
  unsigned long long residentPages = 0;
  bool ok = ReadStatm(sizePages, residentPages);
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) ok = false;
  // Saturates: a sanitizer's reservations pass 4 TiB of address space.
  const auto kib = [&](unsigned long long pages) -> DWORD {
    if (!ok) return 0;
    return static_cast<DWORD>(std::min<unsigned long long>(
        pages * static_cast<unsigned long long>(page) / 1024, std::numeric_limits<DWORD>::max()));
  };
  if (physicalKiB) *physicalKiB = kib(residentPages);
  if (virtualKiB) *virtualKiB = kib(sizePages);
  return ok ? 1 : 0;
}

void MinimzeMemory() { malloc_trim(0); }

}  // namespace Util::Sys
