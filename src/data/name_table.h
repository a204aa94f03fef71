// The process-wide table of interned field names shared by every bag. Two
// names are the same field exactly when their interned pointers are equal.
// Entries are sorted by hash; lookups take no lock (a sequence counter
// detects a concurrent insertion and retries), insertions take one.
//
// Names are never dropped before the unload: bags hold the bare pointers
// and readers hold nodes without a lock, so nothing tells when a name is
// unused. Memory therefore grows with every distinct name ever interned,
// peers' names included: per name, one block of 16 bytes plus its units
// and terminator, and 12 bytes of entry in the live table (retired tables,
// kept for lock-free readers, add at most about as much again). Measured
// (bench BM_InternedNamesResident): about 115 bytes of resident memory per
// distinct name of 15 to 16 units.
#pragma once

#include <cstdint>

#include <nimbic/platform/types.h>

namespace nimbic::data {

struct InternedName {
  std::uint32_t hash;
  std::uint32_t length;  // code units, without the terminator
  // The units follow the header, then one zero unit.
  const WCHAR* text() const { return reinterpret_cast<const WCHAR*>(this + 1); }
};

// A keyed hash of the units; the key is drawn once per process, so hashes
// (and the table's order) differ between runs and nothing may depend on them.
std::uint32_t NameHash(const void* units, std::uint32_t length);

// units need not be aligned or terminated (little-endian UTF-16 bytes will
// do). Find reports a name never interned as null without growing the
// table; Intern adds it (null only when memory is short).
const InternedName* FindName(const void* units, std::uint32_t length);
const InternedName* InternName(const void* units, std::uint32_t length);
// Zero-terminated forms.
const InternedName* FindName(LPCWSTR name);
const InternedName* InternName(LPCWSTR name);

// Number of distinct hashes held (for tests).
std::uint32_t NameTableEntryCountForTesting();
// Most names sharing one hash.
std::uint32_t LongestChainForTesting();
// Frees every interned name now, as the unload does (fuzz targets call it
// between inputs, when no bag is alive, so memory stays bounded).
void ReleaseNameTableForTesting();

}  // namespace nimbic::data
