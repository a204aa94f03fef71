/*
 * Implements an IPv4 socket object on top of the platform layer's socket calls. Opening or
 * attaching a handle also registers the object under it, so that notifications can find their
 * target, and AsyncSelect then chooses the wanted events. The notification methods pass those on
 * to listeners by firing the matching event. Close and Detach undo the registration and leave
 * handle_ at INVALID_SOCKET. Where cleanup follows a failed call, the last socket error is saved
 * and restored so the caller sees the original cause.
 */
#include "net/async_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cstring>

#include "platform/host_lookup.h"
#include "platform/socket_api.h"
#include "platform/socket_error.h"

namespace nimbic::net {
namespace {

int Fd(SOCKET handle) { return static_cast<int>(handle); }

// The dotted IPv4 literal of text (UTF-16), in network order.
bool ParseDotted(LPCWSTR text, in_addr* out) {
  // Null text becomes an empty string, which inet_pton rejects. It also wants all four decimal
  // parts, so "10.1" fails.
  const CZTStringA narrow(tagUTF8{}, text ? text : u"");
  return inet_pton(AF_INET, narrow.GetString(), out) == 1;
}

sockaddr_in MakeAddress(in_addr address, UINT port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Callers must keep the port within 65535, since the cast keeps just the low 16 bits: 65616
  // would become 80.
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr = address;
  return a;
}

// Writes address and port only on success, so a caller's values survive a failure.
bool DottedOf(const sockaddr_in& a, CZTStringA& address, UINT& port) {
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return false;
  address = text;
  port = ntohs(a.sin_port);
  return true;
}

}  // namespace

CZTAsyncSocket::~CZTAsyncSocket() {
  // The qualified call picks this class's own Close, because any derived part is already gone at
  // this point.
  if (IsValid()) CZTAsyncSocket::Close();
}

void CZTAsyncSocket::OnReceive(int error) {
  // In receive-thread mode the handle has been given out by SetRecvThreadMode, so read
  // notifications are dropped here and listeners hear nothing.
  if (recv_thread_) return;
  evtOnReceive.Fire(error);
}
void CZTAsyncSocket::OnSend(int error) { evtOnSend.Fire(error); }
void CZTAsyncSocket::OnOutOfBandData(int error) { evtOnOutOfBandData.Fire(error); }
void CZTAsyncSocket::OnAccept(int error) { evtOnAccept.Fire(error); }
void CZTAsyncSocket::OnConnect(int error) { evtOnConnect.Fire(error); }

// Closes before firing, so listeners are told about a socket that has already been shut down.
void CZTAsyncSocket::OnClose(int error) {
  AsyncSelect(0);
  Close();
  evtOnClose.Fire(error);
}

BOOL CZTAsyncSocket::IOCtl(unsigned long command, unsigned long* argument) {
  return platform::SocketIoctl(Fd(handle_), command, argument) == 0;
}

BOOL CZTAsyncSocket::Accept(CZTAsyncSocket& connected, sockaddr* address, socklen_t* length) {
  // A placeholder under the invalid handle lets a notification for the new
  // handle that comes before this returns find its object.
  AttachHandle(INVALID_SOCKET, &connected, false);
  const int fd = platform::SocketAccept(Fd(handle_), address, length);
  if (fd < 0) {
    // Read the error now, because removing the placeholder could overwrite it.
    const int saved = platform::GetLastSocketError();
    DetachHandle(connected.handle_, false);
    connected.handle_ = INVALID_SOCKET;
    platform::SetLastSocketError(saved);
    return FALSE;
  }
  const SOCKET handle = static_cast<SOCKET>(fd);
  // If the placeholder is still there, no notification has arrived yet, and it is exchanged for an
  // entry under the real handle.
  if (LookupHandle(INVALID_SOCKET, false) == &connected) {
    DetachHandle(INVALID_SOCKET, false);
    connected.handle_ = handle;
    AttachHandle(handle, &connected, false);
  } else {
    connected.handle_ = handle;  // a notification already entered it
  }
  return TRUE;
}

int CZTAsyncSocket::Receive(void* buffer, int length, int flags) {
  return platform::SocketRecv(Fd(handle_), buffer, length, flags);
}

int CZTAsyncSocket::Send(const void* buffer, int length, int flags) {
  return platform::SocketSend(Fd(handle_), buffer, length, flags);
}

void CZTAsyncSocket::Close() {
  // Makes a repeated Close harmless, for example when the destructor runs after OnClose.
  if (!IsValid()) return;
  // Notifications go off while the descriptor is still ours; once it is closed, the system may
  // give the same number to another socket.
  AsyncSelect(0);
  const SOCKET handle = handle_;
  platform::SocketClose(Fd(handle));
  KillSocket(handle, this);
  handle_ = INVALID_SOCKET;
}

BOOL CZTAsyncSocket::DoConnect(const sockaddr* address, socklen_t length) {
  return platform::SocketConnect(Fd(handle_), address, length) == 0;
}

int CZTAsyncSocket::DoReceiveFrom(void* buffer, int length, sockaddr* address, socklen_t* addressLength,
                                  int flags) {
  return platform::SocketRecvFrom(Fd(handle_), buffer, length, flags, address, addressLength);
}

int CZTAsyncSocket::DoSendTo(const void* buffer, int length, const sockaddr* address, socklen_t addressLength,
                             int flags) {
  return platform::SocketSendTo(Fd(handle_), buffer, length, flags, address, addressLength);
}

BOOL CZTAsyncSocket::Socket(int type, long events, int protocol, int family) {
  const int fd = platform::SocketOpen(family, type, protocol);
  if (fd < 0) return FALSE;
  handle_ = static_cast<SOCKET>(fd);
  if (!AttachHandle(handle_, this, false)) {
    const int saved = platform::GetLastSocketError();
    platform::SocketClose(fd);
    handle_ = INVALID_SOCKET;
    // Registration can fail without a socket error being set, so a zero is replaced to keep the
    // caller from reading the failure as success.
    platform::SetLastSocketError(saved ? saved : platform::kWsaNoBuffers);
    return FALSE;
  }
  return AsyncSelect(events);
}

// Opens and binds in one step; protocol 0 lets the system choose the protocol for the type. When
// the bind fails the socket is closed again, so no half-made one remains.
BOOL CZTAsyncSocket::Create(UINT port, int type, long events, LPCWSTR address) {
  if (!Socket(type, events, 0, AF_INET)) return FALSE;
  if (Bind(port, address)) return TRUE;
  const int saved = platform::GetLastSocketError();
  Close();
  platform::SetLastSocketError(saved);
  return FALSE;
}

// A null or empty address binds to all interfaces, and port 0 lets the system pick a free port.
// Host names are refused, not looked up.
BOOL CZTAsyncSocket::Bind(UINT port, LPCWSTR address) {
  in_addr a{};
  a.s_addr = htonl(INADDR_ANY);
  if (address && *address && !ParseDotted(address, &a)) {
    platform::SetLastSocketError(platform::kWsaInvalid);
    return FALSE;
  }
  const sockaddr_in bound = MakeAddress(a, port);
  return platform::SocketBind(Fd(handle_), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0;
}

BOOL CZTAsyncSocket::Connect(LPCWSTR host, UINT port) {
  if (!host) return FALSE;
  in_addr a{};
  // A dotted address skips the name lookup, which may have to wait for an answer.
  if (!ParseDotted(host, &a)) {
    const CZTStringA name(tagUTF8{}, host);
    std::uint32_t found = 0;
    if (!platform::LookupFirstIPv4(name.GetString(), &found, nullptr)) {
      platform::SetLastSocketError(platform::kWsaInvalid);
      return FALSE;
    }
    // Stored without conversion, so the lookup has to deliver the address in network order.
    a.s_addr = found;
  }
  const sockaddr_in target = MakeAddress(a, port);
  return DoConnect(reinterpret_cast<const sockaddr*>(&target), sizeof target);
}

BOOL CZTAsyncSocket::Listen(int backlog) { return platform::SocketListen(Fd(handle_), backlog) == 0; }

int CZTAsyncSocket::ReceiveFrom(void* buffer, int length, CZTStringW& address, UINT& port, int flags) {
  // Starts zeroed so that a receive that reports no sender leaves the family unset. The caller
  // then gets port 0 and an empty address along with the data.
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  const int n = DoReceiveFrom(buffer, length, reinterpret_cast<sockaddr*>(&from), &fromLength, flags);
  if (n == -1) return -1;
  CZTStringA dotted;
  UINT p = 0;
  if (from.sin_family == AF_INET && DottedOf(from, dotted, p)) {
    port = p;
    address = CZTStringW(tagUTF8{}, dotted.GetString());
  } else {
    port = 0;
    address.Empty();
  }
  return n;
}

// Unlike Connect, takes only a dotted address, so sending never involves a name lookup. Anything
// else returns -1 before a send is tried.
int CZTAsyncSocket::SendTo(const void* buffer, int length, UINT port, LPCWSTR host, int flags) {
  in_addr a{};
  if (!host || !*host || !ParseDotted(host, &a)) return -1;
  const sockaddr_in to = MakeAddress(a, port);
  return DoSendTo(buffer, length, reinterpret_cast<const sockaddr*>(&to), sizeof to, flags);
}

BOOL CZTAsyncSocket::GetPeerName(CZTStringA& address, UINT& port) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (platform::SocketGetPeerName(Fd(handle_), reinterpret_cast<sockaddr*>(&a), &length) != 0) return FALSE;
  // A peer of another address family counts as failure, even though the system call succeeded.
  return a.sin_family == AF_INET && DottedOf(a, address, port);
}

BOOL CZTAsyncSocket::GetSockName(CZTStringA& address, UINT& port) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (platform::SocketGetSockName(Fd(handle_), reinterpret_cast<sockaddr*>(&a), &length) != 0) return FALSE;
  return a.sin_family == AF_INET && DottedOf(a, address, port);
}

