// The process-wide choice between the Linux sources and a test's.
#include <atomic>

#include "machineid/machine_sources.h"

namespace nimbic::machineid {
namespace {
std::atomic<const MachineSources*> g_testing_sources{nullptr};
}  // namespace

const MachineSources& CurrentSources() {
  if (const MachineSources* sources = g_testing_sources.load(std::memory_order_acquire)) return *sources;
  static const MachineSources linux_sources = MakeLinuxSources();
  return linux_sources;
}

void SetSourcesForTesting(const MachineSources* sources) {
  g_testing_sources.store(sources, std::memory_order_release);
}

}  // namespace nimbic::machineid
