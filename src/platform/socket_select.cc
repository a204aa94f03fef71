// The readiness source: a one-shot fd watch per selected socket on the loop
// of its window's thread. Each notice is turned into readiness records
// (posted to the window in order) and the watch is re-armed for what the
// gates still allow. Records are posted, never delivered in place, so that a
// dead marker posted when a socket closes stays ahead of every record of a
// socket that reuses its fd number.
#include "platform/socket_select.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <unordered_map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/fd_watch.h"
#include "platform/socket_api.h"
#include "platform/socket_error.h"

namespace nimbic::platform {
namespace {

constexpr std::uint32_t kIn = EPOLLIN;
constexpr std::uint32_t kOut = EPOLLOUT;
constexpr std::uint32_t kPri = EPOLLPRI;
constexpr std::uint32_t kRdHup = EPOLLRDHUP;

enum class Role : std::uint8_t { kUnknown, kStream, kListener, kDatagram };

struct State {
  HWND hwnd = 0;
  UINT msg = 0;
  long set = 0;
  std::uint32_t thread = 0;  // the window's thread: the fd is watched there
  WatchId watch = 0;
  std::uint32_t armed = 0;   // epoll bits armed now (0 after a notice)
  std::uint64_t serial = 0;  // tells a reused fd number from its predecessor
  Role role = Role::kUnknown;
  bool connecting = false;
  bool connected = false;      // a stream that can send and receive
  bool read_enabled = true;
  bool oob_enabled = true;
  bool accept_enabled = true;
  bool write_blocked = false;  // a send would block: report write when room comes
  bool hangup = false;         // the peer closed or reset the connection
  bool close_reported = false;
  int pending_error = 0;       // socket error taken from the socket at the hang-up
  bool data_seen = false;      // read reported for bytes seen waiting; cleared by a receive
};

// A readiness record on its way to its window.
struct Record {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  std::uint32_t thread;
};

// The records one step makes under the table's lock; handed out after it is
// released, so that handlers can call the socket functions again.
struct Records {
  Record items[4];
  int count = 0;
};

struct Table {
  std::mutex mu;
  std::vector<std::unique_ptr<State>> by_fd;
  std::uint64_t next_serial = 1;
  // Records posted to each window and not yet delivered: while any is, new
  // ones queue behind it.
  std::unordered_map<HWND, int> in_flight;
  // Per thread: the relay window that queued records travel through, one
  // posted message per record, in the order of the queue.
  struct Relay {
    HWND hwnd = 0;
    std::deque<Record> queue;
  };
  std::unordered_map<std::uint32_t, Relay> relays;

  State* Find(int fd) {
    return fd >= 0 && static_cast<std::size_t>(fd) < by_fd.size() ? by_fd[fd].get() : nullptr;
  }
};

Table& Sockets() {
  static auto* table = new Table();  // outlives every static socket
  return *table;
}

int SocketErrorOption(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// Learns what a socket is from the socket itself.
void Probe(int fd, State& s) {
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return;
  if (type == SOCK_DGRAM) {
    s.role = Role::kDatagram;
    return;
  }
  int listening = 0;
  len = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) {
    s.role = Role::kListener;
    return;
  }
  s.role = Role::kStream;
  sockaddr_storage peer;
  len = sizeof peer;
  s.connected = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

std::uint32_t WantedBits(const State& s) {
  if (!s.set || s.close_reported) return 0;
  switch (s.role) {
    case Role::kListener:
      return (s.set & kFdAccept) && s.accept_enabled ? kIn : 0;
    case Role::kDatagram:
      return (s.set & kFdRead) && s.read_enabled ? kIn : 0;
    case Role::kStream:
    case Role::kUnknown:
      break;
  }
  if (s.connecting) return kOut;
  if (!s.connected) return 0;
  std::uint32_t bits = 0;
  if ((s.set & kFdRead) && s.read_enabled) bits |= kIn;
  if (!s.hangup) {
    // While a read is reported and not yet taken, the hang-up can wait: the
    // receive re-arms read, and read readiness comes with the end too.
    const bool readPending = (s.set & kFdRead) && !s.read_enabled;
    if ((s.set & kFdClose) && !readPending) bits |= kRdHup;
    if ((s.set & kFdWrite) && s.write_blocked) bits |= kOut;
    if ((s.set & kFdOob) && s.oob_enabled) bits |= kPri;
  }
  return bits;
}

void Add(Records& out, const State& s, int fd, long kind, int error) {
  if (out.count < 4) out.items[out.count++] = {s.hwnd, s.msg, static_cast<WPARAM>(fd), SelectRecord(kind, error), s.thread};
}

constexpr char16_t kRelayClass[] = u"ZTSSO_SocketRelay";
constexpr UINT kRelayMessage = WM_USER + 0x373;

void Delivered(Table& t, HWND hwnd) {
  if (--t.in_flight[hwnd] <= 0) t.in_flight.erase(hwnd);
}

// One queued record per message, taken from the front of this thread's queue.
LRESULT RelayProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != kRelayMessage) return DefWindowProc(hwnd, msg, wParam, lParam);
  Table& t = Sockets();
  Record r;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.relays.find(GetCurrentThreadId());
    if (it == t.relays.end() || it->second.queue.empty()) return 0;
    r = it->second.queue.front();
    it->second.queue.pop_front();
    Delivered(t, r.hwnd);
  }
  SendMessage(r.hwnd, r.msg, r.wParam, r.lParam);
  return 0;
}

