/*
 * Wraps the system's socket calls so that a failure comes back as -1 with a classic error number
 * in the last error, and tells the readiness code in select:: what happened on the fd. Listening,
 * accepting, connecting, receiving and sends that lack room each notify it, which is how it learns
 * when to report again. errno is saved before a notification that precedes its translation. Option
 * calls first pass through NativeOption, which maps classic numbers to the platform's.
 */
#include "platform/socket_api.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/socket_error.h"
#include "platform/socket_select.h"

namespace nimbic::platform {
namespace {

constexpr int kClassicSocketLevel = 0xFFFF;

struct OptionName {
  int classic;
  int native;
};

// Pairs are needed because the platform's SO_ values differ from the classic numbers. A classic
// number without a row here makes the option calls fail with kWsaNoProtocolOption.
constexpr OptionName kClassicOptions[] = {
    {0x0001, SO_DEBUG},     {0x0002, SO_ACCEPTCONN}, {0x0004, SO_REUSEADDR}, {0x0008, SO_KEEPALIVE},
    {0x0010, SO_DONTROUTE}, {0x0020, SO_BROADCAST},  {0x0080, SO_LINGER},    {0x0100, SO_OOBINLINE},
    {0x1001, SO_SNDBUF},    {0x1002, SO_RCVBUF},     {0x1003, SO_SNDLOWAT},  {0x1004, SO_RCVLOWAT},
    {0x1005, SO_SNDTIMEO},  {0x1006, SO_RCVTIMEO},   {0x1007, SO_ERROR},     {0x1008, SO_TYPE},
};

// Maps a classic socket-level option to this platform's; false when there
// is no such option.
bool NativeOption(int& level, int& name) {
  // At any other level the name is already the platform's and passes unchanged. At the classic
  // level both arguments are rewritten, so 0xFFFF with 0x1001 becomes SOL_SOCKET with SO_SNDBUF;
  // without a match neither is touched.
  if (level != kClassicSocketLevel) return true;
  for (const OptionName& o : kClassicOptions) {
    if (o.classic == name) {
      level = SOL_SOCKET;
      name = o.native;
      return true;
    }
  }
  return false;
}

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

int SocketOpen(int family, int type, int protocol) {
  // Setting both flags at creation leaves no moment in which another thread could fork and exec
  // with the fd still inheritable.
  const int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) return FailWithErrno();
  return fd;
}

int SocketClose(int fd) {
  if (fd < 0) {
    SetLastSocketError(kWsaNotSocket);
    return -1;
  }
  // The flag asks Forget to close the fd as well; SocketForget passes false to keep it open.
  // Reports have to stop before the close, because the system may give the same number to the next
  // socket.
  select::Forget(fd, true);
  return 0;
}

void SocketForget(int fd) {
  if (fd >= 0) select::Forget(fd, false);
}

int SocketBind(int fd, const sockaddr* address, socklen_t length) {
  return bind(fd, address, length) == 0 ? 0 : FailWithErrno();
}

int SocketListen(int fd, int backlog) {
  if (listen(fd, backlog) != 0) return FailWithErrno();
  select::OnListening(fd);
  return 0;
}

int SocketAccept(int fd, sockaddr* address, socklen_t* length) {
  int s;
  do {
    s = accept4(fd, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  // Saved because OnAccepted runs on failure too, with s at -1, and system calls made there could
  // change errno.
  const int saved = errno;
  select::OnAccepted(fd, s);
  if (s < 0) {
    SetLastSocketError(SocketErrorFromErrno(saved));
    return -1;
  }
  return s;
}

int SocketConnect(int fd, const sockaddr* address, socklen_t length) {
  if (connect(fd, address, length) == 0) {
    select::OnConnectStarted(fd, true);
    return 0;
  }
  const int e = errno;
  // An interrupted connect goes on in the background, and calling it again would not restart it,
  // so EINTR is handled like EINPROGRESS instead of being retried. The caller sees kWsaWouldBlock
  // for both.
  if (e == EINPROGRESS || e == EINTR) {
    select::OnConnectStarted(fd, false);
    SetLastSocketError(kWsaWouldBlock);
    return -1;
  }
  SetLastSocketError(SocketErrorFromErrno(e));
  return -1;
}

int SocketRecv(int fd, void* buffer, int length, int flags) {
  ssize_t n;
  do {
    // A negative length counts as 0; converted directly to size_t it would become a huge size.
    n = recv(fd, buffer, static_cast<std::size_t>(length < 0 ? 0 : length), flags);
  } while (n < 0 && errno == EINTR);
  const int saved = errno;
  // Reached on failure as well, so a receive that finds nothing waiting still re-enables read
  // readiness.
  select::OnReceived(fd);
  if (n < 0) {
    SetLastSocketError(SocketErrorFromErrno(saved));
    return -1;
  }
  return static_cast<int>(n);
}

int SocketSend(int fd, const void* buffer, int length, int flags) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL makes a send to a closed connection fail with an error instead of raising
    // SIGPIPE, which by default ends the process.
    n = send(fd, buffer, static_cast<std::size_t>(length < 0 ? 0 : length), flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int saved = errno;
    if (WouldBlock(saved)) select::OnSendWouldBlock(fd);
    SetLastSocketError(SocketErrorFromErrno(saved));
    return -1;
  }
  // A short count is still a success: if 600 of 1000 bytes are taken, 600 is returned and the
  // caller sends the rest once write readiness is reported.
  if (n < length) select::OnSendWouldBlock(fd);  // the socket is full: room is reported
  return static_cast<int>(n);
}

int SocketRecvFrom(int fd, void* buffer, int length, int flags, sockaddr* from, socklen_t* fromLength) {
  // recvmsg is used because its msg_flags tell whether a datagram was cut. A 1500-byte datagram
  // read into 512 bytes leaves the first 512 in the buffer, yet the call returns -1 with
  // kWsaMessageSize. The sender's address is filled in by then.
  iovec part{buffer, static_cast<std::size_t>(length < 0 ? 0 : length)};
  msghdr m{};
  m.msg_name = from;
  m.msg_namelen = from && fromLength ? *fromLength : 0;
  m.msg_iov = &part;
  m.msg_iovlen = 1;
  ssize_t n;
  do {
    n = recvmsg(fd, &m, flags);
  } while (n < 0 && errno == EINTR);
  const int saved = errno;
  select::OnReceived(fd);
  if (n < 0) {
    SetLastSocketError(SocketErrorFromErrno(saved));
    return -1;
  }
  if (from && fromLength) *fromLength = m.msg_namelen;
  // A datagram longer than the buffer is cut, and that is an error.
  if (m.msg_flags & MSG_TRUNC) {
    SetLastSocketError(kWsaMessageSize);
    return -1;
  }
  return static_cast<int>(n);
}

int SocketSendTo(int fd, const void* buffer, int length, int flags, const sockaddr* to, socklen_t toLength) {
  ssize_t n;
  do {
    n = sendto(fd, buffer, static_cast<std::size_t>(length < 0 ? 0 : length), flags | MSG_NOSIGNAL, to, toLength);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int saved = errno;
    if (WouldBlock(saved)) select::OnSendWouldBlock(fd);
    SetLastSocketError(SocketErrorFromErrno(saved));
    return -1;
  }
  return static_cast<int>(n);
}

int SocketGetPeerName(int fd, sockaddr* address, socklen_t* length) {
  return getpeername(fd, address, length) == 0 ? 0 : FailWithErrno();
}

int SocketGetSockName(int fd, sockaddr* address, socklen_t* length) {
  return getsockname(fd, address, length) == 0 ? 0 : FailWithErrno();
}

int SocketSetOpt(int fd, int level, int name, const void* value, socklen_t length) {
  if (!NativeOption(level, name)) {
    SetLastSocketError(kWsaNoProtocolOption);
    return -1;
  }
  return setsockopt(fd, level, name, value, length) == 0 ? 0 : FailWithErrno();
}

int SocketGetOpt(int fd, int level, int name, void* value, socklen_t* length) {
  if (!NativeOption(level, name)) {
    SetLastSocketError(kWsaNoProtocolOption);
    return -1;
  }
  // NativeOption has already rewritten level and name, so the SO_ERROR test below holds for
  // classic and native callers alike. *length is now the size actually written, which shows
  // whether a whole int is there to translate.
  if (getsockopt(fd, level, name, value, length) != 0) return FailWithErrno();
  // The error option reports a classic number, as its readers expect.
  if (level == SOL_SOCKET && name == SO_ERROR && value && *length >= static_cast<socklen_t>(sizeof(int)))
    *static_cast<int*>(value) = SocketErrorFromErrno(*static_cast<int*>(value));
  return 0;
}

int SocketBytesWaiting(int fd, unsigned long* count) {
  // FIONREAD writes an int, which may be narrower than the caller's unsigned long; reading into a
  // local and widening it sets the whole of *count.
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return FailWithErrno();
  *count = static_cast<unsigned long>(n < 0 ? 0 : n);
  return 0;
}

int SocketIoctl(int fd, unsigned long command, unsigned long* argument) {
  if (command == FIONREAD) return SocketBytesWaiting(fd, argument);
  // The command works on an int, so the argument is narrowed on the way in and widened on the way
  // back. A null argument sends 0 and drops the result.
  int value = argument ? static_cast<int>(*argument) : 0;
  if (ioctl(fd, command, &value) != 0) return FailWithErrno();
  if (argument) *argument = static_cast<unsigned long>(value);
  return 0;
}

}  // namespace nimbic::platform
