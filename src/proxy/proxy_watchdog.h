// The watchdog of the HTTP proxy handshakes: objects waiting for a proxy's
// answer register here; 25 seconds after the last registration every one
// still registered (at most 1000 per expiry) is unregistered and told. One
// process-wide list with a timer on a hidden window of the owner thread.
#pragma once

#include <nimbic/platform/types.h>

namespace nimbic::proxy {

class WatchdogClient {
 public:
  virtual void OnWatchdogExpired() = 0;

 protected:
  ~WatchdogClient() = default;
};

// Owner thread. Registering (again) restarts the timer.
void WatchdogRegister(WatchdogClient* client);
// Stops the timer when the list becomes empty.
void WatchdogUnregister(WatchdogClient* client);

inline constexpr DWORD kWatchdogPeriodMs = 25000;
// Test seam: the period (0: the 25 s again); returns the previous one.
DWORD SetWatchdogPeriodForTesting(DWORD ms);

}  // namespace nimbic::proxy