// The calling thread's relay window, made on first use; mutex held.
void EnsureRelay(Table& t) {
  static const bool registered = RegisterWindowClass(kRelayClass, &RelayProc);
  Table::Relay& relay = t.relays[GetCurrentThreadId()];
  if (registered && !IsWindow(relay.hwnd)) {
    relay.queue.clear();
    relay.hwnd = CreateMessageWindow(kRelayClass, u"", nullptr);
  }
}

void Enqueue(const Record& r) {
  Table& t = Sockets();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    ++t.in_flight[r.hwnd];
    auto it = t.relays.find(r.thread);
    if (it != t.relays.end() && it->second.hwnd) {
      it->second.queue.push_back(r);
      if (PostMessage(it->second.hwnd, kRelayMessage, 0, 0)) return;
      it->second.queue.pop_back();
    }
  }
  // No relay on that thread yet: a task carries the record.
  const bool posted = PostTask(r.thread, [r] {
    Table& t = Sockets();
    {
      std::lock_guard<std::mutex> lock(t.mu);
      if (--t.in_flight[r.hwnd] <= 0) t.in_flight.erase(r.hwnd);
    }
    SendMessage(r.hwnd, r.msg, r.wParam, r.lParam);
  });
  if (!posted) {
    std::lock_guard<std::mutex> lock(t.mu);
    if (--t.in_flight[r.hwnd] <= 0) t.in_flight.erase(r.hwnd);
  }
}

// Hands the records to their windows in order, mutex not held. From the
// fd watch (deliverNow) a record whose window has nothing in flight is
// delivered at once; records made inside a socket call are always queued,
// so a handler never runs inside the call that caused it.
void Emit(const Records& out, bool deliverNow) {
  for (int i = 0; i < out.count; ++i) {
    const Record& r = out.items[i];
    bool now = false;
    if (deliverNow && r.thread == GetCurrentThreadId()) {
      Table& t = Sockets();
      std::lock_guard<std::mutex> lock(t.mu);
      now = t.in_flight.find(r.hwnd) == t.in_flight.end();
    }
    if (now) {
      SendMessage(r.hwnd, r.msg, r.wParam, r.lParam);
    } else {
      Enqueue(r);
    }
  }
}

void OnNotice(int fd, std::uint64_t serial, std::uint32_t revents);
void Notice(int fd, State& s, std::uint32_t revents, Records& out);

// Brings the fd watch in line with the gates. Mutex held, on the window's
// thread.
void ArmHere(int fd, State& s) {
  const std::uint32_t want = WantedBits(s);
  if (!s.watch) {
    if (!want) return;
    const std::uint64_t serial = s.serial;
    s.watch = AddFdWatch(fd, want, [fd, serial](std::uint32_t revents) { OnNotice(fd, serial, revents); });
    s.armed = s.watch ? want : 0;
    return;
  }
  if (want == s.armed) return;
  if (ModifyFdWatch(s.watch, want)) s.armed = want;
}

// Mutex held, any thread.
void Arm(int fd, State& s) {
  if (s.thread == GetCurrentThreadId()) {
    ArmHere(fd, s);
    return;
  }
  const std::uint64_t serial = s.serial;
  PostTask(s.thread, [fd, serial] {
    Table& t = Sockets();
    std::lock_guard<std::mutex> lock(t.mu);
    State* s = t.Find(fd);
    if (s && s->serial == serial) ArmHere(fd, *s);
  });
}

