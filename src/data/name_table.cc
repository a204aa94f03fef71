#include "data/name_table.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <nimbic/module/module.h>

namespace nimbic::data {
namespace {

// A name and the next one with the same hash. Nodes are immutable once
// published (only `next` is ever written) and live until the table's release.
struct Node {
  std::atomic<Node*> next;
  InternedName name;  // its units follow the node
};
static_assert(sizeof(Node) == 16, "the units follow the node directly");

struct Entry {
  std::atomic<std::uint32_t> hash;
  std::atomic<Node*> head;
};

struct Table {
  alignas(Entry) std::uint32_t capacity;
  Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
};
static_assert(sizeof(Table) % alignof(Entry) == 0);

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

bool SameUnits(const InternedName& n, const void* units, std::uint32_t length) {
  return n.length == length && std::memcmp(n.text(), units, std::size_t{length} * 2) == 0;
}

const InternedName* SearchChain(Node* node, const void* units, std::uint32_t length) {
  for (; node; node = node->next.load(std::memory_order_acquire)) {
    if (SameUnits(node->name, units, length)) return &node->name;
  }
  return nullptr;
}

// Index of the first entry whose hash is not below `hash`.
std::uint32_t LowerBound(Table* t, std::uint32_t n, std::uint32_t hash) {
  Entry* e = t->entries();
  std::uint32_t lo = 0, hi = n;
  while (lo < hi) {
    std::uint32_t mid = lo + (hi - lo) / 2;
    if (e[mid].hash.load(std::memory_order_relaxed) < hash) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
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
      if (i < n && t->entries()[i].hash.load(std::memory_order_relaxed) == hash) {
        head = t->entries()[i].head.load(std::memory_order_acquire);
      }
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g_seq.load(std::memory_order_relaxed) == before) return head;
  }
}

Table* NewTable(std::uint32_t capacity) {
  auto* t = static_cast<Table*>(std::calloc(1, sizeof(Table) + sizeof(Entry) * std::size_t{capacity}));
  if (t) t->capacity = capacity;
  return t;
}

void FreeTable() {
  Table* t = g_table.load(std::memory_order_relaxed);
  if (t) {
    const std::uint32_t n = g_count.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < n; ++i) {
      Node* node = t->entries()[i].head.load(std::memory_order_relaxed);
      while (node) {
        Node* next = node->next.load(std::memory_order_relaxed);
        std::free(node);
        node = next;
      }
    }
  }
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
      grown->entries()[i].hash.store(t->entries()[i].hash.load(std::memory_order_relaxed), std::memory_order_relaxed);
      grown->entries()[i].head.store(t->entries()[i].head.load(std::memory_order_relaxed), std::memory_order_relaxed);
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
  Table* t = g_table.load(std::memory_order_relaxed);
  std::uint32_t n = g_count.load(std::memory_order_relaxed);
  std::uint32_t i = t ? LowerBound(t, n, hash) : 0;
  if (t && i < n && t->entries()[i].hash.load(std::memory_order_relaxed) == hash) {
    Node* tail = t->entries()[i].head.load(std::memory_order_relaxed);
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
  Entry* e = t->entries();
  for (std::uint32_t k = n; k > i; --k) {
    e[k].hash.store(e[k - 1].hash.load(std::memory_order_relaxed), std::memory_order_relaxed);
    e[k].head.store(e[k - 1].head.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  e[i].hash.store(hash, std::memory_order_relaxed);
  e[i].head.store(node, std::memory_order_relaxed);
  g_count.store(n + 1, std::memory_order_relaxed);
  g_seq.store(seq + 2, std::memory_order_release);
  return &node->name;
}

inline std::uint32_t Step(std::uint32_t h, WCHAR c) { return ((h >> 13) | (h << 19)) + c; }

// Length and hash of a zero-terminated name in one pass.
std::uint32_t MeasureName(LPCWSTR name, std::uint32_t* hash) {
  std::uint32_t h = 0, n = 0;
  for (; name[n]; ++n) h = Step(h, name[n]);
  *hash = h;
  return n;
}

}  // namespace

std::uint32_t NameHash(const void* units, std::uint32_t length) {
  std::uint32_t h = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    WCHAR c;
    std::memcpy(&c, reinterpret_cast<const BYTE*>(units) + 2 * std::size_t{i}, 2);
    h = Step(h, c);
  }
  return h;
}

const InternedName* FindName(const void* units, std::uint32_t length) {
  const std::uint32_t hash = NameHash(units, length);
  return SearchChain(FindChain(hash), units, length);
}

const InternedName* InternName(const void* units, std::uint32_t length) {
  const std::uint32_t hash = NameHash(units, length);
  if (const InternedName* found = SearchChain(FindChain(hash), units, length)) return found;
  return Insert(units, length, hash);
}

const InternedName* FindName(LPCWSTR name) {
  std::uint32_t hash;
  const std::uint32_t length = MeasureName(name, &hash);
  return SearchChain(FindChain(hash), name, length);
}

const InternedName* InternName(LPCWSTR name) {
  std::uint32_t hash;
  const std::uint32_t length = MeasureName(name, &hash);
  if (const InternedName* found = SearchChain(FindChain(hash), name, length)) return found;
  return Insert(name, length, hash);
}

std::uint32_t NameTableEntryCount() { return g_count.load(std::memory_order_acquire); }

void ReleaseNameTableForTesting() {
  std::lock_guard<std::mutex> lock(g_writeLock);
  FreeTable();  // still queued for the unload
}

}  // namespace nimbic::data
