#include "data/field_index.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace nimbic::data {
namespace {

std::atomic<bool> g_allocationFails{false};

}  // namespace

void SetFieldIndexAllocationFailsForTesting(bool fails) { g_allocationFails.store(fails, std::memory_order_relaxed); }

void FieldIndex::Reset() {
  std::free(table_);
  table_ = nullptr;
}

bool FieldIndex::Rebuild(const InternedName* const* names, UINT count, UINT room) {
  Reset();
  // At most half full with room names.
  const std::size_t want = std::max(room, count) * std::size_t{2};
  unsigned bits = 6;
  while ((std::size_t{1} << bits) < want) ++bits;
  const std::size_t slots = std::size_t{1} << bits;
  const std::size_t bytes = sizeof(Header) + slots * sizeof(std::uint64_t);
  void* block = g_allocationFails.load(std::memory_order_relaxed) ? nullptr : std::malloc(bytes);
  if (!block) return false;
  // Written before it is read: fresh pages fault once, not once for a read
  // of the zero page and again for the write.
  std::memset(block, 0, bytes);
  table_ = static_cast<Header*>(block);
  table_->mask = static_cast<std::uint32_t>(slots - 1);
  table_->shift = 64 - bits;
  for (UINT i = 0; i < count; ++i) {
    if (!Add(names[i], i)) {
      Reset();
      return false;
    }
  }
  return true;
}

void FieldIndex::RemoveAt(const InternedName* n, UINT position) {
  Header& h = *table_;
  std::uint64_t* e = Entries();
  const std::uint64_t entry = Pack(n, position);
  std::size_t hole = Home(n);
  while (e[hole] != entry) {
    if (!e[hole]) {  // not indexed: let the bag scan
      Reset();
      return;
    }
    hole = (hole + 1) & h.mask;
  }
  // Backward shift: pull each later entry of the run into the hole unless
  // its home lies after the hole.
  for (std::size_t at = (hole + 1) & h.mask; e[at]; at = (at + 1) & h.mask) {
    const std::size_t home = HomeOf(e[at] >> kPositionBits);
    if (((at - home) & h.mask) >= ((at - hole) & h.mask)) {
      e[hole] = e[at];
      hole = at;
    }
  }
  e[hole] = 0;
  --h.size;
  const std::size_t slots = std::size_t{h.mask} + 1;
  for (std::size_t at = 0; at < slots; ++at) {
    const std::uint64_t v = e[at];
    e[at] = v - ((v & kMaxPosition) > position);
  }
}

}  // namespace nimbic::data
