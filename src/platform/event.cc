// Manual-reset events. A HANDLE is (generation << kIndexBits | index + 1)
// into a table of slots that is never freed, so any value can be checked
// without a lock: one atomic word per slot holds the generation, the open
// flag, the signalled flag and the count of waits using the slot. Set,
// Reset and a test without waiting are a single compare-and-swap or load;
// the slot's mutex is taken only to register a blocked waiter or to wake one.
#include <nimbic/platform/event.h>

#include "platform/event_limit.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace nimbic::platform {
namespace {

constexpr unsigned kIndexBits = 21;  // index + 1 must fit
constexpr std::uint32_t kChunkSize = 256;
constexpr std::uint32_t kMaxChunks = 4096;  // 1M events
constexpr std::uint32_t kMaxSlots = kChunkSize * kMaxChunks;

// Slot word: generation in the high 32 bits, the waits holding the slot in
// bits 2..31, open in bit 1, signalled in bit 0.
constexpr std::uint64_t kSignalled = 1;
constexpr std::uint64_t kOpen = 2;
constexpr std::uint64_t kRef = 4;
constexpr std::uint64_t kRefMask = 0xFFFFFFFCull;

std::uint32_t GenOf(std::uint64_t word) { return static_cast<std::uint32_t>(word >> 32); }

// A thread blocked in a wait; lives on its stack, reachable from the slots
// it is registered with until it removes itself.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
};

struct Slot {
  std::atomic<std::uint64_t> word{0};
  std::atomic<std::uint32_t> waiting{0};  // entries in waiters
  std::mutex mu;                          // guards waiters
  std::vector<Waiter*> waiters;
  std::uint32_t index = 0;
};

// Wakes the blocked waits registered with the slot, after its word changed.
void WakeWaiters(Slot* slot);

class EventTable {
 public:
  HANDLE Create(bool signalled);
  BOOL Set(HANDLE h);
  BOOL Reset(HANDLE h);
  BOOL Close(HANDLE h);
  // The slot of an open event with a reference held for a wait, or null.
  Slot* Acquire(HANDLE h);
  void Release(Slot* slot);
  std::uint32_t SetLimit(std::uint32_t limit) {
    std::lock_guard lock(mu_);
    std::uint32_t old = limit_;
    limit_ = limit < kMaxSlots ? limit : kMaxSlots;
    return old;
  }
  std::uint32_t Used() {
    std::lock_guard lock(mu_);
    return used_;
  }
  // The slot an open handle names, with the generation to compare, or null.
  Slot* Find(HANDLE h, std::uint32_t* gen) const;
  // Replaces the word of the open event h with next(word) (a generation is
  // never 0, so 0 refuses the change; the same word leaves it). Returns the
  // slot and the word replaced, or null for a handle that is no open event.
  template <class Next>
  Slot* Update(HANDLE h, Next next, std::uint64_t* before) const;

 private:
  Slot* SlotAt(std::uint32_t index) const {
    Slot* chunk = chunks_[index / kChunkSize].load(std::memory_order_acquire);
    return chunk ? chunk + index % kChunkSize : nullptr;
  }
  // Returns a slot with no handle and no wait to the free list.
  void Free(Slot* slot, std::uint64_t word);

  std::array<std::atomic<Slot*>, kMaxChunks> chunks_{};
  std::mutex mu_;  // guards free_ and the growth of the table
  std::vector<std::uint32_t> free_;
  std::uint32_t used_ = 0;  // slots handed out so far
  std::uint32_t limit_ = kMaxSlots;
};

EventTable& Table() {
  // Never destroyed: a worker may still wait while the process exits.
  static EventTable* table = new EventTable;
  return *table;
}

HANDLE MakeHandle(std::uint32_t gen, std::uint32_t index) {
  std::uint64_t v = (static_cast<std::uint64_t>(gen) << kIndexBits) | (index + 1);
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(v));
}

