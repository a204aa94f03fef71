// The window timers of one message loop: periodic, keyed by (window, id),
// ordered by due time. A due timer becomes pending until its WM_TIMER is
// delivered; while pending it is not scheduled again, so a loop that was
// blocked for several periods gets one WM_TIMER, not a burst.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "platform/window.h"

namespace nimbic::platform {

struct TimerKey {
  HWND hwnd;
  UINT_PTR id;
  auto operator<=>(const TimerKey&) const = default;
};

// Not thread-safe: used only by the loop's own thread. Times are
// CLOCK_MONOTONIC nanoseconds.
class TimerQueue {
 public:
  // Arms or re-arms the timer: next due one period from now, a pending
  // delivery is cancelled.
  void Set(TimerKey key, std::int64_t periodNs, std::int64_t now);
  // Removes the timer and its pending delivery. False if there was none.
  bool Kill(TimerKey key);
  void KillWindow(HWND hwnd);

  // Earliest due time of the scheduled timers; 0 (due at once) while any
  // delivery is pending, so that a nested loop gets to it.
  std::optional<std::int64_t> NextDue() const;
  // Moves every scheduled timer due at `now` to the pending list.
  void CollectDue(std::int64_t now);
  // Takes the oldest pending timer, schedules its next period after `now`
  // (periods missed meanwhile are skipped) and returns its key.
  std::optional<TimerKey> TakePending(std::int64_t now);

  bool Empty() const { return timers_.empty(); }

 private:
  using Slot = std::tuple<std::int64_t, std::uint64_t, TimerKey>;  // due, order, key

  struct Timer {
    std::int64_t period;
    std::int64_t due;
    std::uint64_t order;    // schedule tie-break, valid while scheduled
    std::uint64_t pending;  // token of the pending-list entry, 0 = scheduled
  };

  void Schedule(TimerKey key, Timer& t);
  void Unschedule(TimerKey key, const Timer& t);

  std::map<TimerKey, Timer> timers_;
  std::set<Slot> schedule_;
  std::deque<std::pair<TimerKey, std::uint64_t>> pending_;  // key, token
  std::uint64_t counter_ = 0;
};

}  // namespace nimbic::platform
