#include "data/name_table.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <sys/random.h>

#include <nimbic/com/dead_queue.h>

namespace nimbic::data {
namespace {

// Names live in arena chunks of 64 KiB (a longer name in a chunk of its
// own) until the table's release; a name's units follow its header. A name
// is referred to by 32 bits: its chunk's number (19 bits) and its offset in
// the chunk in 8-byte steps (13 bits). The directory of chunks is reserved
// whole and only the pages in use become resident.
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::uint32_t kOffsetBits = 13, kMaxChunks = 1u << (32 - kOffsetBits);
static_assert(kChunkBytes / 8 <= (1u << kOffsetBits));

std::atomic<BYTE*>* g_chunks = nullptr;  // kMaxChunks entries; written under g_writeLock
std::uint32_t g_chunkCount = 0;          // under g_writeLock
std::size_t g_chunkUsed = kChunkBytes;   // bytes used of the last 64 KiB chunk (under g_writeLock)
std::uint32_t g_chunkRoom = 0;           // that chunk's number

const InternedName* NameAt(std::uint32_t ref) {
  const BYTE* chunk = g_chunks[ref >> kOffsetBits].load(std::memory_order_relaxed);
  return reinterpret_cast<const InternedName*>(chunk + std::size_t{ref & ((1u << kOffsetBits) - 1)} * 8);
}

// An open-addressing table with linear probing over `capacity` (a power of
// two) slots of 64 bits: the name's hash above its reference (0 marks an
// empty slot; a name hashing to 0 is filed as 1). Slots are filled once,
// with release, and never moved or emptied, so readers need no lock. Full
// at three quarters; growing copies into a table twice the size and retires
// the old one, which stays allocated (and frozen) for readers until the
// release.
struct Table {
  std::uint32_t capacity;
  std::atomic<std::uint64_t>* slots;
};

constexpr std::uint32_t kFirstCapacity = 1024;

std::atomic<Table*> g_table{nullptr};
std::atomic<std::uint32_t> g_count{0};
std::mutex g_writeLock;
std::vector<Table*>* g_retired = nullptr;  // under g_writeLock
bool g_releaseQueued = false;              // under g_writeLock

// Each thread remembers the names it met last, with their hashes, in sets of
// four (the newest first), so that a message read or built again finds its
// names without the search. Freeing the table moves the generation on,
// which empties every thread's memory.
std::atomic<std::uint32_t> g_generation{1};
constexpr std::uint32_t kRecentSetBits = 7, kRecentWays = 4;
struct RecentNames {
  std::uint32_t generation = 0;
  std::uint32_t hashes[1u << kRecentSetBits][kRecentWays] = {};
  const InternedName* names[1u << kRecentSetBits][kRecentWays] = {};
};
thread_local RecentNames t_recent;

std::uint32_t RecentSet(std::uint32_t hash) { return (hash * 0x9E3779B1u) >> (32 - kRecentSetBits); }
std::uint32_t Filed(std::uint32_t hash) { return hash | (hash == 0); }

bool SameUnits(const InternedName& n, const void* units, std::uint32_t length) {
  if (n.length != length) return false;
  // Names are short: compare in place rather than through a library call.
  const auto* a = reinterpret_cast<const unsigned char*>(n.text());
  const auto* b = static_cast<const unsigned char*>(units);
  std::size_t bytes = std::size_t{length} * 2, i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  for (; i < bytes; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

const InternedName* Recent(std::uint32_t hash, const void* units, std::uint32_t length) {
  RecentNames& r = t_recent;
  const std::uint32_t generation = g_generation.load(std::memory_order_acquire);
  if (r.generation != generation) {
    std::memset(r.hashes, 0, sizeof r.hashes);
    std::memset(r.names, 0, sizeof r.names);
    r.generation = generation;
    return nullptr;
  }
  const std::uint32_t set = RecentSet(hash);
  for (std::uint32_t w = 0; w < kRecentWays; ++w) {
    const InternedName* n = r.names[set][w];
    if (n && r.hashes[set][w] == hash && SameUnits(*n, units, length)) return n;
  }
  return nullptr;
}

const InternedName* Remember(const InternedName* n) {
  if (!n) return n;
  RecentNames& r = t_recent;
  const std::uint32_t set = RecentSet(n->hash);
  std::memmove(&r.hashes[set][1], &r.hashes[set][0], sizeof r.hashes[set][0] * (kRecentWays - 1));
  std::memmove(&r.names[set][1], &r.names[set][0], sizeof r.names[set][0] * (kRecentWays - 1));
  r.hashes[set][0] = n->hash;
  r.names[set][0] = n;
  return n;
}

// The table's name with these units, or null.
const InternedName* Search(const Table* t, std::uint32_t hash, const void* units, std::uint32_t length) {
  const std::uint32_t filed = Filed(hash), mask = t->capacity - 1;
  for (std::uint32_t i = filed & mask;; i = (i + 1) & mask) {  // where File starts
    const std::uint64_t slot = t->slots[i].load(std::memory_order_acquire);
    if (slot == 0) return nullptr;
    if (static_cast<std::uint32_t>(slot >> 32) == filed) {
      const InternedName* n = NameAt(static_cast<std::uint32_t>(slot));
      if (SameUnits(*n, units, length)) return n;
    }
  }
}

// Under g_writeLock: files a filed slot value in its first empty slot (the
// table has one).
void File(Table* t, std::uint64_t slot) {
  const std::uint32_t mask = t->capacity - 1;
  std::uint32_t i = static_cast<std::uint32_t>(slot >> 32) & mask;
  while (t->slots[i].load(std::memory_order_relaxed) != 0) i = (i + 1) & mask;
  t->slots[i].store(slot, std::memory_order_release);
}

// One block: the header, then the slots.
Table* NewTable(std::uint32_t capacity) {
  static_assert(sizeof(Table) % 8 == 0);
  auto* block = static_cast<unsigned char*>(std::calloc(1, sizeof(Table) + sizeof(std::uint64_t) * std::size_t{capacity}));
  if (!block) return nullptr;
  auto* t = reinterpret_cast<Table*>(block);
  t->capacity = capacity;
  t->slots = reinterpret_cast<std::atomic<std::uint64_t>*>(block + sizeof(Table));
  return t;
}

void FreeTable() {
  g_generation.fetch_add(1, std::memory_order_release);
  Table* t = g_table.load(std::memory_order_relaxed);
  g_table.store(nullptr, std::memory_order_release);
  g_count.store(0, std::memory_order_release);
  std::free(t);
  if (g_retired) {
    for (Table* old : *g_retired) std::free(old);
    delete g_retired;
    g_retired = nullptr;
  }
  for (std::uint32_t c = 0; c < g_chunkCount; ++c) {
    std::free(g_chunks[c].load(std::memory_order_relaxed));
    g_chunks[c].store(nullptr, std::memory_order_relaxed);
  }
  g_chunkCount = 0;
  g_chunkUsed = kChunkBytes;
  std::free(g_chunks);
  g_chunks = nullptr;
}

void ReleaseTable() {
  std::lock_guard<std::mutex> lock(g_writeLock);
  FreeTable();
  g_releaseQueued = false;
}

// Under g_writeLock: a new chunk of `bytes`, numbered; null when memory is short.
BYTE* NewChunk(std::size_t bytes, std::uint32_t* number) {
  if (!g_chunks) {
    g_chunks = static_cast<std::atomic<BYTE*>*>(std::calloc(kMaxChunks, sizeof(std::atomic<BYTE*>)));
    if (!g_chunks) return nullptr;
  }
  if (g_chunkCount == kMaxChunks) return nullptr;
  auto* chunk = static_cast<BYTE*>(std::malloc(bytes));
  if (!chunk) return nullptr;
  *number = g_chunkCount++;
  g_chunks[*number].store(chunk, std::memory_order_relaxed);  // published with the slot
  return chunk;
}

// Under g_writeLock: a new name, 8-aligned in the arena, and its reference.
InternedName* NewName(const void* units, std::uint32_t length, std::uint32_t hash, std::uint32_t* ref) {
  const std::size_t bytes = (sizeof(InternedName) + (std::size_t{length} + 1) * sizeof(WCHAR) + 7) / 8 * 8;
  BYTE* p;
  std::uint32_t number;
  if (bytes > kChunkBytes / 4) {
    p = NewChunk(bytes, &number);
    if (!p) return nullptr;
    *ref = number << kOffsetBits;
  } else {
    if (kChunkBytes - g_chunkUsed < bytes) {
      if (!NewChunk(kChunkBytes, &g_chunkRoom)) return nullptr;
      g_chunkUsed = 0;
    }
    p = g_chunks[g_chunkRoom].load(std::memory_order_relaxed) + g_chunkUsed;
    *ref = g_chunkRoom << kOffsetBits | static_cast<std::uint32_t>(g_chunkUsed / 8);
    g_chunkUsed += bytes;
  }
  auto* n = reinterpret_cast<InternedName*>(p);
  n->hash = hash;
  n->length = length;
  auto* text = const_cast<WCHAR*>(n->text());
  std::memcpy(text, units, std::size_t{length} * sizeof(WCHAR));
  text[length] = 0;
  return n;
}

std::uint64_t SlotOf(std::uint32_t hash, std::uint32_t ref) { return std::uint64_t{Filed(hash)} << 32 | ref; }

// Under g_writeLock: a table with room for one more name, grown (and the
// old one retired) when three quarters full.
Table* RoomForOne() {
  Table* t = g_table.load(std::memory_order_relaxed);
  const std::uint32_t n = g_count.load(std::memory_order_relaxed);
  if (t && std::uint64_t{n + 1} * 4 <= std::uint64_t{t->capacity} * 3) return t;
  if (t && t->capacity > 0x40000000u) return nullptr;
  Table* grown = NewTable(t ? t->capacity * 2 : kFirstCapacity);
  if (!grown) return nullptr;
  if (!g_retired) g_retired = new (std::nothrow) std::vector<Table*>();
  if (t) {
    if (!g_retired) {
      std::free(grown);
      return nullptr;
    }
    try {
      g_retired->push_back(t);
    } catch (...) {
      std::free(grown);
      return nullptr;
    }
    for (std::uint32_t i = 0; i < t->capacity; ++i) {
      if (const std::uint64_t slot = t->slots[i].load(std::memory_order_relaxed)) File(grown, slot);
    }
  }
  g_table.store(grown, std::memory_order_release);
  return grown;
}

const InternedName* Insert(const void* units, std::uint32_t length, std::uint32_t hash) {
  std::lock_guard<std::mutex> lock(g_writeLock);
  if (!g_releaseQueued) {
    Util::Misc::AddToDeadQueue(0, ReleaseTable);
    g_releaseQueued = true;
  }
  if (Table* t = g_table.load(std::memory_order_relaxed)) {
    if (const InternedName* n = Search(t, hash, units, length)) return n;  // a racing insertion won
  }
  Table* t = RoomForOne();
  if (!t) return nullptr;
  std::uint32_t ref;
  const InternedName* n = NewName(units, length, hash, &ref);
  if (!n) return nullptr;
  File(t, SlotOf(hash, ref));
  g_count.store(g_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return n;
}

// The key of the name hash, drawn once per process. Without a key a peer
// could send names that all share one hash and so one chain.
struct HashKey {
  std::uint64_t k0, k1;
};

HashKey DrawKey() {
  HashKey key{0x243F6A8885A308D3ull, 0x13198A2E03707344ull};
  std::uint64_t random[2];
  if (getrandom(random, sizeof random, 0) == static_cast<ssize_t>(sizeof random)) {
    key.k0 ^= random[0];
    key.k1 ^= random[1];
  } else {
    // No entropy source: the address layout still varies between processes.
    key.k0 ^= reinterpret_cast<std::uintptr_t>(&key);
    key.k1 ^= reinterpret_cast<std::uintptr_t>(&DrawKey);
  }
  return key;
}

const HashKey g_key = DrawKey();

// 64 x 64 -> 128 multiply, folded by xor.
inline std::uint64_t Mum(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

constexpr std::uint64_t kP0 = 0xA0761D6478BD642Full, kP1 = 0xE7037ED1A0B428DBull;

inline std::uint64_t Load8(const BYTE* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t Load4(const BYTE* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Keyed hash of `bytes` bytes, 16 at a time; the last 16 (or fewer) are
// read as two overlapping words, so short names take one step.
// Every byte read is first XORed with the matching byte of `mask` (eight
// equal bytes).
std::uint32_t KeyedHash(const BYTE* p, std::size_t bytes, std::uint64_t mask) {
  std::uint64_t seed = g_key.k0 ^ Mum(bytes ^ kP0, g_key.k1);
  std::uint64_t a = 0, b = 0;
  if (bytes <= 16) {
    if (bytes >= 8) {
      a = Load8(p) ^ mask;
      b = Load8(p + bytes - 8) ^ mask;
    } else if (bytes >= 4) {
      a = (Load4(p) ^ mask) & 0xFFFFFFFFu;
      b = (Load4(p + bytes - 4) ^ mask) & 0xFFFFFFFFu;
    } else if (bytes > 0) {
      a = (std::uint64_t{p[0]} | std::uint64_t{p[bytes / 2]} << 8 | std::uint64_t{p[bytes - 1]} << 16) ^
          (mask & 0xFFFFFFu);
    }
  } else {
    std::size_t i = 0;
    for (; i + 16 < bytes; i += 16) seed = Mum(Load8(p + i) ^ mask ^ kP0 ^ seed, Load8(p + i + 8) ^ mask ^ g_key.k1);
    a = Load8(p + bytes - 16) ^ mask;
    b = Load8(p + bytes - 8) ^ mask;
  }
  std::uint64_t h = Mum(a ^ g_key.k1 ^ kP1, b ^ seed);
  h = Mum(h ^ kP0, seed ^ kP1);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Units before the terminator, four at a time in aligned words: an aligned
// word never crosses a page, so reading past the terminator within it is
// safe, though outside the string as the sanitizers see it.
__attribute__((no_sanitize("address", "thread"))) std::uint32_t UnitCount(LPCWSTR name) {
  using Word = std::uint64_t __attribute__((may_alias));
  const WCHAR* p = name;
  for (; reinterpret_cast<std::uintptr_t>(p) % 8 != 0; ++p)
    if (!*p) return static_cast<std::uint32_t>(p - name);
  for (;; p += 4) {
    const std::uint64_t w = *reinterpret_cast<const Word*>(p);
    const std::uint64_t zero = (w - 0x0001000100010001ull) & ~w & 0x8000800080008000ull;
    if (zero) return static_cast<std::uint32_t>(p - name) + static_cast<std::uint32_t>(__builtin_ctzll(zero) / 16);
  }
}

// Length and hash of a zero-terminated name.
std::uint32_t MeasureName(LPCWSTR name, std::uint32_t* hash) {
  const std::uint32_t n = UnitCount(name);
  *hash = KeyedHash(reinterpret_cast<const BYTE*>(name), std::size_t{n} * 2, 0);
  return n;
}

}  // namespace

std::uint32_t NameHash(const void* units, std::uint32_t length) {
  return KeyedHash(static_cast<const BYTE*>(units), std::size_t{length} * 2, 0);
}

std::uint32_t MaskedNameHash(const void* bytes, std::uint32_t length, BYTE mask) {
  return KeyedHash(static_cast<const BYTE*>(bytes), std::size_t{length} * 2, 0x0101010101010101ull * mask);
}

namespace {

// Lookup behind the thread's recent names: the live table.
const InternedName* Find(std::uint32_t hash, const void* units, std::uint32_t length) {
  if (const InternedName* n = Recent(hash, units, length)) return n;
  const Table* t = g_table.load(std::memory_order_acquire);
  return t ? Remember(Search(t, hash, units, length)) : nullptr;
}

const InternedName* Intern(std::uint32_t hash, const void* units, std::uint32_t length) {
  if (const InternedName* n = Find(hash, units, length)) return n;
  return Remember(Insert(units, length, hash));
}

}  // namespace

const InternedName* FindName(const void* units, std::uint32_t length) {
  return Find(NameHash(units, length), units, length);
}

const InternedName* InternName(const void* units, std::uint32_t length) {
  return Intern(NameHash(units, length), units, length);
}

const InternedName* InternName(const void* units, std::uint32_t length, std::uint32_t hash) {
  return Intern(hash, units, length);
}

const InternedName* FindName(LPCWSTR name) {
  std::uint32_t hash;
  const std::uint32_t length = MeasureName(name, &hash);
  return Find(hash, name, length);
}

const InternedName* InternName(LPCWSTR name) {
  std::uint32_t hash;
  const std::uint32_t length = MeasureName(name, &hash);
  return Intern(hash, name, length);
}

std::uint32_t NameTableEntryCountForTesting() { return g_count.load(std::memory_order_acquire); }

std::uint32_t LongestChainForTesting() {
  std::lock_guard<std::mutex> lock(g_writeLock);
  const Table* t = g_table.load(std::memory_order_relaxed);
  std::vector<std::uint32_t> hashes;
  for (std::uint32_t i = 0; t && i < t->capacity; ++i) {
    if (const std::uint64_t slot = t->slots[i].load(std::memory_order_relaxed)) hashes.push_back(NameAt(static_cast<std::uint32_t>(slot))->hash);
  }
  std::sort(hashes.begin(), hashes.end());
  std::uint32_t longest = 0;
  for (std::size_t i = 0, j = 0; i < hashes.size(); i = j) {
    while (j < hashes.size() && hashes[j] == hashes[i]) ++j;
    longest = std::max(longest, static_cast<std::uint32_t>(j - i));
  }
  return longest;
}

void ReleaseNameTableForTesting() {
  std::lock_guard<std::mutex> lock(g_writeLock);
  FreeTable();  // still queued for the unload
}

}  // namespace nimbic::data