BOOL CZTAsyncSocket::SetSockOpt(int name, const void* value, int length, int level) {
  return platform::SocketSetOpt(Fd(handle_), level, name, value, static_cast<socklen_t>(length)) == 0;
}

// On entry *length is the size of the value buffer, and on success the size actually written. A
// failed call leaves it unchanged.
BOOL CZTAsyncSocket::GetSockOpt(int name, void* value, int* length, int level) {
  if (!length) return FALSE;
  socklen_t l = static_cast<socklen_t>(*length);
  if (platform::SocketGetOpt(Fd(handle_), level, name, value, &l) != 0) return FALSE;
  *length = static_cast<int>(l);
  return TRUE;
}

// Adopts a descriptor that is already open. From then on Close or the destructor closes it, unless
// Detach hands it back first.
BOOL CZTAsyncSocket::Attach(SOCKET handle, long events) {
  handle_ = handle;
  if (!AttachHandle(handle, this, false)) return FALSE;
  return AsyncSelect(events);
}

// Follows the steps of Close, but forgets the descriptor where Close would close it, so the caller
// becomes its owner. If the events cannot be switched off, the object keeps the handle.
SOCKET CZTAsyncSocket::Detach() {
  if (!AsyncSelect(0)) return INVALID_SOCKET;
  const SOCKET handle = handle_;
  platform::SocketForget(Fd(handle));
  KillSocket(handle, this);
  handle_ = INVALID_SOCKET;
  return handle;
}

