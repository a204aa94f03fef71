#include "platform/timer_queue.h"

namespace nimbic::platform {

void TimerQueue::Schedule(TimerKey key, Timer& t) {
  t.pending = 0;
  t.order = ++counter_;
  schedule_.emplace(t.due, t.order, key);
}

void TimerQueue::Unschedule(TimerKey key, const Timer& t) {
  if (t.pending == 0) schedule_.erase(Slot{t.due, t.order, key});
}

void TimerQueue::Set(TimerKey key, std::int64_t periodNs, std::int64_t now) {
  auto [it, inserted] = timers_.try_emplace(key);
  Timer& t = it->second;
  if (!inserted) Unschedule(key, t);
  t.period = periodNs;
  t.due = now + periodNs;
  Schedule(key, t);  // a stale pending-list entry no longer matches t.pending
}

bool TimerQueue::Kill(TimerKey key) {
  auto it = timers_.find(key);
  if (it == timers_.end()) return false;
  Unschedule(key, it->second);
  timers_.erase(it);
  return true;
}

void TimerQueue::KillWindow(HWND hwnd) {
  auto it = timers_.lower_bound(TimerKey{hwnd, 0});
  while (it != timers_.end() && it->first.hwnd == hwnd) {
    Unschedule(it->first, it->second);
    it = timers_.erase(it);
  }
}

std::optional<std::int64_t> TimerQueue::NextDue() const {
  if (!pending_.empty()) return 0;
  if (schedule_.empty()) return std::nullopt;
  return std::get<0>(*schedule_.begin());
}

void TimerQueue::CollectDue(std::int64_t now) {
  while (!schedule_.empty() && std::get<0>(*schedule_.begin()) <= now) {
    TimerKey key = std::get<2>(*schedule_.begin());
    schedule_.erase(schedule_.begin());
    Timer& t = timers_.at(key);
    t.pending = ++counter_;
    pending_.emplace_back(key, t.pending);
  }
}

std::optional<TimerKey> TimerQueue::TakePending(std::int64_t now) {
  while (!pending_.empty()) {
    auto [key, token] = pending_.front();
    pending_.pop_front();
    auto it = timers_.find(key);
    if (it == timers_.end() || it->second.pending != token) continue;  // killed or reset
    Timer& t = it->second;
    if (t.due <= now) t.due += ((now - t.due) / t.period + 1) * t.period;
    Schedule(key, t);
    return key;
  }
  return std::nullopt;
}

}  // namespace nimbic::platform
