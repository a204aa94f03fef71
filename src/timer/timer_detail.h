// The timer manager: dedicated platform timers for short periods, a fast
// (100 ms) and a slow (5000 ms) group sharing one platform tick each, the
// queue of due calls, idle and async registrations. One per process, used on
// the thread that owns its window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "timer/timer_base.h"
#include "timer/timer_index.h"

namespace nimbic::timer {

inline constexpr UINT kDedicatedIds = 1024;
inline constexpr UINT kFastTickId = 1024;
inline constexpr UINT kSlowTickId = 1025;
inline constexpr UINT kFastTickMs = 100;
inline constexpr UINT kSlowTickMs = 5000;
inline constexpr UINT kAsyncMessage = platform::WM_USER + 123;
inline constexpr UINT kStartMessage = platform::WM_USER + 124;

inline constexpr std::uint32_t kFlagStarted = 1;
inline constexpr std::uint32_t kFlagFastTick = 4;
inline constexpr std::uint32_t kFlagSlowTick = 8;

enum Group : std::uint8_t { kDedicatedGroup = 0, kFastGroup = 1, kSlowGroup = 2 };

// 32 bytes. callback is null in a slot whose timer was removed: removal
// leaves such a hole and the group is compacted (keeping insertion order)
// once holes make up half of it, so that erasing and expiring stay O(1).
struct TimerRecord {
  IZTTimerCallback* callback;  // one counted reference
  EntryStamp stamp;
  DWORD cookie;
  DWORD period;  // rounded period in ms; the platform timer id in group 0
  DWORD start;   // tick at arming or when last due
  std::uint8_t active;
  std::uint8_t oneShot;
};

using TickSource = std::uint32_t (*)();

class CTimerDetail final : public CTimerBase {
 public:
  CTimerDetail();

  // Detaches the manager from its window and deletes it, or, when called
  // from inside one of its calls, stops the dispatch in progress and deletes
  // it once that call has returned.
  void Destroy();

  int OnTimer(UINT id) override;
  void StartTicks() override;

  int AddTimer(DWORD periodMs, IZTTimerCallback* callback, DWORD cookie, bool oneShot);
  int EraseTimer(IZTTimerCallback* callback, DWORD cookie);
  int SetIdle(IZTIdleCallback* callback, DWORD cookie);
  int EraseIdle(IZTIdleCallback* callback, DWORD cookie);
  void NotifyIdle();
  int SetAsync(IZTAsyncCallback* callback, DWORD cookie);
  // Any thread: posts fn(context) to the window. 0 for a null fn or before
  // the window exists.
  static int PostAsync(ZTTimer::AsyncFunction fn, void* context);
  int EraseAsync(IZTAsyncCallback* callback, DWORD cookie);
  // The async message without a function: calls every registration once.
  void DispatchAsync();

  platform::HWND window() const { return window_.load(std::memory_order_acquire); }

  // Test seam.
  struct Placement {
    Group group;
    DWORD period;  // rounded period, or the dedicated id
    bool oneShot;
  };
  std::optional<Placement> Find(IZTTimerCallback* callback, DWORD cookie) const;
  std::uint32_t flags() const { return flags_; }
  std::size_t PendingCount() const { return pending_.size(); }
  std::size_t GroupSize(Group g) const { return groups_[g].records.size() - groups_[g].holes; }
  bool DedicatedIdInUse(UINT id) const { return (id_map_[id / 64] >> (id % 64)) & 1; }
  // How many records the walks of group g tested one by one, not through
  // its due-time wheel.
  std::uint64_t TestedOneByOne(Group g) const { return groups_[g].testedOneByOne; }

 private:
  ~CTimerDetail() override;  // through Destroy()

