#include "net/socket_state.h"

#include <sys/ioctl.h>

#include "log/log_call.h"
#include "net/async_socket.h"
#include "platform/clock.h"
#include "platform/socket_api.h"
#include "platform/socket_error.h"

namespace nimbic::net {
namespace {

platform::LRESULT EndpointProc(platform::HWND hwnd, UINT msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  if (msg == kSocketNotifyMessage || msg == kSocketDeadMessage || msg == kRecvThreadConfirm) {
    CZTAsyncSocket::AuxQueueAdd(msg, wParam, lParam);
    CZTAsyncSocket::ProcessAuxQueue();
    return 1;
  }
  return platform::DefWindowProc(hwnd, msg, wParam, lParam);
}

constexpr const char16_t* kSource = u"Network\\AsyncSocket";
constexpr const char16_t* kFunction = u"CZTAsyncSocket::ProcessAuxQueue";

}  // namespace

CZTSocketState& CZTSocketState::Get() {
  static CZTSocketState state;  // destroyed at process exit
  return state;
}

CZTSocketState::~CZTSocketState() {
  queue.clear();
  live.clear();
  dead.clear();
  for (DeferredRelease& d : deferred)
    if (d.owner) d.owner->Release();
  deferred.clear();
  // The window can only be destroyed by its own thread; a thread that has
  // exited destroyed it already.
  if (endpoint && platform::GetWindowThreadId(endpoint) == platform::GetCurrentThreadId())
    platform::DestroyWindow(endpoint);
  endpoint = 0;
}

bool CZTSocketState::CreateEndpoint() {
  // The class is registered once; a name registered by someone else refuses
  // creation of the endpoint.
  static const bool registered = platform::RegisterWindowClass(kSocketWindowClass, &EndpointProc);
  if (!registered) return false;
  endpoint = platform::CreateMessageWindow(kSocketWindowClass, u"", nullptr);
  return endpoint != 0;
}

BOOL CZTAsyncSocket::AsyncSelect(long events) {
  if (!IsValid()) return FALSE;
  if (recv_thread_) events &= ~FD_READ;
  const platform::HWND endpoint = CZTSocketState::Get().endpoint;
  if (!endpoint) return FALSE;
  return platform::SocketAsyncSelect(static_cast<int>(handle_), endpoint, kSocketNotifyMessage, events) == 0;
}

bool CZTAsyncSocket::AttachHandle(SOCKET handle, CZTAsyncSocket* socket, bool dead) {
  CZTSocketState& state = CZTSocketState::Get();
  if (dead) {
    ++state.dead[handle];
    return true;
  }
  if (state.live.empty() && !platform::IsWindow(state.endpoint)) {
    state.endpoint = 0;
    if (!state.CreateEndpoint()) return false;
  }
  state.live.emplace(handle, socket);  // an existing entry stays
  return true;
}

void CZTAsyncSocket::DetachHandle(SOCKET handle, bool dead) {
  CZTSocketState& state = CZTSocketState::Get();
  if (!dead) {
    state.live.erase(handle);
    return;
  }
  auto it = state.dead.find(handle);
  if (it != state.dead.end() && --it->second <= 0) state.dead.erase(it);
}

CZTAsyncSocket* CZTAsyncSocket::LookupHandle(SOCKET handle, bool dead) {
  CZTSocketState& state = CZTSocketState::Get();
  if (dead) {
    auto it = state.dead.find(handle);
    // Any non-null value says "dead"; it is never dereferenced.
    return it != state.dead.end() && it->second > 0 ? reinterpret_cast<CZTAsyncSocket*>(1) : nullptr;
  }
  auto it = state.live.find(handle);
  return it != state.live.end() ? it->second : nullptr;
}

void CZTAsyncSocket::KillSocket(SOCKET handle, CZTAsyncSocket* socket) {
  DetachHandle(handle, false);
  CZTSocketState& state = CZTSocketState::Get();
  if (!state.endpoint) return;
  // Queued behind every readiness record still on its way: those of the old
  // socket are dropped, a new socket's records come after the marker.
  if (platform::SocketPostRecord(state.endpoint, kSocketDeadMessage, handle, 0) == 0) AttachHandle(handle, socket, true);
}

void CZTAsyncSocket::DoCallBack(std::uintptr_t first, std::intptr_t second) {
  if (first == 0 && second == 0) return;
  const SOCKET handle = static_cast<SOCKET>(first);
  if (LookupHandle(handle, true)) return;
  CZTAsyncSocket* socket = LookupHandle(handle, false);
  if (!socket) {
    socket = LookupHandle(INVALID_SOCKET, false);
    if (!socket) return;
    // The socket being accepted: its notification came before Accept returned.
    socket->handle_ = handle;
    DetachHandle(INVALID_SOCKET, false);
    AttachHandle(handle, socket, false);
  }
  int error = static_cast<int>((static_cast<std::uint32_t>(second) >> 16) & 0xFFFF);
  switch (static_cast<long>(second & 0xFFFF)) {
    case FD_READ: {
      // Nothing to read and no error: dropped. The readiness source knows
      // when bytes were seen waiting (a datagram may even be empty).
      if (error == 0 && !platform::SocketReadReady(static_cast<int>(handle))) {
        unsigned long waiting = 0;
        if (!socket->IOCtl(FIONREAD, &waiting)) error = platform::GetLastSocketError();
        if (waiting == 0 && error == 0) return;
      }
      socket->OnReceive(error);
      break;
    }
    case FD_WRITE:
      // Queued while the socket could take data, delivered after a send
      // filled it: stale, the next one comes with the room.
      if (error == 0 && platform::SocketWriteBlocked(static_cast<int>(handle))) return;
      socket->OnSend(error);
      break;
    case FD_OOB:
      socket->OnOutOfBandData(error);
      break;
    case FD_ACCEPT:
      socket->OnAccept(error);
      break;
    case FD_CONNECT:
      socket->OnConnect(error);
      break;
    case FD_CLOSE:
      socket->OnClose(error);
      break;
    default:
      break;
  }
}

void CZTAsyncSocket::AuxQueueAdd(UINT message, std::uintptr_t first, std::intptr_t second) {
  CZTSocketState::Get().queue.push_back({message, first, second});
}

int CZTAsyncSocket::ProcessAuxQueue() {
  CZTSocketState& state = CZTSocketState::Get();
  int handled = 0;
  // Tested after every record: handlers may run nested loops that drain it.
  while (!state.queue.empty()) {
    const CZTSocketState::Record r = state.queue.front();
    state.queue.pop_front();
    ++handled;
    if (r.message == kSocketNotifyMessage) {
      DoCallBack(r.first, r.second);
    } else if (r.message == kRecvThreadConfirm) {
      log::LogCall(kSource, __LINE__, kFunction, 2, u"CZTAsyncSocket",
                   u"Main Thread Recv RecvThread Confirm Socket Deleted hSocket[%u] pAsynSocket[%u]",
                   static_cast<unsigned>(r.second), static_cast<unsigned>(r.first));
      auto it = state.deferred.begin();
      while (it != state.deferred.end() && it->identity != r.first) ++it;
      if (it != state.deferred.end()) {
        IUnknown* owner = it->owner;
        state.deferred.erase(it);
        if (owner) owner->Release();
      } else {
        log::LogCall(kSource, __LINE__, kFunction, 2, u"CZTAsyncSocket",
                     u"ERROR: Main Thread Recv RecvThread Confirm Socket Deleted[%u],but not find!!",
                     static_cast<unsigned>(r.first));
      }
    } else {
      DetachHandle(static_cast<SOCKET>(r.first), true);
    }
  }
  return handled;
}

}  // namespace nimbic::net
