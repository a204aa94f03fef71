// Util::Sys::GetMemoryUsage and MinimzeMemory: the process's own memory
// figures from /proc/self/statm, and returning free heap to the system.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include <nimbic/util/sys.h>

namespace Util::Sys {

int GetMemoryUsage(DWORD* physicalKiB, DWORD* virtualKiB) {
  unsigned long long sizePages = 0;
  unsigned long long residentPages = 0;
  bool ok = false;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    ok = std::fscanf(statm, "%llu %llu", &sizePages, &residentPages) == 2;
    std::fclose(statm);
  }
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
