// CZTHostResolveMgr: the process-wide host resolver behind CZTHostResolver
// and the socket classes. Lookups run on a thread of its own; a 100 ms
// interval timer on the owner thread picks up their results, reports them
// to the requesters' sinks and caches every answer for the life of the
// process. Requests for a host and service already pending are merged.
//
//   CZTHostResolveMgr* mgr = nimbic::net::HostResolveMgr();
//   DWORD cookie = 0;
//   if (mgr && SUCCEEDED(mgr->Resolve(host, service, sink, &cookie))) ...
//   // later, when no longer interested: mgr->Cancel(sink, cookie)
//
// Owner thread: the thread that first called HostResolveMgr(); it must run
// the message loop, and every call below is made on it.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include <nimbic/data/buffer_interfaces.h>
#include <nimbic/net/host_resolver.h>
#include <nimbic/timer/thread_model.h>
#include <nimbic/timer/zt_timer.h>

namespace nimbic::net {

namespace internal {
struct HostResolveState;
}

class CZTHostResolveMgr final : public CZTThreadModel {
 public:
  // Queues a lookup of host (UTF-16, no terminator) with service (the port
  // as ASCII digits) and adds sink to it, holding a reference: its
  // OnHostResolveResult is called once, on the owner thread, from the
  // interval timer (see IZTHostResolverSink for the arguments), unless it is
  // cancelled first. A request for the same host and service that is still
  // pending takes the sink instead (once, however often it asks) and its
  // cookie is returned. The cache is not consulted (GetCache is).
  // S_OK with *cookie written. E_FAIL when the lookup thread or the timer
  // cannot start: *cookie is written and the lookup stays queued for a
  // later call to start, but this sink is not added to it. Nothing is
  // written on E_FAIL once shutdown has begun, nor on E_INVALIDARG: a null
  // argument, an empty buffer, a host of no whole UTF-16 unit, or a host or
  // service holding a zero unit or byte.
  HRESULT Resolve(IZTBuffer* host, IZTBuffer* service, IZTHostResolverSink* sink, DWORD* cookie);
  // Removes sink from the request with that cookie; the lookup goes on and
  // its answer is still cached. E_INVALIDARG for a null sink, else S_OK
  // (also when no request has the cookie).
  HRESULT Cancel(IZTHostResolverSink* sink, DWORD cookie);
  // A new buffer holding the UTF-16 dotted address cached for exactly these
  // host bytes (letter case counts). E_INVALIDARG for null arguments, E_FAIL
  // when the host is not cached.
  HRESULT GetCache(IZTBuffer* host, IZTBuffer** address);

  // Test clock: every tick adds ms (default 100) to the ages and retry waits
  // of the pending requests; returns the previous step. With 0, time passes
  // only through AdvanceClockForTesting, whose ms the next tick adds once.
  DWORD SetTickStepForTesting(DWORD ms);
  void AdvanceClockForTesting(DWORD ms);
  struct StateForTesting {
    std::vector<int> states;  // of the requests not yet reported, oldest first
    bool worker_active;
    bool timer_armed;
  };
  StateForTesting GetStateForTesting();

 private:
  friend CZTHostResolveMgr* HostResolveMgr();
  friend void ShutDownHostResolveMgr();
  friend void ResetHostResolveMgrForTesting();

  CZTHostResolveMgr();
  // Refuses new requests, erases the timer, stops the lookup thread (waiting
  // up to 50 ms, then abandoning it), drops every request without a call
  // and empties the cache.
  ~CZTHostResolveMgr() override;

  DWORD Run() override;
  HRESULT OnTimer(DWORD cookie);
  // Starts the lookup thread, reaping one that has just ended. False when it
  // cannot start.
  bool StartWorker();
  bool ArmTimer();
  bool OnOwnerThread() const { return std::this_thread::get_id() == owner_; }

  const std::shared_ptr<internal::HostResolveState> state_;
  CZTTimerCallback<CZTHostResolveMgr>* timer_;
  const std::thread::id owner_;
};

// The process-wide manager, created on first use (and queued for
// destruction at shutdown priority 2); null once it has been shut down or
// when it cannot be created.
CZTHostResolveMgr* HostResolveMgr();
// The shutdown step: destroys the manager; HostResolveMgr() answers null
// from then on.
void ShutDownHostResolveMgr();
// Destroys the manager (if any) and lets HostResolveMgr() create a new one.
void ResetHostResolveMgrForTesting();

}  // namespace nimbic::net