HANDLE EventTable::Create(bool signalled) {
  std::uint32_t index;
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (used_ >= limit_) return nullptr;
      index = used_;
      std::uint32_t c = index / kChunkSize;
      if (!chunks_[c].load(std::memory_order_relaxed)) {
        Slot* chunk = new (std::nothrow) Slot[kChunkSize];
        if (!chunk) return nullptr;
        for (std::uint32_t i = 0; i < kChunkSize; ++i) {
          chunk[i].word.store(std::uint64_t{1} << 32);
          chunk[i].index = c * kChunkSize + i;
        }
        chunks_[c].store(chunk, std::memory_order_release);
      }
      ++used_;
    }
  }
  Slot* slot = SlotAt(index);
  std::uint64_t word = slot->word.load(std::memory_order_relaxed);
  slot->word.store(word | kOpen | (signalled ? kSignalled : 0), std::memory_order_seq_cst);
  return MakeHandle(GenOf(word), index);
}

Slot* EventTable::Find(HANDLE h, std::uint32_t* gen) const {
  std::uint64_t v = reinterpret_cast<std::uintptr_t>(h);
  std::uint64_t index1 = v & ((std::uint64_t{1} << kIndexBits) - 1);
  std::uint64_t g = v >> kIndexBits;
  if (index1 == 0 || index1 > kMaxSlots || g > 0xFFFFFFFFull) return nullptr;
  Slot* slot = SlotAt(static_cast<std::uint32_t>(index1 - 1));
  if (!slot) return nullptr;
  *gen = static_cast<std::uint32_t>(g);
  return slot;
}

bool IsOpen(std::uint64_t word, std::uint32_t gen) { return GenOf(word) == gen && (word & kOpen); }

template <class Next>
Slot* EventTable::Update(HANDLE h, Next next, std::uint64_t* before) const {
  std::uint32_t gen;
  Slot* slot = Find(h, &gen);
  if (!slot) return nullptr;
  std::uint64_t word = slot->word.load(std::memory_order_seq_cst);
  std::uint64_t updated;
  do {
    if (!IsOpen(word, gen)) return nullptr;
    updated = next(word);
    if (updated == 0) return nullptr;
    if (updated == word) break;
  } while (!slot->word.compare_exchange_weak(word, updated, std::memory_order_seq_cst));
  if (before) *before = word;
  return slot;
}

BOOL EventTable::Set(HANDLE h) {
  std::uint64_t before;
  Slot* slot = Update(h, [](std::uint64_t w) { return w | kSignalled; }, &before);
  if (!slot) return FALSE;
  if (!(before & kSignalled)) WakeWaiters(slot);
  return TRUE;
}

void WakeWaiters(Slot* slot) {
  // A waiter counts itself in before it tests the word, and the caller tests
  // the count after changing the word, so one of the two sees the other.
  if (slot->waiting.load(std::memory_order_seq_cst) == 0) return;
  std::lock_guard lock(slot->mu);
  for (Waiter* w : slot->waiters) {
    {
      std::lock_guard wl(w->mu);
      w->woken = true;
    }
    w->cv.notify_one();  // the waiter cannot leave: it needs slot->mu to unregister
  }
}

BOOL EventTable::Reset(HANDLE h) {
  return Update(h, [](std::uint64_t w) { return w & ~kSignalled; }, nullptr) ? TRUE : FALSE;
}

BOOL EventTable::Close(HANDLE h) {
  std::uint64_t before;
  Slot* slot = Update(h, [](std::uint64_t w) { return w & ~kOpen; }, &before);
  if (!slot) return FALSE;
  if ((before & kRefMask) == 0) {
    Free(slot, before);
  } else {
    WakeWaiters(slot);  // their waits fail now: nothing can set the event any more
  }
  return TRUE;
}

Slot* EventTable::Acquire(HANDLE h) {
  // A full count of waits on one event refuses one more.
  return Update(h, [](std::uint64_t w) { return (w & kRefMask) == kRefMask ? 0 : w + kRef; }, nullptr);
}

void EventTable::Release(Slot* slot) {
  std::uint64_t word = slot->word.fetch_sub(kRef, std::memory_order_acq_rel) - kRef;
  if ((word & kRefMask) == 0 && !(word & kOpen)) Free(slot, word);  // the last wait on a closed event
}

void EventTable::Free(Slot* slot, std::uint64_t word) {
  // A new generation makes every handle of the closed event stale.
  std::uint32_t gen = GenOf(word) + 1;
  if (gen == 0) gen = 1;
  slot->word.store(static_cast<std::uint64_t>(gen) << 32, std::memory_order_release);
  std::lock_guard lock(mu_);
  free_.push_back(slot->index);
}

