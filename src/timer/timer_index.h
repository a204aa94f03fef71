// The timer manager's indexes: where each armed timer sits, by (callback,
// cookie), and per callback how many timers it has and whether one has
// cookie 0; and, per shared group, its timers by due time. Once grown,
// neither allocates when timers are armed and erased.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nimbic::timer {

class TimerIndex {
 public:
  struct Slot {
    std::uint8_t group;  // 0-3
    std::uint32_t index;  // at most kMaxSlotIndex
  };
  static constexpr std::uint32_t kMaxSlotIndex = (std::uint32_t{1} << 30) - 1;

  TimerIndex() = default;
  TimerIndex(const TimerIndex&) = delete;
  TimerIndex& operator=(const TimerIndex&) = delete;

  // Whether arming (callback, cookie) would repeat a timer: the callback has
  // any timer (cookie 0), or one with cookie 0 or with this cookie.
  bool Conflicts(const void* callback, std::uint32_t cookie) const;
  std::optional<Slot> Find(const void* callback, std::uint32_t cookie) const;
  std::uint32_t CountOf(const void* callback) const;

  // The pair must be absent; callback must be at least 2-aligned.
  void Insert(const void* callback, std::uint32_t cookie, Slot slot);
  // Gives a present pair a new index in its group.
  void MoveTo(const void* callback, std::uint32_t cookie, std::uint32_t index);
  // False when the pair is absent.
  bool Erase(const void* callback, std::uint32_t cookie);
  void Clear();

  std::size_t size() const { return pairs_; }  // armed timers
  std::size_t capacity() const { return mask_ ? mask_ + 1 : 0; }

 private:
  // key is the callback for a timer entry (value: index << 2 | group) and
  // the callback with bit 0 set for its summary entry (cookie 0; value: the
  // number of timers, and bit 31 when one of them has cookie 0). key 0 marks
  // a free place.
  struct Entry {
    std::uintptr_t key;
    std::uint32_t cookie;
    std::uint32_t value;
  };

  std::size_t Home(std::uintptr_t key, std::uint32_t cookie) const;
  // The place of the entry, or of the free place that ends its probe.
  std::size_t Probe(std::uintptr_t key, std::uint32_t cookie) const;
  const Entry* Lookup(std::uintptr_t key, std::uint32_t cookie) const;
  void Put(const Entry& e);  // into a free place; no growth
  void RemoveAt(std::size_t i);
  void GrowFor(std::size_t more);

  std::unique_ptr<Entry[]> entries_;
  std::size_t mask_ = 0;  // capacity - 1, a power of two minus one
  std::size_t used_ = 0;  // entries of both kinds
  std::size_t pairs_ = 0;
};

// The timers of one shared group by due time, so that a tick visits only
// the timers it finds due and those sharing a bucket with them. Times are in
// ms on a 64-bit clock that only moves forward. An entry is the index of a
// record, filed under the bucket of its due time; the records themselves
// tell whether they are due. Buckets of 2^shift ms sit on a wheel of kSlots;
// an entry more than a lap ahead waits in its slot for its lap.
class DueWheel {
 public:
  static constexpr std::size_t kSlots = 1024;
  static constexpr std::uint32_t kGone = 0xFFFFFFFF;

  explicit DueWheel(unsigned shift) : shift_(shift) {}

  // Drops every entry and puts the cursor at `now`.
  void Reset(std::uint64_t now);
  // An entry due before the cursor goes into the cursor's bucket, so the
  // next TakeDue visits it.
  void Add(std::uint64_t due, std::uint32_t index) {
    if (slots_.empty()) slots_.resize(kSlots);
    const std::uint64_t bucket = std::max(due >> shift_, cursor_);
    slots_[bucket & (kSlots - 1)].push_back(index);
    ++size_;
  }
  // Visits the buckets from the cursor's to that of `now` (every slot once
  // after a lap or more), which must not lie before it, and moves the
  // cursor there. Entries for which isDue(index) holds are removed and
  // appended to `due`, in bucket order, then in the order added; the others
  // stay. isDue must hold for every entry due by `now`.
  template <class IsDue>
  void TakeDue(std::uint64_t now, std::vector<std::uint32_t>& due, IsDue isDue) {
    const std::uint64_t last = now >> shift_;
    if (size_ != 0) {
      const std::uint64_t count = std::min<std::uint64_t>(last - cursor_ + 1, kSlots);
      for (std::uint64_t b = cursor_; b != cursor_ + count; ++b) {
        std::vector<std::uint32_t>& slot = slots_[b & (kSlots - 1)];
        std::size_t kept = 0;
        for (const std::uint32_t index : slot) {
          if (isDue(index)) {
            due.push_back(index);
          } else {
            slot[kept++] = index;
          }
        }
        size_ -= slot.size() - kept;
        slot.resize(kept);
        Trim(slot);
      }
    }
    cursor_ = last;
  }
  // After the records moved: an entry for index i now has map[i], or is
  // dropped when that is kGone. Indices past the map's end are dropped too.
  void Renumber(const std::vector<std::uint32_t>& map);

  std::size_t size() const { return size_; }
  // Entries the slots have room for, in all.
  std::size_t CapacityForTesting() const {
    std::size_t n = 0;
    for (const std::vector<std::uint32_t>& slot : slots_) n += slot.capacity();
    return n;
  }

 private:
  // Cohorts of timers due together move from slot to slot: a slot that
  // emptied out gives back its room, so that the wheel's memory follows its
  // entries rather than the largest cohort each slot once held.
  static void Trim(std::vector<std::uint32_t>& slot) {
    if (slot.capacity() > 4 * slot.size() + kKeptRoom) std::vector<std::uint32_t>(slot.begin(), slot.end()).swap(slot);
  }
  static constexpr std::size_t kKeptRoom = 16;

  std::vector<std::vector<std::uint32_t>> slots_;  // kSlots once an entry was added
  std::uint64_t cursor_ = 0;                       // bucket number
  std::size_t size_ = 0;
  unsigned shift_;
};

}  // namespace nimbic::timer
