/*
 * Keeps periodic timers in a binary min-heap and hands out those that have fallen due. index_ maps
 * a key to a slot, and slots are reused through a free list. CollectDue moves due timers from the
 * heap to a pending list; TakePending returns them one by one and puts each back in the heap with
 * its next due time. Killing or resetting a timer leaves its pending entry behind, to be skipped
 * later by its token.
 */
#include "platform/timer_queue.h"

namespace nimbic::platform {

// --- the heap: heap_[i].slot's timer records i as its position ---

void TimerQueue::Place(std::size_t pos, const HeapEntry& e) {
  heap_[pos] = e;
  slots_[e.slot].heap_pos = static_cast<std::uint32_t>(pos);
}

// The moving entry is held aside while larger parents shift down, and is stored once at the end.
void TimerQueue::SiftUp(std::size_t pos) {
  HeapEntry e = heap_[pos];
  while (pos > 0) {
    std::size_t parent = (pos - 1) / 2;
    if (!(e < heap_[parent])) break;
    Place(pos, heap_[parent]);
    pos = parent;
  }
  Place(pos, e);
}

void TimerQueue::SiftDown(std::size_t pos) {
  HeapEntry e = heap_[pos];
  std::size_t n = heap_.size();
  for (;;) {
    std::size_t child = 2 * pos + 1;
    if (child >= n) break;
    if (child + 1 < n && heap_[child + 1] < heap_[child]) ++child;
    if (!(heap_[child] < e)) break;
    Place(pos, heap_[child]);
    pos = child;
  }
  Place(pos, e);
}

// Removes the earliest entry: its hole walks down the smaller children to
// a leaf, where the last entry fills it and rises to its place. About one
// comparison per level, where a plain sift-down costs two.
std::uint32_t TimerQueue::PopEarliest() {
  std::uint32_t slot = heap_.front().slot;
  slots_[slot].heap_pos = kNotScheduled;
  HeapEntry last = heap_.back();
  heap_.pop_back();
  std::size_t n = heap_.size();
  if (n == 0) return slot;
  std::size_t pos = 0;
  for (std::size_t child = 1; child < n; child = 2 * pos + 1) {
    if (child + 1 < n && heap_[child + 1] < heap_[child]) ++child;
    Place(pos, heap_[child]);
    pos = child;
  }
  Place(pos, last);
  SiftUp(pos);
  return slot;
}

void TimerQueue::Schedule(std::uint32_t slot) {
  Timer& t = slots_[slot];
  // Zero cancels any token still waiting in the pending list.
  t.pending = 0;
  t.order = ++counter_;
  heap_.push_back(HeapEntry{t.due, t.order, slot});
  SiftUp(heap_.size() - 1);
}

void TimerQueue::Unschedule(std::uint32_t slot) {
  Timer& t = slots_[slot];
  t.pending = 0;  // a pending-list entry no longer matches
  std::uint32_t pos = t.heap_pos;
  if (pos == kNotScheduled) return;
  t.heap_pos = kNotScheduled;
  HeapEntry last = heap_.back();
  heap_.pop_back();
  // The removed entry was itself the last one, so there is no hole to fill.
  if (pos == heap_.size()) return;
  Place(pos, last);
  // The replacement may come from another subtree and be too large or too small for this place, so
  // both directions are tried; at most one moves it.
  SiftDown(pos);
  SiftUp(slots_[last.slot].heap_pos);
}

void TimerQueue::Free(std::uint32_t slot) {
  Unschedule(slot);
  free_slots_.push_back(slot);
}

// --- the interface ---

void TimerQueue::Set(TimerKey key, std::int64_t periodNs, std::int64_t now) {
  // Setting an existing key keeps its slot but restarts its period from now. The period must not
  // be zero, because TakePending divides by it.
  auto [it, inserted] = index_.try_emplace(key, 0);
  if (inserted) {
    if (free_slots_.empty()) {
      it->second = static_cast<std::uint32_t>(slots_.size());
      slots_.emplace_back();
    } else {
      it->second = free_slots_.back();
      free_slots_.pop_back();
    }
    slots_[it->second] = Timer{key, 0, 0, 0, 0, kNotScheduled};
  } else {
    Unschedule(it->second);
  }
  Timer& t = slots_[it->second];
  t.period = periodNs;
  t.due = now + periodNs;
  Schedule(it->second);
}

bool TimerQueue::Kill(TimerKey key) {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  Free(it->second);
  index_.erase(it);
  return true;
}

void TimerQueue::KillWindow(HWND hwnd) {
  // Relies on the key order placing a window's timers side by side, with id 0 not after any other.
  auto it = index_.lower_bound(TimerKey{hwnd, 0});
  while (it != index_.end() && it->first.hwnd == hwnd) {
    Free(it->second);
    it = index_.erase(it);
  }
}

std::optional<std::int64_t> TimerQueue::NextDue() const {
  // Uncollected work is already waiting, so 0 stands for due now rather than a real due time.
  if (pending_head_ != pending_.size()) return 0;
  if (heap_.empty()) return std::nullopt;
  return heap_.front().due;
}

void TimerQueue::CollectDue(std::int64_t now) {
  while (!heap_.empty() && heap_.front().due <= now) {
    std::uint32_t slot = PopEarliest();
    // The timer leaves the heap while pending, so it is listed once however many periods pass. The
    // fresh token ties this entry to this firing, even if the slot is reused.
    slots_[slot].pending = ++counter_;
    pending_.push_back(PendingEntry{slot, counter_});
  }
}

std::optional<TimerKey> TimerQueue::TakePending(std::int64_t now) {
  while (pending_head_ != pending_.size()) {
    PendingEntry entry = pending_[pending_head_++];
    if (pending_head_ == pending_.size()) {
      pending_.clear();
      pending_head_ = 0;
    }
    Timer& t = slots_[entry.slot];
    if (t.pending != entry.token) continue;  // killed or reset meanwhile
    // Skips missed periods but keeps the phase: due 100, period 30 and now 175 give 100 + (75 / 30
    // + 1) * 30 = 190. With now equal to due, the step is one period.
    if (t.due <= now) t.due += ((now - t.due) / t.period + 1) * t.period;
    Schedule(entry.slot);
    return slots_[entry.slot].key;
  }
  return std::nullopt;
}

}  // namespace nimbic::platform