// Index of the first signalled slot, or -1.
int FirstSignalled(Slot* const* slots, DWORD count) {
  for (DWORD i = 0; i < count; ++i)
    if (slots[i]->word.load(std::memory_order_seq_cst) & kSignalled) return static_cast<int>(i);
  return -1;
}

// Whether one of the slots was closed while a wait holds it.
bool AnyClosed(Slot* const* slots, DWORD count) {
  for (DWORD i = 0; i < count; ++i)
    if (!(slots[i]->word.load(std::memory_order_seq_cst) & kOpen)) return true;
  return false;
}

// A wait that does not block takes no references: slots are never freed,
// so testing one that is being closed is harmless.
DWORD Test(DWORD count, const HANDLE* events) {
  EventTable& table = Table();
  DWORD found = WAIT_TIMEOUT;
  for (DWORD i = 0; i < count; ++i) {
    std::uint32_t gen;
    Slot* slot = table.Find(events[i], &gen);
    if (!slot) return WAIT_FAILED;
    std::uint64_t word = slot->word.load(std::memory_order_acquire);
    if (!IsOpen(word, gen)) return WAIT_FAILED;
    if ((word & kSignalled) && found == WAIT_TIMEOUT) found = WAIT_OBJECT_0 + i;
  }
  return found;
}

DWORD Wait(DWORD count, const HANDLE* events, DWORD timeoutMs) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !events) return WAIT_FAILED;
  // A wait that needs not block costs no more than a test.
  DWORD tested = Test(count, events);
  if (timeoutMs == 0 || tested != WAIT_TIMEOUT) return tested;
  EventTable& table = Table();
  Slot* slots[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    slots[i] = table.Acquire(events[i]);
    if (!slots[i]) {
      for (DWORD j = 0; j < i; ++j) table.Release(slots[j]);
      return WAIT_FAILED;
    }
  }
  int found = FirstSignalled(slots, count);
  bool closed = false;
  if (found < 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Waiter waiter;
    for (DWORD i = 0; i < count; ++i) {
      std::lock_guard lock(slots[i]->mu);
      slots[i]->waiters.push_back(&waiter);
      slots[i]->waiting.fetch_add(1, std::memory_order_seq_cst);
    }
    for (;;) {
      found = FirstSignalled(slots, count);
      if (found >= 0) break;
      closed = AnyClosed(slots, count);
      if (closed) break;
      std::unique_lock lock(waiter.mu);
      if (timeoutMs == INFINITE) {
        waiter.cv.wait(lock, [&] { return waiter.woken; });
      } else if (!waiter.cv.wait_until(lock, deadline, [&] { return waiter.woken; })) {
        lock.unlock();
        found = FirstSignalled(slots, count);
        closed = found < 0 && AnyClosed(slots, count);
        break;
      }
      waiter.woken = false;
    }
    for (DWORD i = 0; i < count; ++i) {
      std::lock_guard lock(slots[i]->mu);
      auto& list = slots[i]->waiters;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == &waiter) {
          list.erase(it);
          break;
        }
      }
      slots[i]->waiting.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  for (DWORD i = 0; i < count; ++i) table.Release(slots[i]);
  if (found >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(found);
  return closed ? WAIT_FAILED : WAIT_TIMEOUT;
}

}  // namespace

std::uint32_t SetEventLimitForTesting(std::uint32_t limit) { return Table().SetLimit(limit); }

std::uint32_t EventSlotsUsedForTesting() { return Table().Used(); }

}  // namespace nimbic::platform

using nimbic::platform::Table;

HANDLE CreateEventW(void* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (attributes || !manualReset || name) return nullptr;
  return Table().Create(initialState != 0);
}

BOOL SetEvent(HANDLE event) { return Table().Set(event); }

BOOL ResetEvent(HANDLE event) { return Table().Reset(event); }

BOOL CloseHandle(HANDLE event) { return Table().Close(event); }

DWORD WaitForSingleObject(HANDLE event, DWORD timeoutMs) {
  return nimbic::platform::Wait(1, &event, timeoutMs);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* events, BOOL waitAll, DWORD timeoutMs) {
  if (waitAll) return WAIT_FAILED;
  return nimbic::platform::Wait(count, events, timeoutMs);
}
