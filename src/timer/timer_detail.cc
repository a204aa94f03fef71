#include "timer/timer_detail.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>

#include "platform/clock.h"

namespace nimbic::timer {
namespace {

std::atomic<TickSource> g_tickSource{nullptr};
// The window of the live manager, for posts from other threads: they never
// touch the manager, which its owner may be destroying meanwhile. A post that
// races the destruction reaches a window without a manager and is dropped.
std::atomic<platform::HWND> g_asyncWindow{0};

// Periods below this (except exactly kFastTickMs) get a dedicated timer.
constexpr DWORD kDedicatedBelowMs = 180;
constexpr DWORD kSlowAlwaysFromMs = 45000;
// A group is compacted once its holes are at least this many and half of it.
constexpr std::size_t kMinHolesToCompact = 32;
// Due-time buckets: 64 ms for the 100 ms tick (a lap of 65 s holds every
// fast period), 4096 ms for the 5000 ms tick.
constexpr unsigned kFastBucketShift = 6;
constexpr unsigned kSlowBucketShift = 12;
// A group's clock starts here, so that starts up to a lap before it are
// positive.
constexpr std::uint64_t kLap = std::uint64_t{1} << 32;
// Longer periods stay off the wheel, so that the walks test every record
// again only after a gap of 2^31 ms or more.
constexpr DWORD kLongPeriodMs = DWORD{1} << 31;

// Rounds up to a multiple of 100; periods that would overflow keep the
// largest multiple that fits.
DWORD RoundPeriod(DWORD p) {
  const std::uint64_t r = (std::uint64_t{p} + 99) / 100 * 100;
  constexpr std::uint64_t kMax = std::numeric_limits<DWORD>::max() / 100 * 100;
  return static_cast<DWORD>(std::min(r, kMax));
}

template <class Callback>
bool Conflicts(const std::vector<CallbackRecord<Callback>>& records, Callback* callback, DWORD cookie) {
  return std::any_of(records.begin(), records.end(), [&](const CallbackRecord<Callback>& r) {
    return r.callback == callback && (cookie == 0 || r.cookie == 0 || r.cookie == cookie);
  });
}

template <class Callback>
int AddRecord(std::vector<CallbackRecord<Callback>>& records, Callback* callback, DWORD cookie) {
  if (!callback || Conflicts(records, callback, cookie)) return 0;
  callback->AddRef();
  records.push_back({callback, ReadEntryStamp(callback), cookie});
  return 1;
}

template <class Callback>
int EraseRecords(std::vector<CallbackRecord<Callback>>& records, Callback* callback, DWORD cookie) {
  std::vector<Callback*> removed;
  std::erase_if(records, [&](const CallbackRecord<Callback>& r) {
    if (r.callback != callback || (cookie != 0 && r.cookie != cookie)) return false;
    removed.push_back(r.callback);
    return true;
  });
  for (Callback* c : removed) c->Release();  // after the list is consistent again
  return removed.empty() ? 0 : 1;
}

// Takes the list, then calls each alive record once, in order. Registrations
// made by the calls land in the emptied list for the next round.
// Once `stop` is set (the manager was destroyed by a call) the rest of the
// batch is only released.
template <class Callback, class Call>
void RunOnce(std::vector<CallbackRecord<Callback>>& records, Call call, const bool& stop) {
  std::vector<CallbackRecord<Callback>> batch;
  batch.swap(records);
  for (const CallbackRecord<Callback>& r : batch) {
    if (!stop && IsCallbackAlive(r.callback, r.stamp)) call(r);
    r.callback->Release();
  }
}

}  // namespace

void SetTickSourceForTesting(TickSource source) { g_tickSource.store(source); }

CTimerDetail::CTimerDetail()
    : groups_{{TimerGroup(kFastBucketShift), TimerGroup(kFastBucketShift), TimerGroup(kSlowBucketShift)}} {
  for (TimerGroup& g : groups_) g.clock = kLap;
}

void CTimerDetail::Destroy() {
  // The window stays; its procedure finds no manager from now on.
  if (platform::HWND w = window()) {
    platform::HWND expected = w;
    g_asyncWindow.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    platform::SetWindowUserData(w, nullptr);
  }
  if (busy_ == 0) {
    delete this;
    return;
  }
  doomed_ = true;
  ++generation_;  // ends the drains in progress
}

CTimerDetail::~CTimerDetail() {
  std::vector<IUnknown*> refs;
  for (TimerGroup& g : groups_) {
    for (const TimerRecord& r : g.records) {
      if (r.callback) refs.push_back(r.callback);
    }
    g.records.clear();
  }
  for (const TimerRecord& r : pending_) refs.push_back(r.callback);
  for (const IdleRecord& r : idle_) refs.push_back(r.callback);
  for (const AsyncRecord& r : async_) refs.push_back(r.callback);
  pending_.clear();
  idle_.clear();
  async_.clear();
  index_.Clear();
  for (IUnknown* p : refs) p->Release();
}

void CTimerDetail::AssertOwner() const {
  [[maybe_unused]] const platform::HWND w = window();
  assert(!w || platform::GetWindowThreadId(w) == platform::GetCurrentThreadId());
}

std::uint32_t CTimerDetail::Now() const {
  TickSource source = g_tickSource.load(std::memory_order_relaxed);
  return source ? source() : platform::GetTickCount();
}

void CTimerDetail::EnsureWindow() {
  if (window()) return;
  window_.store(CreateTimerWindow(this), std::memory_order_release);
  g_asyncWindow.store(window(), std::memory_order_release);
}

void CTimerDetail::ReevaluateTicks() {
  if (!(flags_ & kFlagStarted)) {
    // One start message is enough: the later ones would find the flag set.
    if (!start_posted_) {
      EnsureWindow();
      start_posted_ = platform::PostMessage(window(), kStartMessage, 0, 0);
    }
    return;
  }
  auto tick = [this](Group g, UINT id, UINT ms, std::uint32_t flag) {
    const bool empty = groups_[g].Empty();
    if (!empty && !(flags_ & flag)) {
      platform::SetTimer(window(), id, ms);
      flags_ |= flag;
    } else if (empty && (flags_ & flag)) {
      platform::KillTimer(window(), id);
      flags_ &= ~flag;
    }
  };
  tick(kFastGroup, kFastTickId, kFastTickMs, kFlagFastTick);
  tick(kSlowGroup, kSlowTickId, kSlowTickMs, kFlagSlowTick);
}

int CTimerDetail::TakeDedicatedId() {
  for (std::size_t w = 0; w < id_map_.size(); ++w) {
    if (~id_map_[w] != 0) {
      const int bit = std::countr_one(id_map_[w]);
      id_map_[w] |= std::uint64_t{1} << bit;
      const int id = static_cast<int>(w * 64 + bit);
      ++id_takes_[id];
      return id;
    }
  }
  return -1;
}

void CTimerDetail::FreeDedicatedId(UINT id) { id_map_[id / 64] &= ~(std::uint64_t{1} << (id % 64)); }

void CTimerDetail::Append(Group g, const TimerRecord& record) {
  std::vector<TimerRecord>& records = groups_[g].records;
  index_.Insert(record.callback, record.cookie, {g, static_cast<std::uint32_t>(records.size())});
  records.push_back(record);
}

IZTTimerCallback* CTimerDetail::Vacate(Group g, std::uint32_t index) {
  TimerGroup& group = groups_[g];
  TimerRecord& r = group.records[index];
  IZTTimerCallback* callback = r.callback;
  index_.Erase(callback, r.cookie);
  if (g == kDedicatedGroup) {
    platform::KillTimer(window(), r.period);
    FreeDedicatedId(r.period);
  }
  r.callback = nullptr;
  ++group.holes;
  return callback;
}

void CTimerDetail::CompactIfSparse(Group g) {
  TimerGroup& group = groups_[g];
  std::vector<TimerRecord>& records = group.records;
  if (group.holes == records.size()) {
    records.clear();
    group.holes = 0;
    Unfile(g);
    return;
  }
  if (group.holes < kMinHolesToCompact || group.holes * 2 < records.size()) return;
  const bool filing = group.due.size() != 0 || !group.longs.empty();
  if (filing) renumber_.assign(group.filed, DueWheel::kGone);
  std::size_t w = 0;
  std::size_t filed = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records[i].callback) continue;
    if (w != i) {
      records[w] = records[i];
      index_.MoveTo(records[w].callback, records[w].cookie, static_cast<std::uint32_t>(w));
    }
    if (i < group.filed) {
      if (filing) renumber_[i] = static_cast<std::uint32_t>(w);
      filed = w + 1;
    }
    ++w;
  }
  records.resize(w);
  group.holes = 0;
  group.filed = filed;
  if (filing) {
    group.due.Renumber(renumber_);
    std::size_t kept = 0;
    for (const std::uint32_t i : group.longs) {
      if (renumber_[i] != DueWheel::kGone) group.longs[kept++] = renumber_[i];
    }
    group.longs.resize(kept);
  }
}

