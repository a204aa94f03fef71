#include "data/field_index.h"

#include <cstdlib>

namespace nimbic::data {

void FieldIndex::Reset() {
  std::free(entries_);
  entries_ = nullptr;
  mask_ = 0;
  size_ = 0;
}

bool FieldIndex::Rebuild(const InternedName* const* names, UINT count) {
  Reset();
  unsigned bits = 6;
  while ((std::size_t{1} << bits) < std::size_t{count} * 4) ++bits;
  entries_ = static_cast<Entry*>(std::calloc(std::size_t{1} << bits, sizeof(Entry)));
  if (!entries_) return false;
  mask_ = (std::size_t{1} << bits) - 1;
  shift_ = 64 - bits;
  for (UINT i = 0; i < count; ++i) Add(names[i], i);
  return true;
}

}  // namespace nimbic::data