// Turning the mode on needs handleOut, to receive the handle; turning it off accepts null.
BOOL CZTAsyncSocket::SetRecvThreadMode(BOOL flag, SOCKET* handleOut) {
  if (flag && !handleOut) return FALSE;
  // Set before the events are selected again, so a read notification that follows is already
  // handled in the new mode.
  recv_thread_ = flag;
  AsyncSelect(FD_READ | FD_WRITE | FD_OOB | FD_CLOSE);
  if (flag) *handleOut = handle_;
  return TRUE;
}

CZTStringW FormatErrorText(int error) {
  const std::u16string text = platform::SocketErrorText(error);
  return CZTStringW(text.c_str(), static_cast<int>(text.size()));
}

// The format must contain exactly one conversion, for the integer error. With "failed:%d", error 7
// and the text "abc", the result is "failed:7,ErrorMsg:abc"; without a text it is "failed:7".
CZTStringW SocketErrorMessage(const WCHAR* format, int error) {
  CZTStringW message;
  const CZTStringW text = FormatErrorText(error);
  if (text.IsEmpty()) {
    message.Format(format, error);
  } else {
    CZTStringW withText(format);
    withText += u",ErrorMsg:%s";
    message.Format(withText.GetString(), error, text.GetString());
  }
  return message;
}

}  // namespace nimbic::net
