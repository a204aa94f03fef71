// The base of the process-wide timer manager: the timer window, the idle
// re-entry depth and the idle and async registrations. The window procedure
// reaches the manager through this class.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <nimbic/timer/zt_timer.h>

#include "platform/window.h"
#include "timer/entry_stamp.h"

namespace nimbic::timer {

// An idle or async registration. Holds one reference on callback.
template <class Callback>
struct CallbackRecord {
  Callback* callback;
  EntryStamp stamp;
  DWORD cookie;
};

using IdleRecord = CallbackRecord<IZTIdleCallback>;
using AsyncRecord = CallbackRecord<IZTAsyncCallback>;

class CTimerBase {
 public:
  CTimerBase() = default;
  CTimerBase(const CTimerBase&) = delete;
  CTimerBase& operator=(const CTimerBase&) = delete;
  virtual ~CTimerBase() = default;

  // A platform timer expired (dedicated ids 0-1023, the ticks 1024 and 1025).
  virtual int OnTimer(UINT id) = 0;
  // The start message: the shared ticks may run from now on.
  virtual void StartTicks() = 0;

 protected:
  std::atomic<platform::HWND> window_{0};  // written once, on the owner thread
  std::atomic<std::int32_t> idle_depth_{-1};
  std::vector<IdleRecord> idle_;
  std::vector<AsyncRecord> async_;
};

}  // namespace nimbic::timer
