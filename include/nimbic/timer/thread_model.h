// CZTThreadModel: base class of objects that own one worker thread. The
// owner starts, stops (with a time-out) and waits for the thread; the body
// (Run) polls QueryExitEvent or blocks in QueryEvent for a stop request or
// one of the events added with AddEvent.
//
// A thread that misses the time-out of StopThread or WaitThread (or still
// runs when the object is destroyed) is abandoned: the model forgets it and
// goes on as if it had been terminated. Its run keeps its own events, so an
// abandoned body that calls QueryExitEvent or QueryEvent sees its stop
// request and never touches a later run's events or the (possibly freed)
// object's; no hook is called for it after that. The body itself must not
// use the object's other members once it has been abandoned. A thread whose
// Run has already returned is not abandoned: the model waits for it to
// finish OnThreadEnd, which must therefore not block. The thread enters
// OnThreadBegin and Run through the object just after StartThread returns
// (unless abandoned before that), so the object must not be destroyed in
// that instant.
#pragma once

#include <memory>

#include <nimbic/export.h>
#include <nimbic/platform/event.h>
#include <nimbic/platform/types.h>

namespace nimbic::timer::internal {
struct ThreadRun;     // the state one started thread shares with the model
struct ThreadEvents;  // exit, started and finished events and the wait events
struct ThreadBody;    // the start routine's calls into the object
}  // namespace nimbic::timer::internal

class NIMBIC_API CZTThreadModel {
 public:
  CZTThreadModel();
  virtual ~CZTThreadModel();
  CZTThreadModel(const CZTThreadModel&) = delete;
  CZTThreadModel& operator=(const CZTThreadModel&) = delete;

  // 1 once the new thread has begun (it runs at idle priority when the
  // low-CPU flag is set); 0 while a thread runs or when it cannot start
  // (also when the model's events could not be created: they are tried
  // again at the next call).
  int StartThread();
  // Signals the exit event and waits up to timeoutMs for the thread to
  // finish; abandons it after that.
  void StopThread(DWORD timeoutMs);
  // 1 when the thread finishes within timeoutMs; 0 with no thread, or after
  // abandoning one that did not finish.
  int WaitThread(DWORD timeoutMs);

 protected:
  virtual void OnThreadBegin() {}
  virtual void OnThreadEnd() {}
  virtual DWORD Run() = 0;

  // Nonzero while a thread is held.
  int IsThreadRunning() const;
  // Worker thread: 1 when a stop was requested (consuming the request), else 0.
  int QueryExitEvent();
  // Worker thread: waits for the first signalled wait event (the exit event
  // first); *event gets it, reset when reset == 1. 1 for the exit event,
  // 0 for another one or a failed wait (*event null).
  int QueryEvent(HANDLE* event, int reset);
  // Adds an event (owned by the caller, open while the model uses it) to
  // the wait events, once.
  void AddEvent(HANDLE event);
  // Default 1; applies at the next StartThread.
  void EnableLowCpuPriority(int enable);

 private:
  friend struct nimbic::timer::internal::ThreadBody;

  // Forgets the thread held: reaps it when it has finished, else abandons it
  // (and, with renew, goes on with fresh events).
  void ReleaseRun(bool renew = true);

  std::shared_ptr<nimbic::timer::internal::ThreadRun> run_;  // the thread held, or null
  // The events the next thread uses; shared with the thread held, replaced
  // when a thread is abandoned so that it keeps its own.
  std::shared_ptr<nimbic::timer::internal::ThreadEvents> events_;
  int low_cpu_ = 1;
  int stop_requested_ = 0;
};
