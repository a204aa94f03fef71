// The socket calls of the library and its readiness source. Sockets are
// non-blocking and close-on-exec. Every failing call returns -1 (or false)
// with the socket error number (socket_error.h) in the calling thread's
// last error.
//
// Readiness reaches a window: SocketAsyncSelect(fd, hwnd, msg, set) makes
// the readiness source send msg to hwnd with wParam = fd and lParam =
// kind | error << 16, one record per occurrence, in order, for the kinds of
// the interest set (FD_READ 0x01, FD_WRITE 0x02, FD_OOB 0x04, FD_ACCEPT
// 0x08, FD_CONNECT 0x10, FD_CLOSE 0x20). A kind is reported again only when
// the socket calls below re-enable it:
//   read     after a receive (SocketRecv, SocketRecvFrom)
//   write    after a connect or accept completes, after a send that would
//            block once there is room again, and at once when the interest
//            set is (re)armed with write while the socket can take data
//   accept   after an accept (SocketAccept)
//   connect  once; close once, when the peer has closed (or reset) the
//            connection and the data it sent before has been read
// The source watches the fds on the loop of the window's thread; the calls
// may come from any thread. A record is delivered straight from the loop's
// notice when nothing is on its way to the window before it, else queued
// behind what is; records that a socket call makes (write at once, an
// immediate connect) are always queued, never delivered inside the call.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "platform/window.h"

namespace nimbic::platform {

inline constexpr long kFdRead = 0x01;
inline constexpr long kFdWrite = 0x02;
inline constexpr long kFdOob = 0x04;
inline constexpr long kFdAccept = 0x08;
inline constexpr long kFdConnect = 0x10;
inline constexpr long kFdClose = 0x20;

// A new socket of the family, type (SOCK_STREAM, SOCK_DGRAM) and protocol.
int SocketOpen(int family, int type, int protocol);
// Stops its readiness reports, then closes the fd.
int SocketClose(int fd);
// Stops its readiness reports and forgets the fd, which stays open (its
// new owner may select it again).
void SocketForget(int fd);

int SocketBind(int fd, const sockaddr* address, socklen_t length);
int SocketListen(int fd, int backlog);
// The connected fd, which inherits the listener's interest set; re-enables
// accept readiness whatever the result.
int SocketAccept(int fd, sockaddr* address, socklen_t* length);
// 0 when connected at once, else -1 with 10035 while the connection is in
// progress (its end is reported as FD_CONNECT) or another error.
int SocketConnect(int fd, const sockaddr* address, socklen_t length);
int SocketRecv(int fd, void* buffer, int length, int flags);
int SocketSend(int fd, const void* buffer, int length, int flags);
int SocketRecvFrom(int fd, void* buffer, int length, int flags, sockaddr* from, socklen_t* fromLength);
int SocketSendTo(int fd, const void* buffer, int length, int flags, const sockaddr* to, socklen_t toLength);
int SocketGetPeerName(int fd, sockaddr* address, socklen_t* length);
int SocketGetSockName(int fd, sockaddr* address, socklen_t* length);
// level is the platform's (SOL_SOCKET, IPPROTO_TCP ...) or 0xFFFF, under
// which name is a classic socket-level option number (0x1001 send buffer,
// 0x1002 receive buffer, 0x0004 reuse address ...).
int SocketSetOpt(int fd, int level, int name, const void* value, socklen_t length);
int SocketGetOpt(int fd, int level, int name, void* value, socklen_t* length);
// The number of bytes waiting to be read (FIONREAD).
int SocketBytesWaiting(int fd, unsigned long* count);
// Other ioctl commands (FIONBIO ...), as ioctl has them.
int SocketIoctl(int fd, unsigned long command, unsigned long* argument);

// Replaces the fd's interest set and target window (set 0: no reports). The
// first call on an fd learns its state from the socket (listening,
// connected). -1 with 10038 for a negative fd, 10022 for no window.
int SocketAsyncSelect(int fd, HWND hwnd, UINT msg, long set);

// Whether read readiness was reported for bytes seen waiting, with no
// receive since: the bytes are there (the count need not be asked).
bool SocketReadReady(int fd);

// Whether the last send could not take everything and no room has been
// reported since: a write record queued before that is stale (a new one
// comes when there is room).
bool SocketWriteBlocked(int fd);

// Queues a record of the caller's own (a dead marker, say) to hwnd behind
// every readiness record still on its way there; the readiness records that
// come after it queue behind it in turn.
int SocketPostRecord(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Packing of a readiness record's lParam.
constexpr std::intptr_t SelectRecord(long kind, int error) {
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(error) << 16) | (kind & 0xFFFF));
}

}  // namespace nimbic::platform
