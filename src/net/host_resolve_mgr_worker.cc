// The lookup thread of the host resolve manager: looks up queued requests
// with the platform's address lookup, publishes each answer through the
// request's state, frees finished requests, and ends when none is left.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "net/host_resolve_mgr.h"
#include "net/host_resolve_state.h"
#include "platform/clock.h"
#include "platform/host_lookup.h"
#include "platform/socket_error.h"

namespace nimbic::net {
namespace {

using internal::HostResolveRequest;
using internal::HostResolveState;

constexpr DWORD kPassPauseMs = 10;

// Moves the request out of kRequestQueued, unless the owner thread has
// given it up meanwhile.
void Publish(HostResolveRequest& r, int state) {
  int expected = internal::kRequestQueued;
  r.state.compare_exchange_strong(expected, state, std::memory_order_acq_rel);
}

void LookUp(HostResolveRequest& r) {
  std::vector<platform::HostAddress> addresses;
  const int error = platform::LookupHost(r.host.c_str(), r.service.c_str(), addresses);
  if (error != 0) {
    r.error.store(error, std::memory_order_relaxed);
    if (error != platform::kWsaTryAgain) {
      Publish(r, internal::kRequestFailed);
    } else if (r.retries < internal::kRetryLimit) {
      ++r.retries;
      Publish(r, internal::kRequestRetryWait);
    } else {
      Publish(r, internal::kRequestGaveUp);
    }
    return;
  }
  for (const platform::HostAddress& a : addresses) {
    if (a.address.ss_family != AF_INET || a.length != sizeof(sockaddr_in)) continue;
    const auto& in = reinterpret_cast<const sockaddr_in&>(a.address);
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) continue;
    // Read by the owner thread only once the state says resolved.
    r.address = text;
    r.port.store(ntohs(in.sin_port), std::memory_order_relaxed);
    Publish(r, internal::kRequestResolved);
    return;
  }
  // No IPv4 address: queued still, looked up again in the next pass.
}

}  // namespace

DWORD CZTHostResolveMgr::Run() {
  // Only this reference is used from here on: once the thread has been
  // abandoned at shutdown the manager may be gone. The destructor raises
  // shutting_down before it stops the thread.
  const std::shared_ptr<HostResolveState> st = state_;
  for (;;) {
    std::vector<std::shared_ptr<HostResolveRequest>> queued;
    {
      std::lock_guard lock(st->lock);
      auto& list = st->requests;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [](const auto& r) { return r->finished.load(std::memory_order_acquire); }),
                 list.end());
      if (list.empty() || st->shutting_down.load(std::memory_order_acquire)) {
        st->worker_active = false;
        return 0;
      }
      for (const auto& r : list) {
        if (r->state.load(std::memory_order_acquire) == internal::kRequestQueued) queued.push_back(r);
      }
    }
    for (const auto& r : queued) {
      if (st->shutting_down.load(std::memory_order_acquire)) break;
      if (r->state.load(std::memory_order_acquire) == internal::kRequestQueued) LookUp(*r);
    }
    platform::Sleep(kPassPauseMs);
  }
}

}  // namespace nimbic::net