void CTimerDetail::Unfile(Group g) {
  TimerGroup& group = groups_[g];
  group.due.Reset(group.clock);
  group.filed = 0;
  group.maxPeriod = 0;
  group.longs.clear();
}

void CTimerDetail::ReleaseDeferred() {
  while (!released_.empty()) {
    IZTTimerCallback* c = released_.back();
    released_.pop_back();
    c->Release();
  }
}

int CTimerDetail::AddTimer(DWORD periodMs, IZTTimerCallback* callback, DWORD cookie, bool oneShot) {
  AssertOwner();
  if (!callback || index_.Conflicts(callback, cookie)) return 0;
  TimerRecord record{callback, ReadEntryStamp(callback), cookie, periodMs, Now(), 1, oneShot ? std::uint8_t{1} : std::uint8_t{0}};
  const DWORD period = periodMs == 0 ? kFastTickMs : periodMs;
  if (period < kDedicatedBelowMs && period != kFastTickMs) {
    const int id = TakeDedicatedId();
    if (id >= 0) {
      callback->AddRef();
      EnsureWindow();
      platform::SetTimer(window(), static_cast<UINT_PTR>(id), period);
      record.period = static_cast<DWORD>(id);
      Append(kDedicatedGroup, record);
      ReevaluateTicks();
      return 1;
    }
  }
  record.period = RoundPeriod(period);
  const bool slow = record.period >= kSlowAlwaysFromMs || (record.period >= kSlowTickMs && record.period % kSlowTickMs == 0);
  const Group g = slow ? kSlowGroup : kFastGroup;
  if (groups_[g].records.size() > TimerIndex::kMaxSlotIndex) return 0;  // the index cannot place it
  callback->AddRef();
  Append(g, record);
  ReevaluateTicks();
  return 1;
}

