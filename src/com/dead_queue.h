// The shutdown queue: clean-up functions kept in ascending priority (stable
// for equal priorities). Stages 100, 102 and 104 run their own priority;
// whatever is left runs at library unload. Only the owner thread runs
// entries; any thread may add them.
#pragma once

#include <mutex>
#include <vector>

namespace nimbic::com {

template <class T>
class NoDestructor;

class DeadQueue {
 public:
  using Function = void (*)();

  // Never destroyed, so it outlives every static object that queues into it.
  static DeadQueue& Instance();

  // Inserts before the first entry of greater priority; a null fn is ignored.
  void Add(int priority, Function fn);
  // Owner thread only (else nothing happens): takes every entry of this
  // priority out of the queue, then calls them in queue order without
  // holding the queue's lock, so a clean-up may queue new entries.
  void RunStage(int priority);
  // At unload. On the owner thread calls every entry front to back
  // (including entries queued meanwhile) and empties the queue; on any other
  // thread empties it without calling anything.
  void Drain();

 private:
  struct Entry {
    int priority;
    Function fn;
  };
  friend class NoDestructor<DeadQueue>;
  DeadQueue() = default;

  std::mutex lock_;
  std::vector<Entry> entries_;
};

}  // namespace nimbic::com
