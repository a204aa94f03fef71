// The state a CZTThreadModel shares with one started worker thread. The
// worker holds its run until it ends, so an abandoned worker keeps its own
// events after the model has forgotten it or been destroyed.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <nimbic/platform/event.h>

class CZTThreadModel;

namespace nimbic::timer::internal {

struct ThreadEvents {
  // Fresh exit, started and finished events; the wait events are the exit
  // event followed by others (owned by the caller).
  explicit ThreadEvents(const std::vector<HANDLE>& others = {});
  // Whether all three events could be created.
  bool Valid() const { return exit && started && finished; }
  ~ThreadEvents();
  ThreadEvents(const ThreadEvents&) = delete;
  ThreadEvents& operator=(const ThreadEvents&) = delete;

  // The wait events after the exit event.
  std::vector<HANDLE> Others() const;
  std::vector<HANDLE> WaitList() const;
  void Add(HANDLE event);

  const HANDLE exit;
  const HANDLE started;
  const HANDLE finished;

 private:
  mutable std::mutex mu_;  // the owner adds while the worker waits
  std::vector<HANDLE> wait_;
};

// Phases of a run. The worker moves it from kStarting to kRunning (before
// OnThreadBegin), to kEnding (Run returned, before OnThreadEnd) and to kDone
// (finished event signalled); the owner moves it from kStarting or kRunning
// to kAbandoned. Each step is one compare-and-swap, so a worker that has
// been abandoned calls no further hook, and one that got to kEnding first
// is waited for rather than abandoned.
enum RunState : int { kStarting, kRunning, kEnding, kDone, kAbandoned };

// Gives the calling thread idle scheduling; 0 on success, else the thread
// falls back to the lowest nice value.
using IdleSchedulingFn = int (*)();
// Test seam: replaces that step (null: the real one) and returns the
// previous one, so that tests can take the fallback.
IdleSchedulingFn SetIdleSchedulingForTesting(IdleSchedulingFn fn);

struct ThreadRun {
  ThreadRun(CZTThreadModel* m, std::shared_ptr<ThreadEvents> e) : model(m), events(std::move(e)) {}

  CZTThreadModel* const model;  // not to be used once abandoned
  const std::shared_ptr<ThreadEvents> events;
  std::atomic<int> state{kStarting};
  bool low_cpu = false;        // the worker lowers its own priority first
  pthread_t thread{};          // owner side only
};

}  // namespace nimbic::timer::internal
