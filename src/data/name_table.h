// The process-wide table of interned field names shared by every bag. Two
// names are the same field exactly when their interned pointers are equal.
// The table is an open-addressing hash table whose slots are filled once and
// never moved: lookups take no lock, insertions take one.
//
// Names are never dropped before the unload: bags hold the bare pointers
// and readers hold names without a lock, so nothing tells when a name is
// unused. Memory therefore grows with every distinct name ever interned,
// peers' names included: per name, 8 bytes of header plus its units and
// terminator (rounded to 8, in 64 KiB arena chunks), and one 8-byte slot of
// the live table, filled to between three eighths and three quarters
// (retired tables, kept for lock-free readers, add at most as much again).
// Measured (bench BM_InternedNamesResident): about 90 to 115 bytes of
// resident memory per distinct name of 15 to 16 units, depending on where
// the table's last growth fell.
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

// NameHash of the units whose bytes are held XORed with `mask`, as a
// document holds them, so that a reader hashes while it restores them.
std::uint32_t MaskedNameHash(const void* bytes, std::uint32_t length, BYTE mask);

// units need not be aligned or terminated (little-endian UTF-16 bytes will
// do). Find reports a name never interned as null without growing the
// table; Intern adds it (null only when memory is short).
const InternedName* FindName(const void* units, std::uint32_t length);
const InternedName* InternName(const void* units, std::uint32_t length);
// Intern with hash == NameHash(units, length) already known.
const InternedName* InternName(const void* units, std::uint32_t length, std::uint32_t hash);
// Zero-terminated forms.
const InternedName* FindName(LPCWSTR name);
const InternedName* InternName(LPCWSTR name);

// Number of names held (for tests).
std::uint32_t NameTableEntryCountForTesting();
// Most names sharing one hash.
std::uint32_t LongestChainForTesting();
// Frees every interned name now, as the unload does (fuzz targets call it
// between inputs, when no bag is alive, so memory stays bounded).
void ReleaseNameTableForTesting();

}  // namespace nimbic::data
