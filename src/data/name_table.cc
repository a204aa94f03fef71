#include "data/name_table.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include <sys/random.h>

#include <nimbic/com/dead_queue.h>

namespace nimbic::data {
namespace {

// A name and the next one with the same hash. Nodes are immutable once
// published (only `next` is ever written) and live until the table's release.
struct Node {
  std::atomic<Node*> next;
  InternedName name;  // its units follow the node
};
static_assert(sizeof(Node) == 16, "the units follow the node directly");

// Entries sorted by hash, as two parallel arrays: the hashes packed
// densely, and each hash's chain of names. The binary search runs over
// every 16th hash (small enough to stay in the first-level cache), then
// scans one run of 16.
constexpr std::uint32_t kRun = 16;
struct Table {
  std::uint32_t capacity;
  std::atomic<std::uint32_t>* hashes;
  std::atomic<Node*>* heads;
  std::atomic<std::uint32_t>* summary;  // summary[k] = hashes[k * kRun]
};

constexpr std::uint32_t kGrowth = 400;

// Readers take no lock: they read g_seq before and after a search and retry
// when an insertion ran meanwhile (odd while one is moving entries). Old
// tables stay allocated until the release, so a reader never touches freed
// memory.
std::atomic<std::uint32_t> g_seq{0};
std::atomic<Table*> g_table{nullptr};
std::atomic<std::uint32_t> g_count{0};
std::mutex g_writeLock;
std::vector<Table*>* g_retired = nullptr;  // under g_writeLock
bool g_releaseQueued = false;              // under g_writeLock

// Each thread remembers the names it met last, one per bucket, so that a
// message read or built again finds its names without the search. Freeing
// the table moves the generation on, which empties every thread's memory.
std::atomic<std::uint32_t> g_generation{1};
constexpr std::uint32_t kRecentBits = 8;
struct RecentNames {
  std::uint32_t generation = 0;
  const InternedName* names[1u << kRecentBits] = {};
};
thread_local RecentNames t_recent;

std::uint32_t RecentBucket(std::uint32_t hash) { return (hash * 0x9E3779B1u) >> (32 - kRecentBits); }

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
    std::fill(std::begin(r.names), std::end(r.names), nullptr);
    r.generation = generation;
    return nullptr;
  }
  const InternedName* n = r.names[RecentBucket(hash)];
  return n && n->hash == hash && SameUnits(*n, units, length) ? n : nullptr;
}

const InternedName* Remember(const InternedName* n) {
  if (n) t_recent.names[RecentBucket(n->hash)] = n;
  return n;
}

const InternedName* SearchChain(Node* node, const void* units, std::uint32_t length) {
  for (; node; node = node->next.load(std::memory_order_acquire)) {
    if (SameUnits(node->name, units, length)) return &node->name;
  }
  return nullptr;
}

// Index of the first of n values not below `hash` (branch-free halving).
std::uint32_t LowerBound(const std::atomic<std::uint32_t>* values, std::uint32_t n, std::uint32_t hash) {
  if (n == 0) return 0;
  const std::atomic<std::uint32_t>* base = values;
  while (n > 1) {
    const std::uint32_t half = n / 2;
    const std::uint32_t below = base[half - 1].load(std::memory_order_relaxed) < hash;
    base += half & (0u - below);  // arithmetic, not a branch: the outcome is random
    n -= half;
  }
  return static_cast<std::uint32_t>(base - values) + (base->load(std::memory_order_relaxed) < hash);
}

// Index of the first of the table's n entries whose hash is not below `hash`.
std::uint32_t LowerBound(const Table* t, std::uint32_t n, std::uint32_t hash) {
  const std::uint32_t k = LowerBound(t->summary, (n + kRun - 1) / kRun, hash);
  if (k == 0) return 0;
  // hashes[(k - 1) * kRun] < hash, and hashes[k * kRun] >= hash when it exists.
  const std::uint32_t end = std::min(n, k * kRun);
  std::uint32_t i = (k - 1) * kRun + 1;
  while (i < end && t->hashes[i].load(std::memory_order_relaxed) < hash) ++i;
  return i;
}

