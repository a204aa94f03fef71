// Readiness notices for file descriptors, delivered by the calling thread's
// message loop. Watches are one-shot: after a notice the watch stays silent
// until its owner re-arms it with ModifyFdWatch, which lets the socket layer
// ask for "readable again" only after it has read.
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace nimbic::platform {

using WatchId = std::uint64_t;  // 0 = none
// Gets the epoll bits that were ready (EPOLLIN, EPOLLOUT, EPOLLPRI,
// EPOLLRDHUP, and EPOLLERR / EPOLLHUP, which are reported even when not asked).
using FdCallback = std::function<void(std::uint32_t revents)>;

// Watches fd on the calling thread's loop for `events` (epoll bits; 0 =
// registered but disarmed). Returns 0 when fd cannot be watched (bad fd, or
// fd is already watched on this loop). The watch must be removed before fd
// is closed.
WatchId AddFdWatch(int fd, std::uint32_t events, FdCallback cb);
// Re-arms the watch with a new interest set (0 disarms it). A notice taken
// from the kernel under the previous arming and not yet delivered is
// dropped. False for an unknown id (or one of another thread).
bool ModifyFdWatch(WatchId id, std::uint32_t events);
// Removes the watch; safe from inside its own callback (the callback object
// lives until that call returns). False for an unknown id.
bool RemoveFdWatch(WatchId id);

// The watch table of one loop; owned and used only by the loop's thread.
class FdWatchSet {
 public:
  explicit FdWatchSet(int epollFd) : epoll_fd_(epollFd) {}

  WatchId Add(int fd, std::uint32_t events, FdCallback cb);
  bool Modify(WatchId id, std::uint32_t events);
  bool Remove(WatchId id);
  // Delivers a notice whose epoll data came from this set.
  void Deliver(std::uint64_t data, std::uint32_t revents);

  // Epoll data values below this belong to the loop itself.
  static constexpr std::uint64_t kFirstData = std::uint64_t{1} << 16;

 private:
  struct Watch {
    int fd;
    bool registered;     // present in the epoll set
    std::uint16_t arm;   // arming generation, echoed in the epoll data
    FdCallback cb;
  };

  bool Arm(WatchId id, Watch& w, std::uint32_t events);

  int epoll_fd_;
  std::unordered_map<WatchId, std::shared_ptr<Watch>> watches_;
  std::unordered_set<int> fds_;  // the watched fds, one watch each
};

}  // namespace nimbic::platform
