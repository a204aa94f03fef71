// Load and unload of the library: the log markers, and the final drain of
// the shutdown queue, observed in a child process that loads the shared
// library, queues clean-ups that write to stderr, and unloads it.
#include "module/library_lifetime.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace nimbic::module {
namespace {

// The defaulted comparison lets a test check a whole list of records, order included, in one
// expectation.
struct LogRecord {
  std::u16string file, function, tag, format;
  int level;
  bool operator==(const LogRecord&) const = default;
};

std::vector<LogRecord> g_records;

// The log callback is a plain function pointer, so it stores into a global. It ignores the line
// number and the variable arguments and keeps the format text unexpanded.
void RecordLog(const char16_t* file, int, const char16_t* function, int level, const char16_t* tag,
               const char16_t* format, ...) {
  g_records.push_back({file, function, tag, format, level});
}

TEST(LibraryMarkersTest, LoadAndUnloadMarkers) {
  const std::u16string src = u"NimbicDllBuild", fn = u"CNimbicDllBuildModule::DllMain";
  g_records.clear();
  WriteLoadMarker(&RecordLog);
  EXPECT_EQ(g_records, (std::vector<LogRecord>{{src, fn, u"PerfStat.DLL.Begin", u"", 4}}));

  g_records.clear();
  WriteUnloadMarkers(&RecordLog);
  EXPECT_EQ(g_records, (std::vector<LogRecord>{
                           {src, fn, u"PerfStat.DLL.End", u"", 4},
                           {src, fn, u"PerfStat.Shutdown.DLLExit.End", u"", 4},
                           {src, fn, u"PerfStat.Shutdown.End", u"", 4},
                           {src, fn, u"PerfStand.Shutdown.End", u"", 2},
                       }));
}

// --- Child-process scenarios -------------------------------------------------

void Say(const char* text) {
  // Writes straight to the descriptor, so output from clean-ups at exit keeps its order and needs
  // no flush.
  ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
  (void)written;
}

// The queue takes functions without arguments, so the character is built into the function:
// Mark<'1'> prints "1;".
template <char C>
void Mark() {
  const char text[] = {C, ';', 0};
  Say(text);
}

struct Library {
  void* handle = nullptr;
  void (*add)(int, void (*)()) = nullptr;
  void (*onUninitCom)() = nullptr;
  void (*onExitCoreCenter)() = nullptr;
  void (*onExitWinMain)() = nullptr;
};

// Global because queued clean-ups such as QueueFromDrain have no other way to reach the library.
Library g_lib;

template <class Fn>
void Resolve(Fn*& fn, const char* symbol) {
  // A missing symbol prints its name and ends the child with code 3, which fails the expected exit
  // code 0. _exit skips the exit handlers.
  fn = reinterpret_cast<Fn*>(dlsym(g_lib.handle, symbol));
  if (!fn) {
    Say(symbol);
    _exit(3);
  }
}

void Load() {
  g_lib.handle = dlopen(NIMBIC_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
  if (!g_lib.handle) {
    Say(dlerror());
    _exit(3);
  }
  // These are mangled C++ names that encode the parameter types, so changing a signature in the
  // library means changing the string too.
  Resolve(g_lib.add, "_ZN4Util4Misc14AddToDeadQueueEiPFvvE");
  Resolve(g_lib.onUninitCom, "_ZN4Util4Misc11OnUninitComEv");
  Resolve(g_lib.onExitCoreCenter, "_ZN4Util4Misc16OnExitCoreCenterEv");
  Resolve(g_lib.onExitWinMain, "_ZN4Util4Misc13OnExitWinMainEv");
}

// exit() unloads the library on this thread. (dlclose would unmap it first,
// and with it the pointers to the singletons it never frees.)
[[noreturn]] void Unload() {
  Say("unload:");
  std::exit(0);
}

void QueueFromDrain() {
  Say("g;");
  g_lib.add(0, &Mark<'h'>);
}

void StagesThenDrain() {
  Load();
  // Leaving WinMain takes the 104 entries, 1 then 3, and the COM stage takes 2 at 100. Only 4, at
  // priority 0, is left for the unload.
  g_lib.add(104, &Mark<'1'>);
  g_lib.add(100, &Mark<'2'>);
  g_lib.add(104, &Mark<'3'>);
  g_lib.add(0, &Mark<'4'>);
  Say("104:");
  g_lib.onExitWinMain();
  Say("100:");
  g_lib.onUninitCom();
  Unload();
}

void DrainRunsEverythingInPriorityOrder() {
  Load();
  // Sorted by priority this gives d (-3), b and e (1), g (2), a and c (5), f (100). While g runs
  // it queues h at 0, which still comes last because it joined after the drain had begun.
  g_lib.add(5, &Mark<'a'>);
  g_lib.add(1, &Mark<'b'>);
  g_lib.add(5, &Mark<'c'>);
  g_lib.add(-3, &Mark<'d'>);
  g_lib.add(1, &Mark<'e'>);
  g_lib.add(100, &Mark<'f'>);  // a stage priority no stage ran
  g_lib.add(2, &QueueFromDrain);
  Unload();
}

void LoadedOnAnotherThread() {
  // The loading thread becomes the owner and has ended after the join, so neither the stage nor
  // the unload runs anything.
  std::thread loader(Load);
  loader.join();
  g_lib.add(104, &Mark<'1'>);
  g_lib.add(0, &Mark<'2'>);
  Say("104:");
  g_lib.onExitWinMain();
  Unload();
}

TEST(LibraryUnloadTest, FinalDrain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process per scenario
  struct Case {
    const char* name;
    void (*scenario)();
    const char* stderrPattern;
  };
  // The patterns are anchored at both ends, so extra or missing output fails as well.
  const Case cases[] = {
      {"stages take their own entries", &StagesThenDrain, "^104:1;3;100:2;unload:4;$"},
      {"ascending, stable, then what the drain queued", &DrainRunsEverythingInPriorityOrder,
       "^unload:d;b;e;g;a;c;f;h;$"},
      {"unloaded off the owner thread: nothing runs", &LoadedOnAnotherThread, "^104:unload:$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.scenario(), ::testing::ExitedWithCode(0), c.stderrPattern);
  }
}

}  // namespace
}  // namespace nimbic::module
