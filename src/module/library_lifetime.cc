#include "module/library_lifetime.h"

#include <atomic>
#include <clocale>

#include <nimbic/log/zt_log.h>

#include "com/dead_queue.h"
#include "com/module_object.h"
#include "log/log_call.h"
#include "module/class_factory.h"
#include "module/class_table.h"

namespace nimbic::module {

using com::CNimbicDllBuildModule;
using com::DeadQueue;
using com::kProjectName;
namespace {

constexpr const char16_t* kSource = kProjectName;
constexpr const char16_t* kFunction = u"CNimbicDllBuildModule::DllMain";

struct Marker {
  const char16_t* tag;
  int level;
};

constexpr Marker kUnloadMarkers[] = {
    {u"PerfStat.DLL.End", 4},
    {u"PerfStat.Shutdown.DLLExit.End", 4},
    {u"PerfStat.Shutdown.End", 4},
    {u"PerfStand.Shutdown.End", 2},
};

// The module object and the shutdown queue are never destroyed, so the
// drain works whichever static objects are already gone; the clean-ups it
// calls must likewise touch only state of their own that outlives statics.
struct LibraryLifetime {
  LibraryLifetime() { ProcessAttach(); }
  ~LibraryLifetime() { ProcessDetach(); }
} g_library;

}  // namespace

void WriteLoadMarker(LogFunction log) { log(kSource, 0, kFunction, 4, u"PerfStat.DLL.Begin", u""); }

void WriteUnloadMarkers(LogFunction log) {
  for (const Marker& m : kUnloadMarkers) log(kSource, 0, kFunction, m.level, m.tag, u"");
}

void ProcessAttach() {
  CNimbicDllBuildModule::Instance().RecordOwnerThread();
  InstallProxyCreators();
  std::setlocale(LC_ALL, "");
  WriteLoadMarker(&nimbic::log::LogCall);
}

void ProcessDetach() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  // The markers come first, as detach processing precedes the destruction
  // of static objects; the drain then destroys the logger, which flushes them.
  WriteUnloadMarkers(&nimbic::log::LogCall);
  DeadQueue::Instance().Drain();
  // Off the owner thread the drain ran nothing and the logger still holds
  // records; write them, without freeing, as at any process exit.
  ZTLog::FlushLogLeakMemory();
  DropCachedFactories();
}

}  // namespace nimbic::module
