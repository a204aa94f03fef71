// The connected TCP streams behind IZTTCP. CTCPSocketBase owns a connected
// CZTAsyncSocket and the advised sinks; CTCPSocket hands the sinks whatever
// bytes arrive, CCombineTCPSocket cuts them into whole length-framed
// packets (packet_framing.h) and sends one whole packet at a time, keeping
// what the socket could not take and sending it from OnSend.
#pragma once

#include <memory>
#include <vector>

#include <nimbic/base/critical_section_lock.h>
#include <nimbic/net/tcp_interfaces.h>
#include <nimbic/platform/ids.h>

#include "com/com_object.h"
#include "net/async_socket.h"
#include "net/packet_framing.h"
#include "net/sink_container.h"

namespace nimbic::net {

// Reads one read-readiness notice may make when each fills the free room.
inline constexpr int kReadsPerNotice = 8;

using CZTTCPSinkMgr = CComSinkContainer<IZTTCPSink>;

class CTCPSocketBase : public com::ComRoot, public IZTTCP {
 public:
  void* QueryImpl(REFIID riid);

  // Takes ownership of socket and subscribes to its send, receive and close
  // events. Returns 1.
  int SetSocket(CZTAsyncSocket* socket);
  CZTAsyncSocket* socket() const { return socket_.get(); }
  const LivenessToken& Liveness() const { return liveness_; }

  HRESULT Send(UINT uLen, BYTE* pData, UINT* puSent) override;
  HRESULT Close() override;
  HRESULT IsSocketValid(BOOL* pbValid) override;
  HRESULT SetSockOpt(int nOptName, const void* pOptVal, int nOptLen, int nLevel) override;
  HRESULT GetSockOpt(int nOptName, void* pOptVal, int* pnOptLen, int nLevel) override;
  HRESULT Detach(SOCKET* phSocket) override;
  HRESULT AsyncSelect(LONG lEvent) override;
  HRESULT GetPeerName(BSTR* pbstrAddr, WORD* pwPort) override;
  HRESULT GetSockName(BSTR* pbstrAddr, WORD* pwPort) override;
  HRESULT Advise(IZTTCPSink* pSink) override;
  HRESULT Unadvise(IZTTCPSink* pSink) override;

 protected:
  CTCPSocketBase() = default;
  virtual ~CTCPSocketBase();

  virtual void OnReceive(int error) = 0;
  virtual void OnSend(int error) = 0;
  virtual HRESULT SendData(UINT length, BYTE* data, UINT* sent) = 0;

  // Fan-outs to a snapshot of the sinks.
  void NotifySend(LPCWSTR error);
  void NotifyRecv(LPCWSTR error, UINT length, BYTE* data);
  void NotifyClose(LPCWSTR error);

  LivenessToken liveness_;
  std::unique_ptr<CZTAsyncSocket> socket_;
  CZTTCPSinkMgr sinks_;

 private:
  void OnSocketClose(int error);
};

class CTCPSocket : public CTCPSocketBase {
 protected:
  ~CTCPSocket() override { liveness_.Invalidate(); }
  void OnReceive(int error) override;
  void OnSend(int error) override;
  HRESULT SendData(UINT length, BYTE* data, UINT* sent) override;
};

class CCombineTCPSocket : public CTCPSocketBase {
 public:
  // SetSocket, then the framing settings. Returns what SetSocket returns.
  int Init(CZTAsyncSocket* socket, INT lenPos, INT lenDataType, BOOL netOrder, INT adjustLen);

  UINT receive_capacity() const { return receive_ ? receive_->capacity() : kInitialTcpBuffer; }
  UINT send_capacity() const { return send_capacity_; }
  bool HasPendingSend();

 protected:
  ~CCombineTCPSocket() override;
  void OnReceive(int error) override;
  void OnSend(int error) override;
  HRESULT SendData(UINT length, BYTE* data, UINT* sent) override;

 private:
  struct PendingSend {
    UINT length = 0;
    UINT sent = 0;
    BYTE* data = nullptr;
  };

  // Closes the stream after a length the assembler refused, and tells the
  // sinks why.
  void CloseForBadStream(PacketAssembler::Result result, UINT length);
  // The rest of the packet as the pending send; 0 when storage fails.
  int SaveSendPacket(const BYTE* packet, UINT length, UINT alreadySent);
  // Sends what is pending; 1 when nothing is left.
  int FlushPending();

  FrameSpec spec_;
  UINT header_ = 0;
  CZTCriticalSection send_lock_;
  CZTCriticalSection receive_lock_;
  std::unique_ptr<PendingSend> pending_;
  UINT send_capacity_ = kInitialTcpBuffer;
  std::unique_ptr<PacketAssembler> receive_;
};

}  // namespace nimbic::net