int CTimerDetail::EraseTimer(IZTTimerCallback* callback, DWORD cookie) {
  AssertOwner();
  BusyScope busy(this);
  int result = 0;
  if (cookie != 0) {
    if (const std::optional<TimerIndex::Slot> slot = index_.Find(callback, cookie)) {
      const Group g = static_cast<Group>(slot->group);
      released_.push_back(Vacate(g, slot->index));
      CompactIfSparse(g);
      result = 1;
    }
  } else if (std::uint32_t left = index_.CountOf(callback); left > 0) {
    for (std::uint8_t g = 0; g < groups_.size() && left > 0; ++g) {
      std::vector<TimerRecord>& records = groups_[g].records;
      for (std::size_t i = 0; i < records.size() && left > 0; ++i) {
        if (records[i].callback != callback) continue;
        released_.push_back(Vacate(static_cast<Group>(g), static_cast<std::uint32_t>(i)));
        --left;
      }
      CompactIfSparse(static_cast<Group>(g));
    }
    result = 1;
  }
  for (TimerRecord& r : pending_) {
    if (r.callback == callback && (cookie == 0 || r.cookie == cookie)) r.active = 0;
  }
  ReevaluateTicks();
  ReleaseDeferred();
  return result;
}

void CTimerDetail::StartTicks() {
  if (flags_ & kFlagStarted) return;
  flags_ |= kFlagStarted;
  const std::uint32_t now = Now();
  for (Group g : {kFastGroup, kSlowGroup}) {
    for (TimerRecord& r : groups_[g].records) r.start = now;
    Unfile(g);
  }
  ReevaluateTicks();
}

