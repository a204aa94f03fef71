/*
 * Keeps a linear-probing hash table that finds a timer by callback and cookie, and resets and
 * renumbers the wheel that files timers by due time. Each armed pair has its own entry, and all
 * pairs of one callback share a summary entry in the same table. Insert and Erase change both
 * kinds together, which lets Conflicts and CountOf answer without a scan. Removal closes gaps at
 * once, so a free place always ends a probe.
 */
#include "timer/timer_index.h"

#include <cassert>

namespace nimbic::timer {
namespace {

constexpr std::size_t kMinCapacity = 16;
constexpr std::uintptr_t kSummaryBit = 1;
// In a summary's value, beside the number of timers.
constexpr std::uint32_t kHasCookieZero = std::uint32_t{1} << 31;
constexpr std::uint32_t kCountMask = kHasCookieZero - 1;

std::uintptr_t KeyOf(const void* callback) { return reinterpret_cast<std::uintptr_t>(callback); }

}  // namespace

std::size_t TimerIndex::Home(std::uintptr_t key, std::uint32_t cookie) const {
  // Callback addresses share their low and high bits and cookies are often
  // consecutive: mix both fully before taking the low bits.
  std::uint64_t x = std::uint64_t{key} ^ (std::uint64_t{cookie} * 0x9E3779B97F4A7C15ull);
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  return static_cast<std::size_t>(x) & mask_;
}

// Needs an allocated table with at least one free place, or the loop would not end; GrowFor's 3/4
// limit provides it.
std::size_t TimerIndex::Probe(std::uintptr_t key, std::uint32_t cookie) const {
  std::size_t i = Home(key, cookie);
  while (entries_[i].key != 0 && (entries_[i].key != key || entries_[i].cookie != cookie)) i = (i + 1) & mask_;
  return i;
}

const TimerIndex::Entry* TimerIndex::Lookup(std::uintptr_t key, std::uint32_t cookie) const {
  // Before the first Insert there is no table to probe.
  if (used_ == 0) return nullptr;
  const Entry& e = entries_[Probe(key, cookie)];
  return e.key != 0 ? &e : nullptr;
}

bool TimerIndex::Conflicts(const void* callback, std::uint32_t cookie) const {
  const Entry* summary = Lookup(KeyOf(callback) | kSummaryBit, 0);
  if (!summary) return false;
  // With only cookie 5 armed, cookies 0 and 5 conflict and 6 does not; with cookie 0 armed, every
  // cookie does.
  return cookie == 0 || (summary->value & kHasCookieZero) != 0 || Lookup(KeyOf(callback), cookie) != nullptr;
}

std::optional<TimerIndex::Slot> TimerIndex::Find(const void* callback, std::uint32_t cookie) const {
  const Entry* e = Lookup(KeyOf(callback), cookie);
  if (!e) return std::nullopt;
  // Index 5 in group 2 is stored as 5 << 2 | 2 = 22; 22 & 3 gives 2 and 22 >> 2 gives 5.
  return Slot{static_cast<std::uint8_t>(e->value & 3), e->value >> 2};
}

std::uint32_t TimerIndex::CountOf(const void* callback) const {
  const Entry* summary = Lookup(KeyOf(callback) | kSummaryBit, 0);
  return summary ? summary->value & kCountMask : 0;
}

void TimerIndex::Insert(const void* callback, std::uint32_t cookie, Slot slot) {
  const std::uintptr_t key = KeyOf(callback);
  assert(key != 0 && (key & kSummaryBit) == 0);
  assert(slot.group < 4 && slot.index <= kMaxSlotIndex);
  assert(!Find(callback, cookie));
  // Makes room for the pair and a possible new summary at once, so the table cannot be reallocated
  // between the two.
  GrowFor(2);
  Put({key, cookie, slot.index << 2 | slot.group});
  ++pairs_;
  Entry& summary = entries_[Probe(key | kSummaryBit, 0)];
  if (summary.key == 0) {
    summary = {key | kSummaryBit, 0, 0};
    ++used_;
  }
  // One more than kCountMask would carry into the cookie-zero bit.
  assert((summary.value & kCountMask) < kCountMask);
  ++summary.value;
  if (cookie == 0) summary.value |= kHasCookieZero;
}

void TimerIndex::MoveTo(const void* callback, std::uint32_t cookie, std::uint32_t index) {
  assert(index <= kMaxSlotIndex);
  Entry& e = entries_[Probe(KeyOf(callback), cookie)];
  assert(e.key != 0);
  // Only the index changes; the low two bits keep the group.
  e.value = index << 2 | (e.value & 3);
}

bool TimerIndex::Erase(const void* callback, std::uint32_t cookie) {
  if (used_ == 0) return false;
  const std::uintptr_t key = KeyOf(callback);
  const std::size_t i = Probe(key, cookie);
  if (entries_[i].key == 0) return false;
  RemoveAt(i);
  --pairs_;
  // Probed only now, because RemoveAt may have shifted the summary to another place.
  const std::size_t s = Probe(key | kSummaryBit, 0);
  assert(entries_[s].key != 0);
  std::uint32_t& value = entries_[s].value;
  if (cookie == 0) value &= ~kHasCookieZero;
  // Two timers, one with cookie 0, give 0x80000002; erasing that one clears bit 31 and leaves 1.
  // At 0 the summary goes too.
  if ((--value & kCountMask) == 0) RemoveAt(s);
  return true;
}

// Keeps the allocation, so arming again up to the same size needs no growth.
void TimerIndex::Clear() {
  for (std::size_t i = 0; i < capacity(); ++i) entries_[i].key = 0;
  used_ = 0;
  pairs_ = 0;
}

void TimerIndex::Put(const Entry& e) {
  std::size_t i = Home(e.key, e.cookie);
  while (entries_[i].key != 0) i = (i + 1) & mask_;
  entries_[i] = e;
  ++used_;
}

void TimerIndex::RemoveAt(std::size_t i) {
  // Backward shift: pull later entries of the run into the gap when their
  // home does not lie cyclically between the gap and them.
  std::size_t j = i;
  for (;;) {
    j = (j + 1) & mask_;
    const Entry& e = entries_[j];
    if (e.key == 0) break;
    const std::size_t home = Home(e.key, e.cookie);
    // With mask 15, a gap at 15 and an entry at 1: home 14 gives 3 >= 2, so it moves; home 0 gives
    // 1 < 2, so it stays, since a probe from 0 never passes the gap.
    if (((j - home) & mask_) >= ((j - i) & mask_)) {
      entries_[i] = e;
      i = j;
    }
  }
  entries_[i].key = 0;
  --used_;
}

void TimerIndex::GrowFor(std::size_t more) {
  // At most 3/4 full.
  const std::size_t need = used_ + more;
  if (need * 4 <= capacity() * 3) return;
  // Capacity 16 takes 12 entries (48 <= 48); a need of 13 doubles it to 32.
  std::size_t cap = capacity() ? capacity() * 2 : kMinCapacity;
  while (need * 4 > cap * 3) cap *= 2;
  std::unique_ptr<Entry[]> old = std::move(entries_);
  // Must be read before mask_ changes, as capacity() is computed from it.
  const std::size_t oldCap = capacity();
  entries_ = std::make_unique<Entry[]>(cap);  // zeroed: all free
  mask_ = cap - 1;
  used_ = 0;
  // Homes depend on the mask, so each entry is placed afresh, and Put counts used_ up again from
  // 0.
  for (std::size_t i = 0; i < oldCap; ++i) {
    if (old[i].key != 0) Put(old[i]);
  }
}

void DueWheel::Reset(std::uint64_t now) {
  for (std::vector<std::uint32_t>& slot : slots_) slot.clear();
  size_ = 0;
  cursor_ = now >> shift_;
}

void DueWheel::Renumber(const std::vector<std::uint32_t>& map) {
  if (size_ == 0) return;
  for (std::vector<std::uint32_t>& slot : slots_) {
    std::size_t kept = 0;
    for (const std::uint32_t index : slot) {
      // Due times do not change, so entries stay in their slot and order. With map {0, kGone, 1},
      // a slot holding 2, 1, 0 becomes 1, 0.
      const std::uint32_t to = index < map.size() ? map[index] : kGone;
      if (to != kGone) slot[kept++] = to;
    }
    size_ -= slot.size() - kept;
    slot.resize(kept);
  }
}

}  // namespace nimbic::timer