  // Shared groups file their records by due time, so that a tick touches
  // only the records it finds due. The records before `filed` were last
  // looked at by the walk at tick lastWalk, which stands for `clock` on a
  // 64-bit clock of the group's own: each was then younger than its period,
  // so its start on that clock lies in (clock - maxPeriod, clock]. A tick
  // less than 2^32 - maxPeriod ms later therefore reads every filed start
  // within one lap, the wrapping due test agrees with the filed due time and
  // the wheel finds every filed record due. Filed records of 2^31 ms or
  // more wait in `longs` instead, tested at every walk, so that maxPeriod
  // stays below 2^31. Later records, and all of them after a longer gap, are
  // tested one by one and filed.
  struct TimerGroup {
    explicit TimerGroup(unsigned bucketShift) : due(bucketShift) {}
    std::vector<TimerRecord> records;
    std::size_t holes = 0;
    DueWheel due;
    std::size_t filed = 0;
    std::uint32_t lastWalk = 0;
    std::uint64_t clock = 0;
    DWORD maxPeriod = 0;  // at least the period of every record on the wheel
    // Filed records whose period is too long for the wheel: one of them
    // would make every tick test the whole group. Tested at every walk.
    std::vector<std::uint32_t> longs;
    std::uint64_t testedOneByOne = 0;
    bool Empty() const { return records.size() == holes; }
  };
  // Held by every entry point that may call out; the last one to leave
  // carries out a Destroy() made meanwhile.
  class BusyScope {
   public:
    explicit BusyScope(CTimerDetail* mgr) : mgr_(mgr) { ++mgr_->busy_; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    ~BusyScope() {
      if (--mgr_->busy_ == 0 && mgr_->doomed_) delete mgr_;
    }

   private:
    CTimerDetail* mgr_;
  };

  std::uint32_t Now() const;
  // Debug builds: registrations and deliveries happen on the window's thread.
  void AssertOwner() const;
  void EnsureWindow();
  void ReevaluateTicks();
  int TakeDedicatedId();
  void FreeDedicatedId(UINT id);
  void Append(Group g, const TimerRecord& record);
  // Empties a slot: drops it from the index and, in group 0, stops its
  // platform timer and frees its id. Returns the slot's reference.
  IZTTimerCallback* Vacate(Group g, std::uint32_t index);
  void CompactIfSparse(Group g);
  // Releases the references of removed records once the groups are
  // consistent; a Release may re-enter the manager.
  void ReleaseDeferred();
  void WalkSharedGroup(Group g, std::uint32_t now);
  // Drops the filing: the next walk tests every record.
  void Unfile(Group g);
  // What the walks do with a record found due; true when it stays armed.
  bool TakeDueRecord(Group g, std::uint32_t index, std::uint32_t now);
  void DispatchDedicated(UINT id);
  void Drain(std::deque<TimerRecord>& queue);

  std::uint32_t flags_ = 0;
  bool start_posted_ = false;
  std::array<TimerGroup, 3> groups_;
  std::vector<std::uint32_t> walk_due_;  // scratch: indices found due
  std::vector<std::uint32_t> renumber_;  // scratch: old index to new
  std::deque<TimerRecord> pending_;
  std::array<std::uint64_t, kDedicatedIds / 64> id_map_{};
  std::array<std::uint32_t, kDedicatedIds> id_takes_{};  // how often each id was taken
  std::uint32_t generation_ = 0;
  int busy_ = 0;
  bool doomed_ = false;

  // Where each armed timer is, and how many each object has: the duplicate
  // test and erasure by cookie without walking the groups.
  TimerIndex index_;
  std::vector<IZTTimerCallback*> released_;  // scratch for deferred Release
};

// Registers the window class (once; a failure is ignored) and creates the
// hidden timer window on the calling thread with mgr in its user data.
platform::HWND CreateTimerWindow(CTimerDetail* mgr);

// The process-wide manager, created on first use (nullptr only when out of
// memory). Its destruction is queued at dead-queue priority 1.
CTimerDetail* TimerManager();

// The dead-queue step: destroys the manager; the ZTTimer functions fail
// from then on.
void ShutDownTimerManager();

// Test seam: the tick source of every manager (nullptr = GetTickCount) and a
// way to start over with a fresh manager and window (also after a shutdown).
void SetTickSourceForTesting(TickSource source);
void ResetTimerManagerForTesting();

}  // namespace nimbic::timer