int CTimerDetail::OnTimer(UINT id) {
  AssertOwner();
  BusyScope busy(this);
  const std::uint32_t g = ++generation_;
  const std::uint32_t takes = id < kDedicatedIds ? id_takes_[id] : 0;
  Drain(pending_);
  if (generation_ != g) return 0;
  // Taken after the calls above: a timer they armed must not look due at once
  // (its start tick would be later than an earlier `now`).
  const std::uint32_t now = Now();
  if (id == kFastTickId || id == kSlowTickId) {
    WalkSharedGroup(id == kFastTickId ? kFastGroup : kSlowGroup, now);
    Drain(pending_);
  } else if (id < kDedicatedIds) {
    // The calls above freed the id and gave it to a new timer: this expiry
    // was the old one's.
    if (DedicatedIdInUse(id) && id_takes_[id] != takes) return 0;
    DispatchDedicated(id);
  }
  return 0;
}

void CTimerDetail::WalkSharedGroup(Group g, std::uint32_t now) {
  TimerGroup& group = groups_[g];
  if (group.Empty()) return;
  const std::uint32_t sinceWalk = now - group.lastWalk;
  if (std::uint64_t{sinceWalk} + group.maxPeriod >= kLap) Unfile(g);
  const std::uint64_t at = group.clock + sinceWalk;
  const std::size_t n = group.records.size();
  std::vector<std::uint32_t> due;
  due.swap(walk_due_);
  // Entries of erased records are taken too, and skipped below.
  group.due.TakeDue(at, due, [&](std::uint32_t i) {
    const TimerRecord& r = group.records[i];
    return !r.callback || now - r.start >= r.period;
  });
  std::size_t keptLong = 0;
  for (const std::uint32_t i : group.longs) {
    const TimerRecord& r = group.records[i];
    if (!r.callback) continue;
    ++group.testedOneByOne;
    if (now - r.start >= r.period) {
      due.push_back(i);
    } else {
      group.longs[keptLong++] = i;
    }
  }
  group.longs.resize(keptLong);
  auto file = [&group](std::uint32_t i, std::uint64_t dueAt, DWORD period) {
    if (period >= kLongPeriodMs) {
      group.longs.push_back(i);
    } else {
      group.maxPeriod = std::max(group.maxPeriod, period);
      group.due.Add(dueAt, i);
    }
  };
  // The calls go in group order. A bucket is mostly in that order already,
  // and every record filed comes before those tested one by one.
  if (!std::is_sorted(due.begin(), due.end())) std::sort(due.begin(), due.end());
  for (std::size_t i = group.filed; i < n; ++i) {
    const TimerRecord& r = group.records[i];
    if (!r.callback) continue;
    ++group.testedOneByOne;
    const std::uint32_t age = now - r.start;
    if (age >= r.period) {
      due.push_back(static_cast<std::uint32_t>(i));
    } else {
      file(static_cast<std::uint32_t>(i), at - age + r.period, r.period);
    }
  }
  for (const std::uint32_t i : due) {
    if (!group.records[i].callback) continue;
    if (TakeDueRecord(g, i, now)) {
      const DWORD period = group.records[i].period;
      file(i, at + period, period);
    }
  }
  due.clear();
  walk_due_.swap(due);
  group.filed = n;
  group.lastWalk = now;
  group.clock = at;
  CompactIfSparse(g);
  ReleaseDeferred();
}