// Under g_writeLock: refreshes the summary from entry `from` on.
void RefreshSummary(Table* t, std::uint32_t n, std::uint32_t from) {
  for (std::uint32_t k = from / kRun; k * kRun < n; ++k) {
    t->summary[k].store(t->hashes[k * kRun].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
}

// The chain of names with this hash, read consistently with writers.
Node* FindChain(std::uint32_t hash) {
  for (;;) {
    const std::uint32_t before = g_seq.load(std::memory_order_acquire);
    if (before & 1) continue;
    Table* t = g_table.load(std::memory_order_acquire);
    Node* head = nullptr;
    if (t) {
      const std::uint32_t n = std::min(g_count.load(std::memory_order_relaxed), t->capacity);
      const std::uint32_t i = LowerBound(t, n, hash);
      if (i < n && t->hashes[i].load(std::memory_order_relaxed) == hash) {
        head = t->heads[i].load(std::memory_order_acquire);
      }
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g_seq.load(std::memory_order_relaxed) == before) return head;
  }
}

// One block: the header, the summary, the hashes, then the heads.
Table* NewTable(std::uint32_t capacity) {
  auto round8 = [](std::size_t n) { return (n + 7) / 8 * 8; };
  const std::size_t summaryAt = round8(sizeof(Table));
  const std::size_t hashesAt = summaryAt + round8(sizeof(std::uint32_t) * ((std::size_t{capacity} + kRun - 1) / kRun));
  const std::size_t headsAt = hashesAt + round8(sizeof(std::uint32_t) * std::size_t{capacity});
  auto* block = static_cast<unsigned char*>(std::calloc(1, headsAt + sizeof(Node*) * std::size_t{capacity}));
  if (!block) return nullptr;
  auto* t = reinterpret_cast<Table*>(block);
  t->capacity = capacity;
  t->summary = reinterpret_cast<std::atomic<std::uint32_t>*>(block + summaryAt);
  t->hashes = reinterpret_cast<std::atomic<std::uint32_t>*>(block + hashesAt);
  t->heads = reinterpret_cast<std::atomic<Node*>*>(block + headsAt);
  return t;
}

void FreeTable() {
  Table* t = g_table.load(std::memory_order_relaxed);
  if (t) {
    const std::uint32_t n = g_count.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < n; ++i) {
      Node* node = t->heads[i].load(std::memory_order_relaxed);
      while (node) {
        Node* next = node->next.load(std::memory_order_relaxed);
        std::free(node);
        node = next;
      }
    }
  }
  g_generation.fetch_add(1, std::memory_order_release);
  g_seq.fetch_add(2, std::memory_order_release);
  g_table.store(nullptr, std::memory_order_release);
  g_count.store(0, std::memory_order_release);
  std::free(t);
  if (g_retired) {
    for (Table* old : *g_retired) std::free(old);
    delete g_retired;
    g_retired = nullptr;
  }
}

void ReleaseTable() {
  std::lock_guard<std::mutex> lock(g_writeLock);
  FreeTable();
  g_releaseQueued = false;
}

Node* NewNode(const void* units, std::uint32_t length, std::uint32_t hash) {
  const std::size_t bytes = sizeof(Node) + (std::size_t{length} + 1) * sizeof(WCHAR);
  auto* node = static_cast<Node*>(std::malloc(bytes));
  if (!node) return nullptr;
  new (&node->next) std::atomic<Node*>(nullptr);
  node->name.hash = hash;
  node->name.length = length;
  auto* text = const_cast<WCHAR*>(node->name.text());
  std::memcpy(text, units, std::size_t{length} * sizeof(WCHAR));
  text[length] = 0;
  return node;
}

// Under g_writeLock: a table with room for one more entry, grown (and the
// old one retired) when full. Growth is by at least 400 entries and at
// least half the size, so retired tables stay within the live one's size.
Table* RoomForOne() {
  Table* t = g_table.load(std::memory_order_relaxed);
  const std::uint32_t n = g_count.load(std::memory_order_relaxed);
  if (t && n < t->capacity) return t;
  std::uint32_t capacity = t ? t->capacity : 0;
  std::uint32_t add = std::max(kGrowth, (capacity / 2 + kGrowth - 1) / kGrowth * kGrowth);
  Table* grown = NewTable(capacity + add);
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
    for (std::uint32_t i = 0; i < n; ++i) {
      grown->hashes[i].store(t->hashes[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
      grown->heads[i].store(t->heads[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    RefreshSummary(grown, n, 0);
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
  Table* t = g_table.load(std::memory_order_relaxed);
  std::uint32_t n = g_count.load(std::memory_order_relaxed);
  std::uint32_t i = t ? LowerBound(t, n, hash) : 0;
  if (t && i < n && t->hashes[i].load(std::memory_order_relaxed) == hash) {
    Node* tail = t->heads[i].load(std::memory_order_relaxed);
    for (;;) {
      if (SameUnits(tail->name, units, length)) return &tail->name;  // a racing insertion won
      Node* next = tail->next.load(std::memory_order_relaxed);
      if (!next) break;
      tail = next;
    }
    Node* node = NewNode(units, length, hash);
    if (!node) return nullptr;
    tail->next.store(node, std::memory_order_release);
    return &node->name;
  }
  Node* node = NewNode(units, length, hash);
  if (!node) return nullptr;
  t = RoomForOne();
  if (!t) {
    std::free(node);
    return nullptr;
  }
  const std::uint32_t seq = g_seq.load(std::memory_order_relaxed);
  g_seq.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (std::uint32_t k = n; k > i; --k) {
    t->hashes[k].store(t->hashes[k - 1].load(std::memory_order_relaxed), std::memory_order_relaxed);
    t->heads[k].store(t->heads[k - 1].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  t->hashes[i].store(hash, std::memory_order_relaxed);
  t->heads[i].store(node, std::memory_order_relaxed);
  RefreshSummary(t, n + 1, i);
  g_count.store(n + 1, std::memory_order_relaxed);
  g_seq.store(seq + 2, std::memory_order_release);
  return &node->name;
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

// Keyed hash of `bytes` bytes, 8 at a time.
std::uint32_t KeyedHash(const BYTE* p, std::size_t bytes) {
  std::uint64_t h = g_key.k0 ^ Mum(bytes ^ kP0, g_key.k1);
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = Mum(h ^ w ^ kP0, g_key.k1 ^ kP1);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, p + i, bytes - i);
  h = Mum(h ^ tail ^ kP1, g_key.k1 ^ kP0);
  h = Mum(h ^ g_key.k0, kP1);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Length and hash of a zero-terminated name.
std::uint32_t MeasureName(LPCWSTR name, std::uint32_t* hash) {
  std::uint32_t n = 0;
  while (name[n]) ++n;
  *hash = KeyedHash(reinterpret_cast<const BYTE*>(name), std::size_t{n} * 2);
  return n;
}

}  // namespace

std::uint32_t NameHash(const void* units, std::uint32_t length) {
  return KeyedHash(static_cast<const BYTE*>(units), std::size_t{length} * 2);
}

namespace {

// Lookup behind the thread's recent names: the table's binary search.
const InternedName* Find(std::uint32_t hash, const void* units, std::uint32_t length) {
  if (const InternedName* n = Recent(hash, units, length)) return n;
  return Remember(SearchChain(FindChain(hash), units, length));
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
  const std::uint32_t n = g_count.load(std::memory_order_relaxed);
  std::uint32_t longest = 0;
  for (std::uint32_t i = 0; t && i < n; ++i) {
    std::uint32_t length = 0;
    for (Node* node = t->heads[i].load(std::memory_order_relaxed); node; node = node->next.load(std::memory_order_relaxed)) ++length;
    longest = std::max(longest, length);
  }
  return longest;
}

void ReleaseNameTableForTesting() {
  std::lock_guard<std::mutex> lock(g_writeLock);
  FreeTable();  // still queued for the unload
}

}  // namespace nimbic::data
