// CZTAsyncSocket: the socket object under every socket of the library. A
// non-blocking socket whose readiness (data to read, room to write, urgent
// data, incoming connection, connect completed, connection closed) arrives
// on the owner thread, as one virtual notification per kind whose base
// behaviour fires the matching event to any number of subscribers. Owners
// create it with new, call Create, Socket or Attach, subscribe, and delete
// it. Not a component; used on the owner thread only.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include <nimbic/base/zt_string.h>
#include <nimbic/net/net_types.h>

#include "net/socket_event.h"

namespace nimbic::net {

// Message numbers of the notification endpoint.
inline constexpr UINT kSocketNotifyMessage = 0x373;   // readiness: wParam handle, lParam kind | error << 16
inline constexpr UINT kSocketDeadMessage = 0x374;     // dead marker: wParam handle
inline constexpr UINT kRecvThreadConfirm = 0x400;     // wParam socket identity, lParam handle

class CZTAsyncSocket {
 public:
  CZTAsyncSocket() = default;
  CZTAsyncSocket(const CZTAsyncSocket&) = delete;
  CZTAsyncSocket& operator=(const CZTAsyncSocket&) = delete;
  // Closes a valid handle.
  virtual ~CZTAsyncSocket();

  // Each passes the notification's error (a socket error number, 0 = none).
  CZTEvent<int> evtOnReceive;
  CZTEvent<int> evtOnSend;
  CZTEvent<int> evtOnOutOfBandData;
  CZTEvent<int> evtOnAccept;
  CZTEvent<int> evtOnConnect;
  CZTEvent<int> evtOnClose;

  // Notifications; the base fires the event. OnReceive stays silent in
  // receive-thread mode; OnClose stops the interest and closes the socket
  // before its subscribers run.
  virtual void OnReceive(int error);
  virtual void OnSend(int error);
  virtual void OnOutOfBandData(int error);
  virtual void OnAccept(int error);
  virtual void OnConnect(int error);
  virtual void OnClose(int error);

  // FIONREAD, FIONBIO ... TRUE unless it fails.
  virtual BOOL IOCtl(unsigned long command, unsigned long* argument);
  // Accepts into connected (which gets the new handle and inherits this
  // socket's interest set).
  virtual BOOL Accept(CZTAsyncSocket& connected, sockaddr* address, socklen_t* length);
  virtual int Receive(void* buffer, int length, int flags = 0);
  virtual int Send(const void* buffer, int length, int flags = 0);
  // No interest, the handle closed, its number marked dead; nothing for an
  // invalid handle.
  virtual void Close();
  virtual BOOL DoConnect(const sockaddr* address, socklen_t length);
  virtual int DoReceiveFrom(void* buffer, int length, sockaddr* address, socklen_t* addressLength, int flags);
  virtual int DoSendTo(const void* buffer, int length, const sockaddr* address, socklen_t addressLength, int flags);

  // A new handle of the type (SOCK_STREAM, SOCK_DGRAM), selected for events.
  BOOL Socket(int type, long events, int protocol = 0, int family = AF_INET);
  // Socket, then Bind; a failed bind closes the handle again (the last
  // error is kept).
  BOOL Create(UINT port, int type, long events, LPCWSTR address);
  // address: empty or null for any, else a dotted IPv4 literal (else 10022).
  BOOL Bind(UINT port, LPCWSTR address);
  // host: a dotted IPv4 literal, or a name resolved with the blocking lookup
  // (its first IPv4 address; a failed lookup gives 10022). On a non-blocking
  // socket the normal result is FALSE with 10035: in progress.
  BOOL Connect(LPCWSTR host, UINT port);
  BOOL Listen(int backlog);
  // -1 leaves the outputs untouched; else the sender's dotted address and
  // port (host order) and the byte count.
  int ReceiveFrom(void* buffer, int length, CZTStringW& address, UINT& port, int flags = 0);
  // host must be a dotted IPv4 literal: else -1 without sending and without
  // setting the last error.
  int SendTo(const void* buffer, int length, UINT port, LPCWSTR host, int flags = 0);
  BOOL GetPeerName(CZTStringA& address, UINT& port);
  BOOL GetSockName(CZTStringA& address, UINT& port);
  BOOL SetSockOpt(int name, const void* value, int length, int level = 0xFFFF);
  BOOL GetSockOpt(int name, void* value, int* length, int level = 0xFFFF);
  // Replaces the interest set (read is left out in receive-thread mode).
  // FALSE for an invalid handle or when no endpoint exists.
  BOOL AsyncSelect(long events);
  BOOL Attach(SOCKET handle, long events);
  // Takes the handle out (it stays open): the invalid handle and no change
  // when the interest cannot be cleared.
  SOCKET Detach();
  // FALSE when flag is set and handleOut is null; else stores the flag,
  // selects read/write/urgent/close (read left out when set) and writes the
  // handle when set. TRUE.
  BOOL SetRecvThreadMode(BOOL flag, SOCKET* handleOut);

  // Forgets the handle without closing it or touching the socket state
  // (after an Attach that failed, so that the caller keeps its handle).
  void ForgetHandle() { handle_ = INVALID_SOCKET; }

  SOCKET Handle() const { return handle_; }
  bool IsValid() const { return handle_ != INVALID_SOCKET; }
  BOOL RecvThreadMode() const { return recv_thread_; }
  const LivenessToken& Liveness() const { return liveness_; }

  // The process-wide socket state (socket_state.cc).
  // live: enters (handle, socket) in the live table (creating the endpoint
  // with the first socket; false when it cannot be made); dead: counts one
  // more dead marker for handle.
  static bool AttachHandle(SOCKET handle, CZTAsyncSocket* socket, bool dead);
  static void DetachHandle(SOCKET handle, bool dead);
  // The live socket, or (dead) non-null when handle has dead markers queued.
  static CZTAsyncSocket* LookupHandle(SOCKET handle, bool dead);
  // Out of the live table; a dead marker is posted and counted, so that
  // notifications for the handle already in flight are dropped.
  static void KillSocket(SOCKET handle, CZTAsyncSocket* socket);
  // A readiness notification: the handle and lParam (kind | error << 16).
  static void DoCallBack(std::uintptr_t handle, std::intptr_t kindAndError);
  static void AuxQueueAdd(UINT message, std::uintptr_t first, std::intptr_t second);
  // Handles the queued records (also those queued meanwhile); their count.
  static int ProcessAuxQueue();

 protected:
  SOCKET handle_ = INVALID_SOCKET;
  BOOL recv_thread_ = FALSE;

 private:
  LivenessToken liveness_;
};

// The system's message text for a socket error number; empty when none.
CZTStringW FormatErrorText(int error);
// format (one %d, for the error) on its own when the system has no text for
// the error, else format followed by ",ErrorMsg:%s" with the text.
CZTStringW SocketErrorMessage(const WCHAR* format, int error);

}  // namespace nimbic::net