bool CTimerDetail::TakeDueRecord(Group g, std::uint32_t index, std::uint32_t now) {
  TimerRecord& r = groups_[g].records[index];
  r.start = now;
  if (!IsCallbackAlive(r.callback, r.stamp)) {
    released_.push_back(Vacate(g, index));
    return false;
  }
  if (r.oneShot) {
    pending_.push_back(r);  // the group's reference moves with it
    Vacate(g, index);
    return false;
  }
  r.callback->AddRef();
  pending_.push_back(r);
  return true;
}

void CTimerDetail::DispatchDedicated(UINT id) {
  if (!DedicatedIdInUse(id)) {
    platform::KillTimer(window(), id);  // a stray expiry
    return;
  }
  std::deque<TimerRecord> local;
  std::vector<TimerRecord>& records = groups_[kDedicatedGroup].records;
  for (std::size_t i = 0; i < records.size(); ++i) {
    TimerRecord& r = records[i];
    if (!r.callback || r.period != id) continue;
    const bool alive = IsCallbackAlive(r.callback, r.stamp);
    if (alive) {
      local.push_back(r);
      if (!r.oneShot) r.callback->AddRef();
    }
    if (!alive || r.oneShot) {
      IZTTimerCallback* callback = Vacate(kDedicatedGroup, static_cast<std::uint32_t>(i));
      if (!alive) released_.push_back(callback);
    }
  }
  CompactIfSparse(kDedicatedGroup);
  ReleaseDeferred();
  Drain(local);
  for (const TimerRecord& r : local) r.callback->Release();  // cut short by a nested timer message
}

void CTimerDetail::Drain(std::deque<TimerRecord>& queue) {
  const std::uint32_t g = generation_;
  while (!queue.empty() && generation_ == g) {
    const TimerRecord r = queue.front();
    queue.pop_front();
    if (r.active && IsCallbackAlive(r.callback, r.stamp)) r.callback->OnTimer(r.cookie);
    r.callback->Release();
  }
}

int CTimerDetail::SetIdle(IZTIdleCallback* callback, DWORD cookie) { return AddRecord(idle_, callback, cookie); }

int CTimerDetail::EraseIdle(IZTIdleCallback* callback, DWORD cookie) {
  BusyScope busy(this);
  return EraseRecords(idle_, callback, cookie);
}

void CTimerDetail::NotifyIdle() {
  BusyScope busy(this);
  if (idle_depth_.fetch_add(1) + 1 == 0) {
    RunOnce(idle_, [](const IdleRecord& r) { r.callback->OnIdle(r.cookie); }, doomed_);
  }
  idle_depth_.fetch_sub(1);
}

int CTimerDetail::SetAsync(IZTAsyncCallback* callback, DWORD cookie) {
  AssertOwner();
  if (!callback) return 0;
  EnsureWindow();
  if (!AddRecord(async_, callback, cookie)) return 0;
  platform::PostMessage(window(), kAsyncMessage, 0, 0);
  return 1;
}

int CTimerDetail::PostAsync(ZTTimer::AsyncFunction fn, void* context) {
  const platform::HWND w = g_asyncWindow.load(std::memory_order_acquire);
  if (!fn || !w) return 0;
  platform::PostMessage(w, kAsyncMessage, reinterpret_cast<platform::WPARAM>(context), reinterpret_cast<platform::LPARAM>(fn));
  return 1;
}

int CTimerDetail::EraseAsync(IZTAsyncCallback* callback, DWORD cookie) {
  BusyScope busy(this);
  return EraseRecords(async_, callback, cookie);
}

void CTimerDetail::DispatchAsync() {
  BusyScope busy(this);
  RunOnce(async_, [](const AsyncRecord& r) { r.callback->OnAsyncCall(r.cookie); }, doomed_);
}

std::optional<CTimerDetail::Placement> CTimerDetail::Find(IZTTimerCallback* callback, DWORD cookie) const {
  const std::optional<TimerIndex::Slot> slot = index_.Find(callback, cookie);
  if (!slot) return std::nullopt;
  const TimerRecord& r = groups_[slot->group].records[slot->index];
  return Placement{static_cast<Group>(slot->group), r.period, r.oneShot != 0};
}

}  // namespace nimbic::timer
