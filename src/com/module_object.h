// The module object: one per process. Counts live component objects and
// server locks (the unload query answers from it), owns the module lock that
// guards lazy class-factory creation, and remembers the owner thread.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include <nimbic/platform/types.h>

namespace nimbic::com {

// The module's project name; also the source name of its log lines.
inline constexpr char16_t kProjectName[] = u"NimbicDllBuild";

template <class T>
class NoDestructor;

class CNimbicDllBuildModule {
 public:
  // Never destroyed: static objects of any translation unit may use it
  // while the library unloads.
  static CNimbicDllBuildModule& Instance();

  // One per live component object and per outstanding LockServer(TRUE).
  LONG Lock() { return ++lock_count_; }
  LONG Unlock() { return --lock_count_; }
  LONG LockCount() const { return lock_count_.load(); }

  // False when the module could not initialise; no factory is handed out.
  bool Initialized() const { return initialized_.load(); }
  // Test seam: simulate a failed initialisation.
  void SetInitializedForTesting(bool value) { initialized_ = value; }

  std::recursive_mutex& ModuleLock() { return lock_; }

  // The thread that loaded the library; set at process attach.
  void RecordOwnerThread() { owner_thread_ = std::this_thread::get_id(); }
  bool IsOwnerThread() const { return std::this_thread::get_id() == owner_thread_.load(); }

 private:
  friend class NoDestructor<CNimbicDllBuildModule>;
  CNimbicDllBuildModule() = default;

  std::atomic<LONG> lock_count_{0};
  std::atomic<bool> initialized_{true};
  std::recursive_mutex lock_;
  std::atomic<std::thread::id> owner_thread_{std::this_thread::get_id()};
};

// Holds one module lock for its own lifetime.
class ModuleLockHolder {
 public:
  ModuleLockHolder() { CNimbicDllBuildModule::Instance().Lock(); }
  ~ModuleLockHolder() { CNimbicDllBuildModule::Instance().Unlock(); }
  ModuleLockHolder(const ModuleLockHolder&) = delete;
  ModuleLockHolder& operator=(const ModuleLockHolder&) = delete;
};

}  // namespace nimbic::com