void OnNotice(int fd, std::uint64_t serial, std::uint32_t revents) {
  Records out;
  {
    Table& t = Sockets();
    std::lock_guard<std::mutex> lock(t.mu);
    State* sp = t.Find(fd);
    if (!sp || sp->serial != serial) return;
    Notice(fd, *sp, revents, out);
  }
  Emit(out, true);
}

// One notice of the fd watch, mutex held.
void Notice(int fd, State& s, std::uint32_t revents, Records& out) {
  s.armed = 0;  // one-shot: the kernel disarmed the fd
  switch (s.role) {
    case Role::kListener:
      if ((revents & EPOLLIN) && s.accept_enabled && (s.set & kFdAccept)) {
        s.accept_enabled = false;
        Add(out, s, fd, kFdAccept, 0);
      }
      break;
    case Role::kDatagram:
      if (revents & EPOLLERR) SocketErrorOption(fd);  // a queued ICMP error: taken, not reported
      if ((revents & EPOLLIN) && s.read_enabled && (s.set & kFdRead)) {
        s.read_enabled = false;
        s.data_seen = true;
        Add(out, s, fd, kFdRead, 0);
      }
      break;
    case Role::kStream:
    case Role::kUnknown:
      if (s.connecting) {
        if (!(revents & (EPOLLOUT | EPOLLERR | EPOLLHUP))) break;
        s.connecting = false;
        const int err = SocketErrorFromErrno(SocketErrorOption(fd));
        if (err == 0) s.connected = true;
        if (s.set & kFdConnect) Add(out, s, fd, kFdConnect, err);
        if (err == 0 && (s.set & kFdWrite)) Add(out, s, fd, kFdWrite, 0);
        break;
      }
      if (!s.connected) break;
      if ((revents & EPOLLPRI) && s.oob_enabled && (s.set & kFdOob)) {
        s.oob_enabled = false;
        Add(out, s, fd, kFdOob, 0);
      }
      if ((revents & EPOLLOUT) && s.write_blocked) {
        s.write_blocked = false;
        if (s.set & kFdWrite) Add(out, s, fd, kFdWrite, 0);
      }
      if (revents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        if (!s.hangup) {
          s.hangup = true;
          s.pending_error = SocketErrorFromErrno(SocketErrorOption(fd));
        }
      }
      if (s.hangup) {
        // What the peer sent before it closed is read first.
        unsigned long waiting = 0;
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
        waiting = static_cast<unsigned long>(queued);
        if (waiting > 0 && (s.set & kFdRead)) {
          if (s.read_enabled) {
            s.read_enabled = false;
            s.data_seen = true;
            Add(out, s, fd, kFdRead, 0);
          }
        } else if (s.set & kFdClose) {
          s.close_reported = true;
          Add(out, s, fd, kFdClose, s.pending_error);
        }
      } else if ((revents & EPOLLIN) && s.read_enabled && (s.set & kFdRead)) {
        s.read_enabled = false;
        s.data_seen = true;
        Add(out, s, fd, kFdRead, 0);
      }
      break;
  }
  ArmHere(fd, s);
}

template <class Fn>
void WithState(int fd, Fn&& fn) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mu);
  if (State* s = t.Find(fd)) fn(*s);
}

}  // namespace

int SocketAsyncSelect(int fd, HWND hwnd, UINT msg, long set) {
  if (fd < 0) {
    SetLastSocketError(kWsaNotSocket);
    return -1;
  }
  if (!IsWindow(hwnd)) {
    SetLastSocketError(kWsaInvalid);
    return -1;
  }
  Records out;
  {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mu);
  if (static_cast<std::size_t>(fd) >= t.by_fd.size()) t.by_fd.resize(static_cast<std::size_t>(fd) + 64);
  std::unique_ptr<State>& slot = t.by_fd[fd];
  if (!slot) {
    slot = std::make_unique<State>();
    slot->serial = t.next_serial++;
    Probe(fd, *slot);
  }
  State& s = *slot;
  const std::uint32_t thread = GetWindowThreadId(hwnd);
  if (s.watch && s.thread != thread) {
    // Moving to another loop: the old watch goes first (on its own thread).
    if (s.thread == GetCurrentThreadId()) {
      RemoveFdWatch(s.watch);
    } else {
      const WatchId old = s.watch;
      PostTask(s.thread, [old] { RemoveFdWatch(old); });
    }
    s.watch = 0;
    s.armed = 0;
    s.serial = t.next_serial++;
  }
  s.hwnd = hwnd;
  s.msg = msg;
  s.set = set;
  s.thread = thread;
  if (thread == GetCurrentThreadId()) EnsureRelay(t);
  // Re-arming with write while the socket can take data reports it at once.
  if ((set & kFdWrite) && s.connected && !s.write_blocked && !s.hangup) Add(out, s, fd, kFdWrite, 0);
  Arm(fd, s);
  }
  Emit(out, false);
  return 0;
}

