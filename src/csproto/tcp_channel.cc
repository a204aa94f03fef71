/*
 * Runs a channel over one TCP socket, which either a connector delivers after Open or AttachSocket
 * wraps from an existing handle. Outgoing packets go through sender_, which stays paused until
 * there is a socket; socket events arrive through two adapters and go on to the listeners in
 * sinks_. open_ gates SendData and is set once the connect request is accepted, so packets can
 * queue before the connection exists. A failed connect or a close clears it, times out the waiting
 * packets and then tells the listeners. Methods that call listeners first take a reference on the
 * channel, since a listener may release it.
 */
#include "csproto/tcp_channel.h"

#include <nimbic/data/data_util.h>
#include <nimbic/net/network.h>
#include <nimbic/platform/bstr.h>

#include "csproto/channel_util.h"

namespace nimbic::csproto {

namespace {
constexpr INT kMaxTcpPacket = 65533;

// The packet-length keys of a channel and the socket keys they become.
struct LengthKey {
  LPCWSTR channel;
  LPCWSTR socket;
};
// AttachSocket copies these fields by table. Open reads the same channel keys one by one, because
// there the first three are required and nAdjustLen falls back to 0.
constexpr LengthKey kLengthKeys[] = {
    {u"nPKLenPos", u"nLenPos"},
    {u"nPKLenDataType", u"nLenDataType"},
    {u"bPKLenNetOrder", u"bNetOrder"},
    {u"nAdjustLen", u"nAdjustLen"},
};
}  // namespace

CZTTCPChannel::CZTTCPChannel()
    : tcp_sink_(new CZTTCPSink<CZTTCPChannel>), connect_sink_(new CZTConnectTCPSink<CZTTCPChannel>) {
  sender_.SetTimeOutCallback(this);
  // While paused, the sender accepts packets without a socket.
  sender_.PauseSendData(1);
  // Adapters count from 0, so this reference is what keeps them alive until the destructor
  // releases them.
  tcp_sink_->AddRef();
  tcp_sink_->Bind(this, &CZTTCPChannel::OnSocketSend, &CZTTCPChannel::OnSocketRecv, &CZTTCPChannel::OnSocketClose);
  connect_sink_->AddRef();
  connect_sink_->Bind(this, &CZTTCPChannel::OnConnectorConnect);
}

CZTTCPChannel::~CZTTCPChannel() {
  // The adapters are cleared first so that nothing triggered by the teardown below calls into this
  // object. They are released last because DropSocket and DropConnector still pass them to
  // Unadvise.
  tcp_sink_->Clear();
  connect_sink_->Clear();
  DropSocket();
  DropConnector();
  sender_.DeleteAllPacket();
  sinks_.Clear();
  tcp_sink_->Release();
  connect_sink_->Release();
}

void CZTTCPChannel::DropSocket() {
  if (IZTTCP* socket = socket_) {
    // Cleared before the calls below, so a nested call finds no socket and cannot release it
    // twice.
    socket_ = nullptr;
    socket->Unadvise(tcp_sink_);
    socket->Release();
  }
}

void CZTTCPChannel::DropConnector() {
  if (IZTConnectTCP* connector = connector_) {
    connector_ = nullptr;
    connector->Unadvise(connect_sink_);
    connector->Release();
  }
}

// Reports the address given to Open, whether or not a connection exists. The string is a fresh
// BSTR that the caller frees.
HRESULT CZTTCPChannel::GetAddress(UINT* puKind, BSTR* pbstrAddr, WORD* pwPort) {
  if (!puKind || !pbstrAddr || !pwPort) return E_INVALIDARG;
  *puKind = ZT_CHANNEL_TCP;
  *pbstrAddr = SysAllocStringLen(remote_addr_.data(), static_cast<UINT>(remote_addr_.size()));
  *pwPort = remote_port_;
  return S_OK;
}

HRESULT CZTTCPChannel::SetDestAddr(LPCWSTR, WORD) { return E_NOTIMPL; }

HRESULT CZTTCPChannel::Open(IZTData* pSocketSettings, LPCWSTR pszAddr, WORD wPort, IZTDataRead* pSettings) {
  if (wPort == 0 || !pszAddr || !pSettings) return E_INVALIDARG;
  remote_addr_ = pszAddr;
  remote_port_ = wPort;
  DropConnector();
  // Packets are deleted before SetSocket(nullptr), which would otherwise report each of them as
  // timed out. Those queued for the previous connection thus vanish without a report.
  sender_.DeleteAllPacket();
  sender_.SetSocket(nullptr);
  sender_.PauseSendData(1);

  INT lenPos = 0;
  INT lenType = 0;
  BOOL netOrder = FALSE;
  if (FAILED(pSettings->GetInt(u"nPKLenPos", &lenPos)) || FAILED(pSettings->GetInt(u"nPKLenDataType", &lenType)) ||
      FAILED(pSettings->GetBool(u"bPKLenNetOrder", &netOrder))) {
    return E_INVALIDARG;
  }
  INT adjust = 0;
  if (FAILED(pSettings->GetInt(u"nAdjustLen", &adjust))) adjust = 0;

  // Connect may report its result before it returns. While this flag is set, OnConnectorConnect
  // records a failure in failed_in_open_ instead of telling listeners, and Open returns E_FAIL.
  in_open_ = 1;
  bool requested = false;
  IZTConnectTCP* connector = nullptr;
  if (Util::Network::CreateConnectTCP(pSocketSettings, 0, &connector) && connector) {
    // Stored before Connect, so that a result reported from inside the call can already unadvise
    // this connector.
    connector_ = connector;
    connector->Advise(connect_sink_);
    ComPtr<IZTData> bag;
    ComPtr<IZTBuffer> address = TextBuffer(remote_addr_);
    if (Util::Data::CreateZTData(&bag) && address) {
      bag->SetBuf(u"bufIP", address.Get());
      bag->SetWord(u"wPort", wPort);
      bag->SetBool(u"bCombine", 1);
      bag->SetInt(u"nLenPos", lenPos);
      bag->SetInt(u"nLenDataType", lenType);
      bag->SetBool(u"bNetOrder", netOrder);
      bag->SetInt(u"nAdjustLen", adjust);
      requested = SUCCEEDED(connector->Connect(bag.Get()));
    }
    // The sink may have gone with a connector replaced from inside the
    // request; only the one still held is touched.
    if (!requested && connector_ == connector) connector->Unadvise(connect_sink_);
  }
  in_open_ = 0;
  // An accepted request is not enough, as the connect may have failed during the call.
  if (requested && !failed_in_open_) {
    open_ = 1;
    return S_OK;
  }
  failed_in_open_ = 0;
  return E_FAIL;
}

HRESULT CZTTCPChannel::AttachSocket(DWORD, DWORD, SOCKET hSocket, IZTDataRead* pSettings) {
  if (hSocket == 0 || !pSettings) return E_INVALIDARG;
  ComPtr<IZTData> bag;
  if (!Util::Data::CreateZTData(&bag)) return E_INVALIDARG;
  for (const LengthKey& key : kLengthKeys) Util::Data::CopyZTDataField(pSettings, bag.Get(), key.channel, key.socket);
  if (IZTTCP* socket = socket_) {
    socket_ = nullptr;
    // Unadvised before Close, so that closing the replaced socket does not come back as
    // OnSocketClose and time out waiting packets.
    socket->Unadvise(tcp_sink_);
    socket->Close();
    socket->Release();
  }
  IZTTCP* tcp = nullptr;
  if (Util::Network::CreateConnectedTCP(hSocket, bag.Get(), &tcp) && tcp) {
    socket_ = tcp;
    tcp->Advise(tcp_sink_);
    // The socket must be set before the pause ends: resuming writes the waiting packets at once,
    // and without a socket those writes do nothing.
    sender_.SetSocket(tcp);
    sender_.PauseSendData(0);
    ComPtr<IZTChannel> hold(this);
    sinks_.FireConnect(0);
    open_ = 1;
  }
  return S_OK;
}

HRESULT CZTTCPChannel::DetachSocket(SOCKET* phSocket) {
  if (!phSocket) return E_INVALIDARG;
  if (!socket_) return E_FAIL;
  socket_->Detach(phSocket);
  return S_OK;
}

HRESULT CZTTCPChannel::SendData(INT nLen, BYTE* pData, DWORD* pdwCookie, IZTData* pSettings) {
  if (!pData || nLen < 1 || !pdwCookie) return E_INVALIDARG;
  if (!open_ || nLen > kMaxTcpPacket) return E_FAIL;
  *pdwCookie = 0;
  // The cookie was zeroed above so that the sender picks a new one; a leftover value in the
  // caller's variable could replace a packet still waiting under it.
  sender_.SendData(pSettings, nLen, pData, pdwCookie);
  return S_OK;
}

// Cookie 0 and cookies no longer waiting give E_INVALIDARG.
HRESULT CZTTCPChannel::DeletePacket(DWORD dwCookie) { return sender_.DeletePacket(dwCookie) ? S_OK : E_INVALIDARG; }

HRESULT CZTTCPChannel::ForceAllPacketsTimeOut() {
  // Each forced time-out comes back through OnTimeOut and reaches listeners, so the channel must
  // outlive the whole loop.
  ComPtr<IZTChannel> hold(this);
  sender_.ForceAllPacketsTimeOut();
  return S_OK;
}

HRESULT CZTTCPChannel::Advise(IZTChannelSink* pSink) {
  sinks_.Add(pSink);
  return S_OK;
}

HRESULT CZTTCPChannel::Unadvise(IZTChannelSink* pSink) {
  if (!connector_) return E_ABORT;
  sinks_.Remove(pSink);
  return S_OK;
}

// Only the cookie is passed on. The address and port are ignored; in a forced time-out they are
// null and 0.
HRESULT CZTTCPChannel::OnTimeOut(CZTTCPDataSender*, LPCWSTR, WORD, DWORD dwCookie) {
  ComPtr<IZTChannel> hold(this);
  BOOL stop = FALSE;
  sinks_.FireSendTimeOut(dwCookie, &stop);
  return S_OK;
}

HRESULT CZTTCPChannel::OnSocketSend(LPCWSTR) { return S_OK; }

HRESULT CZTTCPChannel::OnSocketRecv(LPCWSTR error, UINT len, BYTE* data, BOOL* stop) {
  BOOL own = FALSE;
  // Listeners need a flag to write to even when the caller passed none.
  if (!stop) stop = &own;
  if (*stop) return S_OK;
  ComPtr<IZTChannel> hold(this);
  sinks_.FireRecv(error, remote_addr_.c_str(), remote_port_, len, data, stop);
  return S_OK;
}

HRESULT CZTTCPChannel::OnSocketClose(LPCWSTR) {
  // Cleared before the reports, so a listener that sends again from a time-out gets E_FAIL instead
  // of queueing on the closed connection.
  open_ = 0;
  ComPtr<IZTChannel> hold(this);
  sender_.ForceAllPacketsTimeOut();
  sinks_.FireClose(nullptr);
  return S_OK;
}

HRESULT CZTTCPChannel::OnConnectorConnect(LPCWSTR error, IZTTCP* tcp) {
  if (!error && tcp) {
    ComPtr<IZTChannel> hold(this);
    DropSocket();
    // The channel's own reference, given back in DropSocket.
    tcp->AddRef();
    socket_ = tcp;
    tcp->Advise(tcp_sink_);
    sender_.SetSocket(tcp);
    sender_.PauseSendData(0);
    // The connector has done its work and is only silenced here; DropConnector releases it at the
    // next Open or at destruction.
    if (connector_) connector_->Unadvise(connect_sink_);
    sinks_.FireConnect(0);
    return S_OK;
  }
  // Still inside Open, whose return value will carry the failure.
  if (in_open_) {
    failed_in_open_ = 1;
    return S_OK;
  }
  open_ = 0;
  ComPtr<IZTChannel> hold(this);
  sender_.ForceAllPacketsTimeOut();
  sinks_.FireConnect(1);
  return S_OK;
}

}  // namespace nimbic::csproto
