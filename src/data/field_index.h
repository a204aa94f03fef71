// The hash index of a bag's field names: interned name → field position,
// kept by a bag once it has many fields so that a name is found in
// constant time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <nimbic/platform/types.h>

#include "data/name_table.h"

namespace nimbic::data {

// Open addressing with linear probing over the interned name pointers, at
// most half full. An entry packs the name pointer and the position into 64
// bits (a position below 2^16, a pointer below 2^48); 0 is an empty slot.
// The object itself is one pointer; the table is allocated apart and is
// not part of any accounted memory.
class FieldIndex {
 public:
  static constexpr UINT kMaxPosition = 0xFFFF;

  FieldIndex() = default;
  ~FieldIndex() { Reset(); }
  FieldIndex(const FieldIndex&) = delete;
  FieldIndex& operator=(const FieldIndex&) = delete;

  bool Active() const { return table_ != nullptr; }
  // Entries of the active table.
  std::size_t Slots() const { return std::size_t{table_->mask} + 1; }
  // Frees the table (the index is inactive then).
  void Reset();
  // Indexes names[0..count), each name once, in a table that takes up to
  // room names (at least count) before it must be rebuilt; false (and
  // inactive) when memory is short or a name or position cannot be packed.
  bool Rebuild(const InternedName* const* names, UINT count, UINT room);
  // Adds a name that is not in the index; false when the table is too full
  // or the entry cannot be packed (rebuild it then).
  bool Add(const InternedName* n, UINT position) {
    Header& h = *table_;
    if ((h.size + 1) * 2 > h.mask + 1) return false;
    const std::uint64_t entry = Pack(n, position);
    if (!entry) return false;
    std::uint64_t* e = Entries();
    std::size_t at = Home(n);
    while (e[at]) at = (at + 1) & h.mask;
    e[at] = entry;
    ++h.size;
    return true;
  }
  // Position of n, or -1.
  int Find(const InternedName* n) const {
    const std::uint64_t key = reinterpret_cast<std::uintptr_t>(n);
    const std::uint64_t* e = Entries();
    for (std::size_t at = Home(n);; at = (at + 1) & table_->mask) {
      const std::uint64_t v = e[at];
      if ((v >> kPositionBits) == key) return static_cast<int>(v & kMaxPosition);
      if (!v) return -1;
    }
  }
  // Position of n; else -1, and n is added at position when the table has
  // room and the entry can be packed (*added tells which).
  int FindOrAdd(const InternedName* n, UINT position, bool* added) {
    Header& h = *table_;
    const std::uint64_t key = reinterpret_cast<std::uintptr_t>(n);
    std::uint64_t* e = Entries();
    std::size_t at = Home(n);
    for (;; at = (at + 1) & h.mask) {
      const std::uint64_t v = e[at];
      if ((v >> kPositionBits) == key) {
        *added = false;
        return static_cast<int>(v & kMaxPosition);
      }
      if (!v) break;
    }
    const std::uint64_t entry = (h.size + 1) * 2 > h.mask + 1 ? 0 : Pack(n, position);
    *added = entry != 0;
    if (entry) {
      e[at] = entry;
      ++h.size;
    }
    return -1;
  }
  // Drops n, which is at position, and moves every later position down by
  // one, as removing a field from the bag's arrays does.
  void RemoveAt(const InternedName* n, UINT position);

 private:
  static constexpr unsigned kPositionBits = 16;
  struct Header {
    std::uint32_t mask;
    std::uint32_t size;
    std::uint32_t shift;
    std::uint32_t unused;
  };
  static std::uint64_t Pack(const InternedName* n, UINT position) {
    const std::uint64_t p = reinterpret_cast<std::uintptr_t>(n);
    if (position > kMaxPosition || (p >> (64 - kPositionBits))) return 0;
    return p << kPositionBits | position;
  }
  std::uint64_t* Entries() const { return reinterpret_cast<std::uint64_t*>(table_ + 1); }
  std::size_t Home(const InternedName* n) const { return HomeOf(reinterpret_cast<std::uintptr_t>(n)); }
  std::size_t HomeOf(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> table_->shift);
  }
  Header* table_ = nullptr;
};

// While set, every Rebuild fails as when memory is short.
void SetFieldIndexAllocationFailsForTesting(bool fails);

}  // namespace nimbic::data