bool SocketWriteBlocked(int fd) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mu);
  const State* s = t.Find(fd);
  return s && s->write_blocked;
}

bool SocketReadReady(int fd) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mu);
  const State* s = t.Find(fd);
  return s && s->data_seen;
}

int SocketPostRecord(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const std::uint32_t thread = GetWindowThreadId(hwnd);
  if (!thread) {
    SetLastSocketError(kWsaInvalid);
    return -1;
  }
  Enqueue(Record{hwnd, msg, wParam, lParam, thread});
  return 0;
}

namespace select {

void AcceptedLocked(int listener, int fd, Records& out);

void OnReceived(int fd) {
  WithState(fd, [fd](State& s) {
    s.data_seen = false;
    if (s.read_enabled && s.oob_enabled) return;
    s.read_enabled = true;
    s.oob_enabled = true;
    Arm(fd, s);
  });
}

void OnListening(int fd) {
  WithState(fd, [fd](State& s) {
    s.role = Role::kListener;
    s.accept_enabled = true;
    Arm(fd, s);
  });
}

void OnSendWouldBlock(int fd) {
  WithState(fd, [fd](State& s) {
    if (s.write_blocked) return;
    s.write_blocked = true;
    Arm(fd, s);
  });
}

void OnAccepted(int listener, int fd) {
  Records out;
  AcceptedLocked(listener, fd, out);
  Emit(out, false);
}

void AcceptedLocked(int listener, int fd, Records& out) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mu);
  State* l = t.Find(listener);
  if (!l) return;
  if (!l->accept_enabled) {
    l->accept_enabled = true;
    Arm(listener, *l);
  }
  if (fd < 0 || !l->set) return;
  if (static_cast<std::size_t>(fd) >= t.by_fd.size()) t.by_fd.resize(static_cast<std::size_t>(fd) + 64);
  auto s = std::make_unique<State>();
  s->serial = t.next_serial++;
  s->hwnd = l->hwnd;
  s->msg = l->msg;
  s->set = l->set;
  s->thread = l->thread;
  s->role = Role::kStream;
  s->connected = true;
  if (s->set & kFdWrite) Add(out, *s, fd, kFdWrite, 0);
  Arm(fd, *s);
  t.by_fd[fd] = std::move(s);
}

void OnConnectStarted(int fd, bool connectedNow) {
  Records out;
  WithState(fd, [fd, connectedNow, &out](State& s) {
    s.role = Role::kStream;
    if (connectedNow) {
      s.connecting = false;
      s.connected = true;
      if (s.set & kFdConnect) Add(out, s, fd, kFdConnect, 0);
      if (s.set & kFdWrite) Add(out, s, fd, kFdWrite, 0);
    } else {
      s.connecting = true;
    }
    Arm(fd, s);
  });
  Emit(out, false);
}

void Forget(int fd, bool closeFd) {
  Table& t = Sockets();
  std::unique_lock<std::mutex> lock(t.mu);
  State* s = t.Find(fd);
  if (!s) {
    lock.unlock();
    if (closeFd) close(fd);
    return;
  }
  const WatchId watch = s->watch;
  const std::uint32_t thread = s->thread;
  t.by_fd[fd].reset();
  if (!watch || thread == GetCurrentThreadId()) {
    if (watch) RemoveFdWatch(watch);
    lock.unlock();
    if (closeFd) close(fd);
    return;
  }
  lock.unlock();
  // The watch lives on another loop: the fd closes after it is gone there,
  // so that its number cannot be reused while still watched.
  const bool posted = PostTask(thread, [watch, fd, closeFd] {
    RemoveFdWatch(watch);
    if (closeFd) close(fd);
  });
  if (!posted && closeFd) close(fd);  // that loop is gone, and its watches with it
}

}  // namespace select
}  // namespace nimbic::platform
