// CTCPSocketBase and the raw stream CTCPSocket.
#include "net/tcp_socket.h"

#include <sys/ioctl.h>

#include <vector>

#include <nimbic/platform/bstr.h>

#include "net/socket_text.h"
#include "platform/socket_error.h"

namespace nimbic::net {
namespace {

// Caps the buffer for one notification. With 100000 bytes waiting, 65536 are read and 34464 stay
// in the socket for a later read.
constexpr UINT kRawReadLimit = 65536;

}  // namespace

// Returns the interface pointer without adding a reference.
void* CTCPSocketBase::QueryImpl(REFIID riid) {
  if (riid == IID_IZTTCP) return static_cast<IZTTCP*>(this);
  return nullptr;
}

// The token is invalidated first so that no event reaches a half-destroyed object. Handlers are
// removed before the socket is closed and deleted, and the sinks are released last.
CTCPSocketBase::~CTCPSocketBase() {
  liveness_.Invalidate();
  if (socket_) {
    socket_->evtOnSend.RemoveHandler(this);
    socket_->evtOnReceive.RemoveHandler(this);
    socket_->evtOnClose.RemoveHandler(this);
    socket_->Close();
    socket_.reset();
  }
  sinks_.Clear();
}

// Takes ownership of the socket and deletes one set earlier. Null leaves the stream without a
// socket.
int CTCPSocketBase::SetSocket(CZTAsyncSocket* socket) {
  socket_.reset(socket);
  if (socket) {
    // Subscribes as CTCPSocketBase, the type RemoveHandler(this) deduces in the destructor.
    // Matching compares typeid as well as the pointer, so a node added under a derived type would
    // not be found there.
    socket->evtOnSend.AddHandler(static_cast<CTCPSocketBase*>(this), &CTCPSocketBase::OnSend);
    socket->evtOnReceive.AddHandler(static_cast<CTCPSocketBase*>(this), &CTCPSocketBase::OnReceive);
    socket->evtOnClose.AddHandler(static_cast<CTCPSocketBase*>(this), &CTCPSocketBase::OnSocketClose);
  }
  return 1;
}

void CTCPSocketBase::OnSocketClose(int error) {
  if (error == 0) {
    NotifyClose(nullptr);
    return;
  }
  // The message is a temporary that lives until NotifyClose returns, so a sink that needs the text
  // later must copy it. A null text, as above, means a close without error.
  NotifyClose(SocketErrorMessage(u"Error: OnClose(), errcode is %d", error).GetString());
}

void CTCPSocketBase::NotifySend(LPCWSTR error) {
  sinks_.ForEach([&](IZTTCPSink* s) { s->OnSend(error); });
}

// Each sink of the snapshot is called, whatever an earlier one stores in stop.
void CTCPSocketBase::NotifyRecv(LPCWSTR error, UINT length, BYTE* data) {
  BOOL stop = FALSE;
  sinks_.ForEach([&](IZTTCPSink* s) { s->OnRecv(error, length, data, &stop); });
}

void CTCPSocketBase::NotifyClose(LPCWSTR error) {
  sinks_.ForEach([&](IZTTCPSink* s) { s->OnClose(error); });
}

HRESULT CTCPSocketBase::Send(UINT uLen, BYTE* pData, UINT* puSent) { return SendData(uLen, pData, puSent); }

HRESULT CTCPSocketBase::Close() {
  if (socket_ && socket_->IsValid()) {
    // Notifications are switched off while the handle is still valid. A second Close finds the
    // handle invalid and does nothing, and the socket object itself stays until the destructor.
    socket_->AsyncSelect(0);
    socket_->Close();
  }
  return S_OK;
}

// E_FAIL means there is no socket object; a closed or detached one gives S_OK with FALSE.
HRESULT CTCPSocketBase::IsSocketValid(BOOL* pbValid) {
  if (!socket_) return E_FAIL;
  if (!pbValid) return E_INVALIDARG;
  *pbValid = socket_->IsValid() ? TRUE : FALSE;
  return S_OK;
}

HRESULT CTCPSocketBase::SetSockOpt(int nOptName, const void* pOptVal, int nOptLen, int nLevel) {
  if (!socket_) return E_FAIL;
  return socket_->SetSockOpt(nOptName, pOptVal, nOptLen, nLevel) ? S_OK : E_FAIL;
}

HRESULT CTCPSocketBase::GetSockOpt(int nOptName, void* pOptVal, int* pnOptLen, int nLevel) {
  if (!socket_) return E_FAIL;
  return socket_->GetSockOpt(nOptName, pOptVal, pnOptLen, nLevel) ? S_OK : E_FAIL;
}

HRESULT CTCPSocketBase::Detach(SOCKET* phSocket) {
  if (!phSocket) return E_INVALIDARG;
  // Returns S_OK without writing *phSocket, so the caller should set it to INVALID_SOCKET
  // beforehand.
  if (!socket_) return S_OK;
  *phSocket = socket_->Detach();
  return S_OK;
}

HRESULT CTCPSocketBase::AsyncSelect(LONG lEvent) {
  if (socket_) socket_->AsyncSelect(lEvent);
  return S_OK;
}

// Both outputs are needed, and arguments are checked before the socket. The string is the caller's
// to free with SysFreeString.
HRESULT CTCPSocketBase::GetPeerName(BSTR* pbstrAddr, WORD* pwPort) {
  if (!pbstrAddr || !pwPort) return E_INVALIDARG;
  if (!socket_) return E_FAIL;
  CZTStringA address;
  UINT port = 0;
  const BOOL ok = socket_->GetPeerName(address, port);
  return AddressOut(ok, address, port, pbstrAddr, pwPort);
}

HRESULT CTCPSocketBase::GetSockName(BSTR* pbstrAddr, WORD* pwPort) {
  if (!pbstrAddr || !pwPort) return E_INVALIDARG;
  if (!socket_) return E_FAIL;
  CZTStringA address;
  UINT port = 0;
  const BOOL ok = socket_->GetSockName(address, port);
  return AddressOut(ok, address, port, pbstrAddr, pwPort);
}

HRESULT CTCPSocketBase::Advise(IZTTCPSink* pSink) { return sinks_.Advise(pSink); }
HRESULT CTCPSocketBase::Unadvise(IZTTCPSink* pSink) { return sinks_.Unadvise(pSink); }

// --- CTCPSocket ----------------------------------------------------------------

void CTCPSocket::OnReceive(int error) {
  // Errors reach the sinks as text with length 0 and null data.
  if (error != 0) {
    NotifyRecv(SocketErrorMessage(u"Error: CTCPSocketBase::OnReceive(), errcode is %d", error).GetString(), 0,
               nullptr);
    return;
  }
  if (!socket_) return;
  unsigned long waiting = 0;
  socket_->IOCtl(FIONREAD, &waiting);
  const UINT n = waiting > kRawReadLimit ? kRawReadLimit : static_cast<UINT>(waiting);
  // At least one byte is allocated because data() of an empty vector may be null; the length
  // passed to Receive is still n.
  std::vector<BYTE> buffer(n ? n : 1);
  const int r = socket_->Receive(buffer.data(), static_cast<int>(n));
  if (r != -1) {
    ComPtr<IUnknown> hold(ControllingUnknown());  // a sink may drop the last outside reference
    // The buffer is local, so sinks must copy bytes they want to keep after OnRecv.
    NotifyRecv(nullptr, static_cast<UINT>(r), buffer.data());
    return;
  }
  // Fetched right after the failed Receive, before another socket call can replace it. Would-block
  // means the data is not there yet, so sinks hear nothing.
  const int e = platform::GetLastSocketError();
  if (e == platform::kWsaWouldBlock) return;
  NotifyRecv(SocketErrorMessage(u"Error: receive(), errcode is %d", e).GetString(), 0, nullptr);
}

void CTCPSocket::OnSend(int error) {
  if (error != 0) {
    NotifySend(SocketErrorMessage(u"Error: CTCPSocketBase:OnSend(), errcode is %d", error).GetString());
    return;
  }
  // A null text tells the sinks that the socket can take data again.
  NotifySend(nullptr);
}

HRESULT CTCPSocket::SendData(UINT length, BYTE* data, UINT* sent) {
  if (!socket_ || !length || !data || !sent) return E_INVALIDARG;
  // The socket may take less than asked: if 600 of 1000 bytes go out, *sent is 600 and the caller
  // must send the other 400.
  const int r = socket_->Send(data, static_cast<int>(length));
  if (r != -1) {
    *sent = static_cast<UINT>(r);
    return S_OK;
  }
  // A full socket is reported as S_OK with *sent at 0xFFFFFFFF, meaning nothing was taken. Callers
  // must test for that value before adding *sent to a total, and retry after OnSend. Other errors
  // give E_FAIL and 0.
  if (platform::GetLastSocketError() == platform::kWsaWouldBlock) {
    *sent = 0xFFFFFFFFu;
    return S_OK;
  }
  *sent = 0;
  return E_FAIL;
}

}  // namespace nimbic::net
