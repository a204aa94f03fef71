// CCombineTCPSocket: the packet-framed stream.
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log/log_call.h"
#include "net/tcp_socket.h"
#include "platform/socket_error.h"

namespace nimbic::net {
namespace {

// Frames a byte stream into packets on top of a borrowed socket object. Incoming bytes go from
// OnReceive into a PacketAssembler, which hands each packet to NotifyRecv, and a result other than
// kOk closes the connection. Outgoing packets go straight to the socket, and whatever it does not
// take is copied into a single pending slot that FlushPending drains before another packet is
// accepted. Init must supply the length-field layout first, since both directions depend on it.
// Separate locks guard the receive buffer and the pending slot.
void LogSaveFailure(const WCHAR* text) {
  log::LogCall(u"Network\\CombineTCPSocket", __LINE__, u"CCombineTCPSocket::SaveSendPacket", 2,
               u"CCombineTCPSocket", u"%s", text);
}

}  // namespace

CCombineTCPSocket::~CCombineTCPSocket() {
  liveness_.Invalidate();
  // The data block comes from malloc in SaveSendPacket, hence free.
  if (pending_) std::free(pending_->data);
}

int CCombineTCPSocket::Init(CZTAsyncSocket* socket, INT lenPos, INT lenDataType, BOOL netOrder, INT adjustLen) {
  const int r = SetSocket(socket);
  spec_.len_pos = lenPos;
  spec_.len_data_type = lenDataType;
  spec_.net_order = netOrder;
  spec_.adjust_len = adjustLen;
  header_ = spec_.HeaderLength();
  // Drops any partly received packet; the next OnReceive builds an assembler with the new layout.
  receive_.reset();
  return r;
}

bool CCombineTCPSocket::HasPendingSend() {
  std::lock_guard<CZTCriticalSection> lock(send_lock_);
  return pending_ && pending_->data && pending_->sent < pending_->length;
}

void CCombineTCPSocket::OnReceive(int error) {
  if (error != 0) {
    NotifyRecv(SocketErrorMessage(u"Error: CCombineTCPSocket::OnReceive(), errcode is %d", error).GetString(), 0,
               nullptr);
    return;
  }
  if (!socket_) return;
  // Taken before the lock, so that the lock is released before the last
  // reference (a sink may drop the last outside one).
  ComPtr<IUnknown> hold(ControllingUnknown());
  std::unique_lock<CZTCriticalSection> lock(receive_lock_);
  if (!receive_) receive_ = std::make_unique<PacketAssembler>(spec_);
  // A read that fills the free room may leave more waiting: read again, a
  // bounded number of times, before going back to the loop.
  for (int reads = 0; reads < kReadsPerNotice; ++reads) {
    UINT room = 0;
    BYTE* at = receive_->Room(&room);
    if (!at) {
      lock.unlock();
      NotifyRecv(u"Error: CCombineTCPSocket::OnReceive() GetCanRecvMaxLen failed", 0, nullptr);
      return;
    }
    // One read takes what fits into the free room; asking for that much is
    // the same as asking for what is waiting, capped there.
    const int r = socket_->Receive(at, static_cast<int>(room));
    if (r == -1) {
      const int e = platform::GetLastSocketError();
      lock.unlock();
      // Would-block just means nothing is waiting. An error that follows a successful read in this
      // same call is not reported here.
      if (e != platform::kWsaWouldBlock && reads == 0)
        NotifyRecv(SocketErrorMessage(u"Error: receive(), errcode is %d", e).GetString(), 0, nullptr);
      return;
    }
    receive_->Commit(static_cast<UINT>(r));
    UINT length = 0;
    // The packet callback runs while receive_lock_ is held, unlike the error notifications above,
    // which unlock first.
    const PacketAssembler::Result result =
        receive_->Parse([this](BYTE* packet, UINT n) { NotifyRecv(nullptr, n, packet); }, &length);
    if (result != PacketAssembler::Result::kOk) {
      CloseForBadStream(result, length);
      return;
    }
    // A short read means the socket had no more to give. The callback may also have closed or
    // removed the socket, so both are checked before reading again.
    if (static_cast<UINT>(r) < room || !socket_ || !socket_->IsValid()) return;
  }
}

void CCombineTCPSocket::CloseForBadStream(PacketAssembler::Result result, UINT length) {
  CZTStringW reason;
  switch (result) {
    case PacketAssembler::Result::kOk:
      return;
    case PacketAssembler::Result::kBadLength:
      reason.Format(u"TCP nPacketLen[%u]>MAX_TCP_PACKAGE_SIZE[%d]", length, static_cast<int>(kMaxTcpPacketSize));
      break;
    case PacketAssembler::Result::kGrowFailed:
      reason.Format(u"TCP new nPacketLen[%u]+1024 failed", length);
      break;
    case PacketAssembler::Result::kNoFrame:
      reason.Format(u"TCP receive buffer full without a packet: nLenPos[%d] nLenDataType[%d]", spec_.len_pos,
                    spec_.len_data_type);
      break;
  }
  // Closed before the notification, so the receiver of the reason finds the connection already
  // down.
  Close();
  NotifyClose(reason.GetString());
}

// Copies the whole packet and records how much has gone out. It overwrites the slot, so the caller
// must have seen FlushPending return 1. Returns 0 when memory runs out.
int CCombineTCPSocket::SaveSendPacket(const BYTE* packet, UINT length, UINT alreadySent) {
  std::lock_guard<CZTCriticalSection> lock(send_lock_);
  if (!pending_) {
    pending_.reset(new (std::nothrow) PendingSend());
    if (!pending_) {
      LogSaveFailure(u"new failed1");
      return 0;
    }
  }
  if (!pending_->data) {
    if (length > send_capacity_) send_capacity_ = length + kTcpBufferSlack;
    pending_->data = static_cast<BYTE*>(std::malloc(send_capacity_));
    if (!pending_->data) {
      LogSaveFailure(u"new failed2");
      return 0;
    }
  }
  if (length > send_capacity_) {
    // The old content is already sent, so it is freed rather than copied. If the new allocation
    // fails, data stays null, which FlushPending and HasPendingSend treat as nothing pending.
    std::free(pending_->data);
    pending_->data = static_cast<BYTE*>(std::malloc(std::size_t{length} + kTcpBufferSlack));
    if (!pending_->data) {
      LogSaveFailure(u"new failed3");
      return 0;
    }
    send_capacity_ = length + kTcpBufferSlack;
  }
  std::memcpy(pending_->data, packet, length);
  pending_->length = length;
  pending_->sent = alreadySent;
  return 1;
}

// Returns 1 when nothing is left to send, and 0 while bytes remain or the send fails. With length
// 1000 and sent 600, it offers 400 bytes from offset 600; if 150 go, sent becomes 750 and the
// result is 0.
int CCombineTCPSocket::FlushPending() {
  std::lock_guard<CZTCriticalSection> lock(send_lock_);
  if (!pending_ || !pending_->data) return 1;
  if (pending_->sent >= pending_->length) return 1;
  const UINT rest = pending_->length - pending_->sent;
  if (!socket_) return 0;
  const int r = socket_->Send(pending_->data + pending_->sent, static_cast<int>(rest));
  if (r == -1) return 0;
  pending_->sent += static_cast<UINT>(r);
  if (static_cast<UINT>(r) >= rest) return 1;
  socket_->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
  return 0;
}

HRESULT CCombineTCPSocket::SendData(UINT length, BYTE* data, UINT* sent) {
  if (!socket_ || !length || !data || !sent) return E_INVALIDARG;
  *sent = 0;
  // The size check comes first so that PacketLength does not read past a short buffer. The
  // packet's own length must equal the argument, so two packets in one call are refused.
  if (!header_ || length < header_ || spec_.PacketLength(data) != length) return E_INVALIDARG;
  // Packets must not overtake each other: while an earlier one is still pending, this one is
  // refused with *sent at 0.
  if (!FlushPending() || length > kMaxTcpPacketSize) return E_FAIL;
  const int r = socket_->Send(data, static_cast<int>(length));
  socket_->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
  if (r == static_cast<int>(length)) {
    *sent = length;
    return S_OK;
  }
  // A result of -1 counts as nothing sent, so the whole packet is kept. The caller then sees S_OK
  // and the full length, meaning accepted, not necessarily transmitted.
  if (!SaveSendPacket(data, length, r != -1 ? static_cast<UINT>(r) : 0)) return E_FAIL;
  *sent = length;
  return S_OK;
}

void CCombineTCPSocket::OnSend(int error) {
  if (error != 0) {
    NotifySend(SocketErrorMessage(u"Error: CTCPSocket:OnSend(), errcode is %d", error).GetString());
    return;
  }
  // Success is announced only once the pending slot is empty. FlushPending also returns 1 without
  // a socket when nothing is pending, hence the second test.
  if (FlushPending() && socket_) NotifySend(nullptr);
}

}  // namespace nimbic::net
