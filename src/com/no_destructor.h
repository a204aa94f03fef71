// NoDestructor<T>: a T built in place in static storage and never destroyed,
// for process-wide state that static destructors and the unload drain may
// still use. It holds no heap block of its own, so unloading the library
// leaves nothing behind.
#pragma once

#include <new>
#include <utility>

namespace nimbic::com {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace nimbic::com
