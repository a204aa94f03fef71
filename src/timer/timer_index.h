// The timer manager's index: where each armed timer sits, by (callback,
// cookie), and per callback how many timers it has and whether one has
// cookie 0. One open-addressing table holds both kinds of entry, so arming
// and erasing allocate nothing once the table has grown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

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

}  // namespace nimbic::timer
