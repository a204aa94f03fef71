// A transient index of a bag's field names, for reading long documents in
// linear time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <nimbic/platform/types.h>

#include "data/name_table.h"

namespace nimbic::data {

// Interned name → field position, kept while a document is read into a
// large bag so that a repeated name is found in constant time. Open
// addressing with linear probing.
class FieldIndex {
 public:
  FieldIndex() = default;
  ~FieldIndex() { Reset(); }
  FieldIndex(const FieldIndex&) = delete;
  FieldIndex& operator=(const FieldIndex&) = delete;

  bool Active() const { return entries_ != nullptr; }
  void Reset();
  // Indexes names[0..count); false when memory is short.
  bool Rebuild(const InternedName* const* names, UINT count);
  // False when the table is too full (rebuild it then).
  bool Add(const InternedName* n, UINT index) {
    if ((size_ + 1) * 2 > mask_ + 1) return false;
    std::size_t at = Home(n);
    while (entries_[at].name) at = (at + 1) & mask_;
    entries_[at] = {n, index};
    ++size_;
    return true;
  }
  int Find(const InternedName* n) const {
    for (std::size_t at = Home(n);; at = (at + 1) & mask_) {
      const Entry& e = entries_[at];
      if (e.name == n) return static_cast<int>(e.index);
      if (!e.name) return -1;
    }
  }

 private:
  struct Entry {
    const InternedName* name;
    UINT index;
  };
  std::size_t Home(const InternedName* n) const {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(n) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  Entry* entries_ = nullptr;
  std::size_t mask_ = 0;
  UINT size_ = 0;
  unsigned shift_ = 63;
};

}  // namespace nimbic::data
