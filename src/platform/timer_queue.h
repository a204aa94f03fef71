// The window timers of one message loop: periodic, keyed by (window, id),
// ordered by due time. A due timer becomes pending until its WM_TIMER is
// delivered; while pending it is not scheduled again, so a loop that was
// blocked for several periods gets one WM_TIMER, not a burst.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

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

  bool Empty() const { return index_.empty(); }
  // Entries of killed or reset timers count too: TakePending skips them.
  bool HasPending() const { return pending_head_ != pending_.size(); }

 private:
  static constexpr std::uint32_t kNotScheduled = 0xFFFFFFFF;

  struct Timer {
    TimerKey key;
    std::int64_t period;
    std::int64_t due;
    std::uint64_t order;     // tie-break among equal due times, set when scheduled
    std::uint64_t pending;   // token of its pending-list entry, 0 = none
    std::uint32_t heap_pos;  // index in heap_, or kNotScheduled
  };
  struct HeapEntry {  // the ordering fields are copied in, so sifting stays in heap_
    std::int64_t due;
    std::uint64_t order;
    std::uint32_t slot;
    bool operator<(const HeapEntry& o) const { return due != o.due ? due < o.due : order < o.order; }
  };
  struct PendingEntry {
    std::uint32_t slot;
    std::uint64_t token;  // stale once the timer is killed, reset or taken
  };

  void Schedule(std::uint32_t slot);
  void Unschedule(std::uint32_t slot);
  void Free(std::uint32_t slot);
  std::uint32_t PopEarliest();  // returns its slot
  void Place(std::size_t pos, const HeapEntry& e);
  void SiftUp(std::size_t pos);
  void SiftDown(std::size_t pos);

  std::map<TimerKey, std::uint32_t> index_;  // ordered, so a window's timers are one range
  std::vector<Timer> slots_;  // by slot; free slots are reused
  std::vector<std::uint32_t> free_slots_;
  std::vector<HeapEntry> heap_;        // min-heap of the scheduled timers
  std::vector<PendingEntry> pending_;  // oldest first, from pending_head_
  std::size_t pending_head_ = 0;
  std::uint64_t counter_ = 0;
};

}  // namespace nimbic::platform
