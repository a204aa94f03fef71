/*
 * Keeps one loop's epoll watches and turns kernel notices into callback calls. Each watch gets a
 * fresh id, and every arming packs that id with an arming count into the epoll data, which Deliver
 * unpacks to find the watch again. The free functions forward to the calling thread's loop and
 * report 0 or false without one.
 */
#include "platform/fd_watch.h"

#include <atomic>

#include "platform/message_loop.h"

namespace nimbic::platform {
namespace {

constexpr std::uint32_t kUserBits = EPOLLIN | EPOLLOUT | EPOLLPRI | EPOLLRDHUP | EPOLLERR | EPOLLHUP;

std::atomic<WatchId> g_next_id{1};

// The id sits above the 16-bit arming count: id 3 with arm 2 gives 0x30002. Ids start at 1, so the
// first values already lie above kFirstData.
std::uint64_t DataOf(WatchId id, std::uint16_t arm) { return (id << 16) | arm; }

}  // namespace

WatchId FdWatchSet::Add(int fd, std::uint32_t events, FdCallback cb) {
  if (fd < 0 || !cb || fds_.count(fd)) return 0;
  WatchId id = g_next_id.fetch_add(1, std::memory_order_relaxed);
  auto w = std::make_shared<Watch>(Watch{fd, false, 0, std::move(cb)});
  // Arming comes before the table entries, so a refusal by epoll leaves nothing to undo except an
  // unused id.
  if (!Arm(id, *w, events)) return 0;
  watches_.emplace(id, std::move(w));
  fds_.insert(fd);
  return id;
}

bool FdWatchSet::Arm(WatchId id, Watch& w, std::uint32_t events) {
  events &= kUserBits;
  // Advances even when disarming, so a notice fetched under the previous arming no longer matches
  // in Deliver.
  ++w.arm;
  if (events == 0) {
    // A one-shot registration still reports errors and hang-ups: leave the set.
    if (w.registered) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, w.fd, nullptr);
    w.registered = false;
    return true;
  }
  epoll_event ev{};
  ev.events = events | EPOLLONESHOT;
  ev.data.u64 = DataOf(id, w.arm);
  if (epoll_ctl(epoll_fd_, w.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, w.fd, &ev) != 0) return false;
  w.registered = true;
  return true;
}

bool FdWatchSet::Modify(WatchId id, std::uint32_t events) {
  auto it = watches_.find(id);
  return it != watches_.end() && Arm(id, *it->second, events);
}

bool FdWatchSet::Remove(WatchId id) {
  auto it = watches_.find(id);
  if (it == watches_.end()) return false;
  // Fails harmlessly when the fd was closed already.
  if (it->second->registered) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second->fd, nullptr);
  std::shared_ptr<Watch> doomed = std::move(it->second);  // its callback's captures may remove watches
  watches_.erase(it);
  fds_.erase(doomed->fd);
  return true;
}

void FdWatchSet::Deliver(std::uint64_t data, std::uint32_t revents) {
  auto it = watches_.find(data >> 16);
  // The cast keeps the low 16 bits, the arming count; a removed or re-armed watch fails here.
  if (it == watches_.end() || it->second->arm != static_cast<std::uint16_t>(data)) return;
  std::shared_ptr<Watch> w = it->second;  // keeps the callback alive if it removes itself
  w->cb(revents);
}

WatchId AddFdWatch(int fd, std::uint32_t events, FdCallback cb) {
  MessageLoop* loop = MessageLoop::Current();
  return loop ? loop->watches().Add(fd, events, std::move(cb)) : 0;
}

bool ModifyFdWatch(WatchId id, std::uint32_t events) {
  MessageLoop* loop = MessageLoop::CurrentIfExists();
  return loop && loop->watches().Modify(id, events);
}

bool RemoveFdWatch(WatchId id) {
  MessageLoop* loop = MessageLoop::CurrentIfExists();
  return loop && loop->watches().Remove(id);
}

}  // namespace nimbic::platform
