/*
 * Moves datagrams between a channel's sinks and one UDP socket. Open creates the socket and hands
 * it to a paused sender_; the socket's open report then sets the destination, ends the pause and
 * tells the sinks. Outgoing data passes through sender_, whose time-outs return through OnTimeOut,
 * while socket events arrive through udp_sink_. Sink code can run inside many of these calls, so
 * they hold a reference on the channel while they fire.
 */
#include "csproto/udp_channel.h"

#include <nimbic/data/data_util.h>
#include <nimbic/net/network.h>
#include <nimbic/platform/bstr.h>

#include "csproto/channel_util.h"
#include "net/host_resolve_mgr.h"

namespace nimbic::csproto {

CZTUDPChannel::CZTUDPChannel() : udp_sink_(new CZTUDPSink<CZTUDPChannel>) {
  sender_.SetTimeOutCallback(this);
  // The channel's own reference on the sink object, given back by the last line of the destructor.
  udp_sink_->AddRef();
  udp_sink_->Bind(this, &CZTUDPChannel::OnSocketOpen, &CZTUDPChannel::OnSocketRecv, &CZTUDPChannel::OnSocketClose);
}

CZTUDPChannel::~CZTUDPChannel() {
  udp_sink_->Clear();
  if (IZTUDP* socket = socket_) {
    // Nulled before Unadvise and Release, so that code entered from either call finds no socket
    // here.
    socket_ = nullptr;
    socket->Unadvise(udp_sink_);
    socket->Release();
  }
  sender_.DeleteAllPacket();
  sinks_.Clear();
  udp_sink_->Release();
}

HRESULT CZTUDPChannel::GetAddress(UINT* puKind, BSTR* pbstrAddr, WORD* pwPort) {
  if (!puKind || !pbstrAddr || !pwPort) return E_INVALIDARG;
  *puKind = ZT_CHANNEL_UDP;
  *pbstrAddr = SysAllocStringLen(remote_addr_.data(), static_cast<UINT>(remote_addr_.size()));
  *pwPort = remote_port_;
  return S_OK;
}

HRESULT CZTUDPChannel::SetDestAddr(LPCWSTR pszAddr, WORD wPort) {
  // A null address is kept as an empty string, because a u16string cannot be assigned from a null
  // pointer.
  remote_addr_ = pszAddr ? pszAddr : u"";
  remote_port_ = wPort;
  // Kept packets were queued with the previous address and port, so they are dropped before the
  // new destination is set.
  sender_.DeleteAllPacket();
  sender_.SetDestAddr(pszAddr, wPort);
  return S_OK;
}

HRESULT CZTUDPChannel::Open(IZTData* pSocketSettings, LPCWSTR pszAddr, WORD wPort, IZTDataRead* pSettings) {
  if (socket_) return E_INVALIDARG;
  IZTUDP* udp = nullptr;
  // If the caller's settings yield no socket, a second try passes none. When that fails too,
  // socket_ is still null.
  if (!Util::Network::CreateUDP(pSocketSettings, 0, &udp) || !udp) {
    udp = nullptr;
    if (!Util::Network::CreateUDP(nullptr, 1, &udp) || !udp) return E_FAIL;
  }
  socket_ = udp;

  ComPtr<IZTData> bag;
  if (!Util::Data::CreateZTData(&bag)) return E_FAIL;
  if (pSettings) {
    WORD from = 0;
    WORD to = 0;
    const bool hasFrom = SUCCEEDED(pSettings->GetWord(u"wBindPortFrom", &from));
    const bool hasTo = SUCCEEDED(pSettings->GetWord(u"wBindPortTo", &to));
    // The port range needs both ends or neither: wBindPortFrom without wBindPortTo is refused.
    if (hasFrom != hasTo) return E_INVALIDARG;
    if (hasFrom) {
      bag->SetWord(u"wPortFrom", from);
      bag->SetWord(u"wPortTo", to);
    }
    DWORD bindIp = 0;
    // A bind address of 0 counts as not given and stays out of the bag.
    if (SUCCEEDED(pSettings->GetDWord(u"dwBindIp", &bindIp)) && bindIp != 0) bag->SetDWord(u"dwBindIp", bindIp);
  }

  remote_port_ = wPort;
  remote_addr_ = pszAddr ? pszAddr : u"";
  if (ComPtr<IZTBuffer> address = TextBuffer(remote_addr_)) bag->SetBuf(u"bufDestIP", address.Get());
  bag->SetWord(u"wDestPort", wPort);
  sender_.SetSocket(udp);
  // A paused sender accepts packets even without a destination port, so SendData works between
  // Open and the socket's open report.
  sender_.PauseSendData(1);
  udp->Advise(udp_sink_);

  // Marks that udp->Open is on the stack. An error reported meanwhile only sets failed_in_open_,
  // and Open turns that into E_FAIL.
  in_open_ = 1;
  const HRESULT hr = udp->Open(bag.Get());
  if (FAILED(hr) || failed_in_open_) {
    in_open_ = 0;
    failed_in_open_ = 0;
    if (socket_ == udp) {
      socket_ = nullptr;
      udp->Unadvise(udp_sink_);
      udp->Release();
    }
    return E_FAIL;
  }
  in_open_ = 0;
  return S_OK;
}

HRESULT CZTUDPChannel::SendData(INT nLen, BYTE* pData, DWORD* pdwCookie, IZTData* pSettings) {
  if (!socket_) return E_ABORT;
  if (nLen < 1 || !pData || !pdwCookie) return E_INVALIDARG;
  sender_.SendData(pSettings, nLen, pData, pdwCookie);
  return S_OK;
}

HRESULT CZTUDPChannel::DeletePacket(DWORD dwCookie) { return sender_.DeletePacket(dwCookie) ? S_OK : E_INVALIDARG; }

HRESULT CZTUDPChannel::ForceAllPacketsTimeOut() {
  // A sink told of a time-out may drop the last outside reference; this one keeps sender_ alive
  // until the call returns.
  ComPtr<IZTChannel> hold(this);
  sender_.ForceAllPacketsTimeOut();
  return S_OK;
}

HRESULT CZTUDPChannel::Advise(IZTChannelSink* pSink) {
  sinks_.Add(pSink);
  return S_OK;
}

HRESULT CZTUDPChannel::Unadvise(IZTChannelSink* pSink) {
  sinks_.Remove(pSink);
  return S_OK;
}

HRESULT CZTUDPChannel::AttachSocket(DWORD, DWORD, SOCKET, IZTDataRead*) { return E_NOTIMPL; }

HRESULT CZTUDPChannel::DetachSocket(SOCKET* phSocket) {
  if (!phSocket) return E_INVALIDARG;
  if (!socket_) return E_FAIL;
  socket_->Detach(phSocket);
  return S_OK;
}

HRESULT CZTUDPChannel::OnTimeOut(CZTUDPDataSender*, LPCWSTR, WORD, DWORD dwCookie) {
  ComPtr<IZTChannel> hold(this);
  BOOL stop = FALSE;
  sinks_.FireSendTimeOut(dwCookie, &stop);
  return S_OK;
}

// A missing resolver, a missing buffer or a cache miss falls through to the stored name, so this
// always returns some text.
std::u16string CZTUDPChannel::Destination() const {
  if (IsDottedIPv4(remote_addr_)) return remote_addr_;
  if (net::CZTHostResolveMgr* mgr = net::HostResolveMgr()) {
    ComPtr<IZTBuffer> host = TextBuffer(remote_addr_);
    ComPtr<IZTBuffer> address;
    if (host && SUCCEEDED(mgr->GetCache(host.Get(), &address)) && address) return BufferText(address.Get());
  }
  return remote_addr_;
}

HRESULT CZTUDPChannel::OnSocketOpen(LPCWSTR error, LPCWSTR, WORD) {
  if (!error) {
    ComPtr<IZTChannel> hold(this);
    const std::u16string destination = Destination();
    // The destination must be set before the pause ends: a packet queued with port 0 takes its
    // address and port when it is sent.
    sender_.SetDestAddr(destination.c_str(), remote_port_);
    sender_.PauseSendData(0);
    sinks_.FireConnect(0);
    return S_OK;
  }
  if (in_open_) {
    failed_in_open_ = 1;
    return S_OK;
  }
  ForceAllPacketsTimeOut();
  return S_OK;
}

HRESULT CZTUDPChannel::OnSocketRecv(LPCWSTR error, LPCWSTR addr, WORD port, UINT len, BYTE* data, BOOL* stop) {
  // Gives the sinks a valid flag to set when the caller passed none.
  BOOL own = FALSE;
  if (!stop) stop = &own;
  if (*stop) return S_OK;
  ComPtr<IZTChannel> hold(this);
  sinks_.FireRecv(error, addr, port, len, data, stop);
  return S_OK;
}

HRESULT CZTUDPChannel::OnSocketClose(LPCWSTR) {
  ComPtr<IZTChannel> hold(this);
  if (socket_) socket_->Unadvise(udp_sink_);
  sender_.ForceAllPacketsTimeOut();
  return S_OK;
}

}  // namespace nimbic::csproto
