// The lookup requests and the cache of the host resolve manager, in one
// state object that the owner thread and the lookup thread share. The lookup
// thread holds its own reference, so a thread abandoned at shutdown never
// touches freed memory.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nimbic/data/buffer_interfaces.h>
#include <nimbic/net/host_resolver.h>
#include <nimbic/platform/com_ptr.h>

#include "net/sink_container.h"

namespace nimbic::net::internal {

// Request states.
inline constexpr int kRequestResolved = 0;
inline constexpr int kRequestFailed = 1;
inline constexpr int kRequestRetryWait = 2;
inline constexpr int kRequestGaveUp = 3;
inline constexpr int kRequestQueued = 4;

inline constexpr DWORD kTickMs = 100;           // the interval timer's period
inline constexpr DWORD kRequestLimitMs = 10000;  // reported as given up after this
inline constexpr DWORD kRetryWaitMs = 3000;     // between temporary failures
inline constexpr DWORD kRetryLimit = 2;         // temporary failures retried

using CZTHostResolverSinkMgr = CComSinkContainer<IZTHostResolverSink>;

// One lookup, shared by every sink that asked for the same host and service.
//
// Who touches what: the lookup thread moves `state` out of kRequestQueued
// only (compare-and-swap) and writes `address`, `port`, `error` and
// `retries` before the state that announces them; the owner thread moves
// the state to kRequestGaveUp and back to kRequestQueued, sets `reported`
// and `finished`, and alone keeps the counted references (sinks, service
// buffer), which it drops before it sets `finished`. The lookup thread frees
// finished records.
struct HostResolveRequest {
  HostResolveRequest(DWORD c, std::string h, std::string s, IZTBuffer* serviceBuffer)
      : cookie(c), host(std::move(h)), service(std::move(s)), service_buffer(serviceBuffer) {}

  const DWORD cookie;
  const std::string host;     // UTF-8
  const std::string service;  // the service buffer's bytes
  ComPtr<IZTBuffer> service_buffer;                 // owner thread
  CZTHostResolverSinkMgr sinks;                     // owner thread, under the lock

  std::string address;  // dotted IPv4 text; read only in kRequestResolved
  std::atomic<WORD> port{0};
  std::atomic<int> error{0};  // the last lookup's socket error number
  DWORD retries = 0;          // lookup thread

  std::atomic<int> state{kRequestQueued};
  std::atomic<bool> reported{false};
  std::atomic<bool> finished{false};

  DWORD retry_wait = 0;  // owner thread, ms in kRequestRetryWait
  DWORD age = 0;         // owner thread, ms since queued, in ticks
};

struct HostResolveState {
  std::mutex lock;  // guards `requests`, the sink lists and `worker_active`
  std::vector<std::shared_ptr<HostResolveRequest>> requests;  // newest last
  // Set under the lock when a lookup thread is started and by that thread,
  // under the lock, when it finds no request left and ends; so a request is
  // never queued behind a thread that has decided to end.
  bool worker_active = false;

  std::atomic<bool> shutting_down{false};

  // Owner thread only.
  // Bytes of the wide host and the wide address: plain bytes, not buffer
  // components, so the cache keeps no component alive (nor the library
  // from unloading).
  std::vector<std::pair<std::string, std::string>> cache;
  bool timer_armed = false;
  bool in_timer = false;  // re-entry guard of the tick
  DWORD tick_step = kTickMs;  // ms a tick adds to the ages
  DWORD advance = 0;          // extra ms the next tick adds (test clock)
};

}  // namespace nimbic::net::internal
