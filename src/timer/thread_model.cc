// CZTThreadModel on POSIX threads. A thread that misses a time-out cannot be
// terminated safely, so it is abandoned: detached, its exit event signalled,
// and the model carries on with fresh events while the thread keeps the
// run (and the events) it was started with.
#include <nimbic/timer/thread_model.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "timer/thread_run.h"

namespace nimbic::timer::internal {

struct ThreadBody {
  static void Begin(CZTThreadModel* m) { m->OnThreadBegin(); }
  static DWORD Run(CZTThreadModel* m) { return m->Run(); }
  static void End(CZTThreadModel* m) { m->OnThreadEnd(); }
};

namespace {

int SetIdleScheduling() {
  sched_param param{};
  return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
}

std::atomic<IdleSchedulingFn> g_idle_scheduling{SetIdleScheduling};

// The run of the calling worker thread; null on other threads.
thread_local ThreadRun* t_run = nullptr;

bool Advance(ThreadRun& run, int from, int to) {
  return run.state.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

void* ThreadMain(void* arg) {
  auto* handoff = static_cast<std::shared_ptr<ThreadRun>*>(arg);
  std::shared_ptr<ThreadRun> run = std::move(*handoff);
  delete handoff;
  if (run->low_cpu) {
    // Idle scheduling as the thread's first act (thread attributes cannot
    // carry SCHED_IDLE); the lowest nice value where that is refused.
    if (g_idle_scheduling.load(std::memory_order_relaxed)() != 0)
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
  }
  t_run = run.get();
  const std::shared_ptr<ThreadEvents>& events = run->events;
  SetEvent(events->started);

  // Each hook is called only while the run has not been abandoned; the
  // model may be gone once it has.
  CZTThreadModel* model = run->model;
  DWORD code = 1;
  if (Advance(*run, kStarting, kRunning)) {
    ThreadBody::Begin(model);
    if (run->state.load(std::memory_order_acquire) == kRunning) code = ThreadBody::Run(model);
    if (Advance(*run, kRunning, kEnding)) ThreadBody::End(model);
  }
  // From here on only the run is touched. The finished event is signalled
  // before kDone, so an owner that sees kDone may reuse the events at once.
  SetEvent(events->finished);
  Advance(*run, kEnding, kDone);
  t_run = nullptr;
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(code));
}

}  // namespace

IdleSchedulingFn SetIdleSchedulingForTesting(IdleSchedulingFn fn) {
  return g_idle_scheduling.exchange(fn ? fn : SetIdleScheduling);
}

ThreadEvents::ThreadEvents(const std::vector<HANDLE>& others)
    : exit(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      started(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      finished(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  wait_.reserve(others.size() + 1);
  wait_.push_back(exit);
  wait_.insert(wait_.end(), others.begin(), others.end());
}

ThreadEvents::~ThreadEvents() {
  CloseHandle(exit);
  CloseHandle(started);
  CloseHandle(finished);
}

std::vector<HANDLE> ThreadEvents::Others() const {
  std::lock_guard lock(mu_);
  return {wait_.begin() + 1, wait_.end()};
}

std::vector<HANDLE> ThreadEvents::WaitList() const {
  std::lock_guard lock(mu_);
  return wait_;
}

void ThreadEvents::Add(HANDLE event) {
  std::lock_guard lock(mu_);
  if (std::find(wait_.begin(), wait_.end(), event) == wait_.end()) wait_.push_back(event);
}

}  // namespace nimbic::timer::internal

using nimbic::timer::internal::ThreadEvents;
using nimbic::timer::internal::ThreadRun;

CZTThreadModel::CZTThreadModel() : events_(std::make_shared<ThreadEvents>()) {}

CZTThreadModel::~CZTThreadModel() {
  if (run_) ReleaseRun(false);
}

void CZTThreadModel::ReleaseRun(bool renew) {
  using namespace nimbic::timer::internal;
  int state = run_->state.load(std::memory_order_acquire);
  while ((state == kStarting || state == kRunning) &&
         !run_->state.compare_exchange_weak(state, kAbandoned, std::memory_order_acq_rel)) {
  }
  if ((state == kEnding || state == kDone) && !pthread_equal(run_->thread, pthread_self())) {
    // Run has returned: only OnThreadEnd and the last steps remain.
    pthread_join(run_->thread, nullptr);
  } else {
    // Abandoned: it keeps its run and its events, and sees the stop if it
    // looks for one; the model goes on with fresh events.
    pthread_detach(run_->thread);
    SetEvent(run_->events->exit);
    if (renew) events_ = std::make_shared<ThreadEvents>(events_->Others());
  }
  run_.reset();
}

int CZTThreadModel::StartThread() {
  if (run_) {
    if (IsThreadRunning()) return 0;
    ReleaseRun();
  }
  // Events that could not be created (the table was full) are tried again;
  // without them no thread is started.
  if (!events_->Valid()) {
    auto fresh = std::make_shared<ThreadEvents>(events_->Others());
    if (!fresh->Valid()) return 0;
    events_ = std::move(fresh);
  }
  ResetEvent(events_->exit);
  ResetEvent(events_->finished);

  auto run = std::make_shared<ThreadRun>(this, events_);
  auto* handoff = new (std::nothrow) std::shared_ptr<ThreadRun>(run);
  if (!handoff) return 0;
  run->low_cpu = low_cpu_ != 0;
  int rc = pthread_create(&run->thread, nullptr, nimbic::timer::internal::ThreadMain, handoff);
  if (rc != 0) {
    delete handoff;
    return 0;
  }
  run_ = std::move(run);

  if (WaitForSingleObject(events_->started, INFINITE) != WAIT_OBJECT_0) {
    ReleaseRun();
    return 0;
  }
  ResetEvent(events_->started);
  stop_requested_ = 0;
  return 1;
}

void CZTThreadModel::StopThread(DWORD timeoutMs) {
  stop_requested_ = 1;
  if (IsThreadRunning()) {
    SetEvent(events_->exit);
    if (WaitForSingleObject(events_->finished, timeoutMs) != WAIT_OBJECT_0) {
      ReleaseRun();
      return;
    }
  }
  if (run_) ReleaseRun();
  ResetEvent(events_->finished);
}

int CZTThreadModel::WaitThread(DWORD timeoutMs) {
  if (!IsThreadRunning()) {
    if (run_) ReleaseRun();
    return 0;
  }
  bool finished = WaitForSingleObject(events_->finished, timeoutMs) == WAIT_OBJECT_0;
  ReleaseRun();
  return finished ? 1 : 0;
}

int CZTThreadModel::IsThreadRunning() const {
  return run_ && run_->state.load(std::memory_order_acquire) != nimbic::timer::internal::kDone;
}

int CZTThreadModel::QueryExitEvent() {
  // The worker uses its run's events: they stay valid after abandonment.
  ThreadRun* run = nimbic::timer::internal::t_run;
  ThreadEvents* events = run && run->model == this ? run->events.get() : events_.get();
  if (WaitForSingleObject(events->exit, 0) != WAIT_OBJECT_0) return 0;
  ResetEvent(events->exit);
  return 1;
}

int CZTThreadModel::QueryEvent(HANDLE* event, int reset) {
  if (!event) return 0;
  *event = nullptr;
  ThreadRun* run = nimbic::timer::internal::t_run;
  ThreadEvents* events = run && run->model == this ? run->events.get() : events_.get();
  std::vector<HANDLE> list = events->WaitList();
  DWORD r = WaitForMultipleObjects(static_cast<DWORD>(list.size()), list.data(), FALSE, INFINITE);
  if (r >= list.size()) return 0;
  *event = list[r];
  if (reset == 1) ResetEvent(*event);
  return r == 0 ? 1 : 0;
}

void CZTThreadModel::AddEvent(HANDLE event) { events_->Add(event); }

void CZTThreadModel::EnableLowCpuPriority(int enable) { low_cpu_ = enable; }
