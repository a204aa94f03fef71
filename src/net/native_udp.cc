/*
 * Binds a datagram socket and passes incoming datagrams to the sinks. Open stores the settings
 * and, when a destination is given as a host name, goes on to Bind only once the name is known to
 * resolve, from the cache or through OnHostResolveResult. Bind tries the port range, then a port
 * of the system's choice, and reports through OnOpen. The destination serves only this check,
 * since SendTo takes its own address. opened_ makes a repeated Open do nothing until Close or a
 * close event clears it.
 */
#include "net/native_udp.h"

#include <cstring>

#include <nimbic/net/network.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/ids.h>

#include "data/data_factory.h"
#include "log/log_call.h"
#include "net/host_resolve_mgr.h"
#include "net/settings_keys.h"
#include "net/socket_text.h"
#include "platform/socket_error.h"

namespace nimbic::net {

CNativeUDP::CNativeUDP() : resolve_sink_(new CZTHostResolverSink<CNativeUDP>(this, &CNativeUDP::OnHostResolveResult)) {
  resolve_sink_->AddRef();
  socket_.evtOnReceive.AddHandler(this, &CNativeUDP::OnReceiveEvent);
  socket_.evtOnClose.AddHandler(this, &CNativeUDP::OnCloseEvent);
}

CNativeUDP::~CNativeUDP() {
  liveness_.Invalidate();
  if (cookie_)
    if (CZTHostResolveMgr* mgr = HostResolveMgr()) mgr->Cancel(resolve_sink_, cookie_);
  resolve_sink_->Clear();
  resolve_sink_->Release();
  // Both handlers are detached before the socket is closed below, so closing cannot lead back into
  // a half-destroyed object.
  socket_.evtOnReceive.RemoveHandler(this);
  socket_.evtOnClose.RemoveHandler(this);
  sinks_.Clear();
  if (socket_.IsValid()) socket_.Close();
}

void* CNativeUDP::QueryImpl(REFIID riid) {
  if (riid == IID_IZTUDP) return static_cast<IZTUDP*>(this);
  return nullptr;
}

HRESULT CNativeUDP::SetProxyInfo(IZTData*) { return S_OK; }

HRESULT CNativeUDP::Open(IZTData* pSettings) {
  // S_OK from Open does not mean that a socket is bound: a lookup may still be running. OnOpen
  // with a null error, or IsOpened, tells that.
  if (opened_) return S_OK;
  // Without settings the values of an earlier Open are used, at first all zero, and the
  // destination is not checked.
  if (!pSettings) {
    Bind();
    return S_OK;
  }
  DWORD ip = 0;
  WORD w = 0;
  if (SUCCEEDED(pSettings->GetDWord(keys::kBindIp, &ip))) bind_ip_ = ip;
  if (SUCCEEDED(pSettings->GetWord(keys::kPortFrom, &w))) port_from_ = w;
  if (SUCCEEDED(pSettings->GetWord(keys::kPortTo, &w))) port_to_ = w;
  ComPtr<IZTBuffer> dest;
  if (SUCCEEDED(pSettings->GetBuf(keys::kDestIP, &dest)) && dest) dest_ = dest;
  if (SUCCEEDED(pSettings->GetWord(keys::kDestPort, &w))) dest_port_ = w;

  const CZTStringW destination = BufferText(dest_.Get());
  if (destination.IsEmpty()) {
    Bind();
    return S_OK;
  }
  if (IsDottedIPv4(destination)) {
    Bind();
    return S_OK;
  }
  CZTHostResolveMgr* mgr = HostResolveMgr();
  if (!mgr) return S_OK;
  ComPtr<IZTBuffer> cached;
  if (SUCCEEDED(mgr->GetCache(dest_.Get(), &cached)) && cached) {
    dest_ = cached;
    Bind();
    return S_OK;
  }
  ComPtr<IZTBuffer> service = PortService(dest_port_);
  if (!service) return S_OK;
  // Only one lookup is awaited at a time. With cookie_ replaced, an answer carrying the old cookie
  // is ignored by OnHostResolveResult.
  if (cookie_) mgr->Cancel(resolve_sink_, cookie_);
  cookie_ = 0;
  DWORD cookie = 0;
  if (SUCCEEDED(mgr->Resolve(dest_.Get(), service.Get(), resolve_sink_, &cookie))) cookie_ = cookie;
  return S_OK;
}

HRESULT CNativeUDP::OnHostResolveResult(IZTBuffer*, IZTBuffer*, INT result, IZTBuffer* address, WORD, DWORD cookie) {
  if (cookie != cookie_) return S_OK;
  cookie_ = 0;
  // Keeps this component alive until the function returns, since a sink called from Bind or
  // NotifyOpen may release it.
  ComPtr<IUnknown> hold(ControllingUnknown());
  if (result == 0 && address) {
    dest_ = ComPtr<IZTBuffer>(address);
    Bind();
    return S_OK;
  }
  const CZTStringW shown = BufferText(dest_.Get());
  log::LogCall(u"Network\\NativeUDP", __LINE__, u"CNativeUDP::OnHostResolveResult", 2, u"CNativeUDP",
               u"DNS Failed --> IP[%s] Port[%d]", shown.GetString(), static_cast<int>(dest_port_));
  NotifyOpen(u"DNS", shown.GetString(), dest_port_);
  return S_OK;
}

// Tries each port of the range in ascending order, then port 0. For 5000 to 5002 that is 5000,
// 5001, 5002 and then one chosen by the system. With the default range 0 to 0 the loop runs once
// with port 0, and a range whose start is above its end skips the loop.
void CNativeUDP::Bind() {
  if (socket_.IsValid()) socket_.Close();  // an earlier socket that never opened
  CZTStringW bindText;
  if (bind_ip_) bindText = Util::Network::IPToString(bind_ip_);
  if (port_from_ <= port_to_) {
    WORD p = port_from_;
    for (;;) {
      bool bound = false;
      // Each port is tried on the requested address first and then on all addresses, before the
      // next port. A free port therefore counts for more than the requested address.
      if (!bindText.IsEmpty() && socket_.Create(p, SOCK_DGRAM, FD_READ, bindText.GetString())) {
        bound = true;
      } else if (socket_.Create(p, SOCK_DGRAM, FD_READ, nullptr)) {
        // Emptied because the socket is not bound to the requested address, so the local address
        // is reported instead.
        bindText.Empty();
        bound = true;
      }
      if (bound) {
        SetBufferSizes();
        DWORD ip = 0;
        if (bindText.IsEmpty()) bindText = Util::Network::GetLocalIP(ip, 0);
        // Port 0 of a range is one the system chose: report that one.
        WORD reported = p;
        CZTStringA address;
        UINT port = 0;
        if (p == 0 && socket_.GetSockName(address, port)) reported = static_cast<WORD>(port);
        // Set before the sinks are called, so that IsOpened already answers true inside OnOpen.
        opened_ = TRUE;
        NotifyOpen(nullptr, bindText.GetString(), reported);
        return;
      }
      // The test stands before the increment because p is a WORD: with port_to_ at 65535, a loop
      // condition of p <= port_to_ would wrap to 0 and never end.
      if (p == port_to_) break;
      ++p;
    }
  }
  bool bound = !bindText.IsEmpty() && socket_.Create(0, SOCK_DGRAM, FD_READ, bindText.GetString());
  if (!bound && socket_.Create(0, SOCK_DGRAM, FD_READ, nullptr)) {
    bindText.Empty();
    bound = true;
  }
  if (!bound) {
    NotifyOpen(u"Error: can not random bind udp port", u"", 0);
    return;
  }
  SetBufferSizes();
  DWORD ip = 0;
  if (bindText.IsEmpty()) bindText = Util::Network::GetLocalIP(ip, 0);
  CZTStringA address;
  UINT port = 0;
  // Here the port is known only by asking the socket, so if that fails the open is reported as
  // failed and opened_ stays false.
  if (!socket_.GetSockName(address, port)) {
    NotifyOpen(u"Error: can not random bind udp port", u"", 0);
    return;
  }
  opened_ = TRUE;
  NotifyOpen(nullptr, bindText.GetString(), static_cast<WORD>(port));
}

// Needs a created socket, so Bind calls it after Create. It asks for 81920 bytes in each direction
// and, if refused, for 49152. A second refusal is ignored and the system's size stays.
void CNativeUDP::SetBufferSizes() {
  for (int option : {SO_RCVBUF, SO_SNDBUF}) {
    int size = 81920;
    if (!socket_.SetSockOpt(option, &size, sizeof size, SOL_SOCKET)) {
      size = 49152;
      socket_.SetSockOpt(option, &size, sizeof size, SOL_SOCKET);
    }
  }
}

void CNativeUDP::NotifyOpen(LPCWSTR error, LPCWSTR address, WORD port) {
  sinks_.ForEach([&](IZTUDPSink* s) { s->OnOpen(error, address, port); });
}

void CNativeUDP::OnReceiveEvent(int error) {
  BOOL stop = FALSE;
  if (error != 0) {
    const CZTStringW text = SocketErrorMessage(u"Error: CNativeUDP::OnRecv() errcode is %d", error);
    sinks_.ForEach([&](IZTUDPSink* s) { s->OnRecv(text.GetString(), u"", 0, 0, nullptr, &stop); });
    return;
  }
  // The sinks get a pointer into this stack buffer, so they must copy what they want to keep
  // before OnRecv returns.
  BYTE buffer[kUdpReceiveBuffer] = {};
  CZTStringW from;
  UINT port = 0;
  const int n = socket_.ReceiveFrom(buffer, sizeof buffer, from, port);
  // Only -1 is a failure. A result of 0 is an empty datagram, which is valid in UDP and reaches
  // the sinks with length 0.
  if (n == -1) {
    const CZTStringW text =
        SocketErrorMessage(u"Error: CNativeUDP::ReceiveFrom() errcode is %d", platform::GetLastSocketError());
    sinks_.ForEach([&](IZTUDPSink* s) { s->OnRecv(text.GetString(), u"", 0, 0, nullptr, &stop); });
    return;
  }
  ComPtr<IUnknown> hold(ControllingUnknown());
  sinks_.ForEach([&](IZTUDPSink* s) {
    s->OnRecv(nullptr, from.GetString(), static_cast<WORD>(port), static_cast<UINT>(n), buffer, &stop);
  });
}

void CNativeUDP::OnCloseEvent(int error) {
  // Cleared before the sinks are told, so a sink may call Open from OnClose and get a new bind
  // rather than the early return.
  opened_ = FALSE;
  if (error == 0) {
    sinks_.ForEach([&](IZTUDPSink* s) { s->OnClose(nullptr); });
    return;
  }
  const CZTStringW text = SocketErrorMessage(u"Error: CNativeUDP::OnClose() errcode is %d", error);
  sinks_.ForEach([&](IZTUDPSink* s) { s->OnClose(text.GetString()); });
}

// S_OK means only that pnSent was given. The outcome of the send is the socket's own result,
// stored in *pnSent.
HRESULT CNativeUDP::SendTo(LPCWSTR pszDest, WORD wPort, UINT uLen, BYTE* pData, INT* pnSent) {
  if (!pnSent) return E_INVALIDARG;
  *pnSent = socket_.SendTo(pData, static_cast<int>(uLen), wPort, pszDest);
  return S_OK;
}

HRESULT CNativeUDP::Close() {
  socket_.Close();
  // Open binds again after a Close (no close notification follows one).
  opened_ = FALSE;
  return S_OK;
}

HRESULT CNativeUDP::IsOpened(BOOL* pbOpened) {
  if (!pbOpened) return E_INVALIDARG;
  *pbOpened = opened_;
  return S_OK;
}

HRESULT CNativeUDP::GetSockOpt(int nOptName, void* pOptVal, int* pnOptLen) {
  if (!pOptVal || !pnOptLen) return E_INVALIDARG;
  return socket_.GetSockOpt(nOptName, pOptVal, pnOptLen, SOL_SOCKET) ? S_OK : E_FAIL;
}

HRESULT CNativeUDP::SetSockOpt(int nOptName, const void* pOptVal, int nOptLen) {
  return socket_.SetSockOpt(nOptName, pOptVal, nOptLen, SOL_SOCKET) ? S_OK : E_FAIL;
}

HRESULT CNativeUDP::GetPeerName(BSTR* pbstrAddr, WORD* pwPort) {
  if (!pbstrAddr || !pwPort) return E_FAIL;
  CZTStringA address;
  UINT port = 0;
  const BOOL ok = socket_.GetPeerName(address, port);
  // A failed query is not answered here: ok goes along to AddressOut, whose result is returned.
  return AddressOut(ok, address, port, pbstrAddr, pwPort);
}

HRESULT CNativeUDP::GetSockName(BSTR* pbstrAddr, WORD* pwPort) {
  if (!pbstrAddr || !pwPort) return E_FAIL;
  CZTStringA address;
  UINT port = 0;
  const BOOL ok = socket_.GetSockName(address, port);
  return AddressOut(ok, address, port, pbstrAddr, pwPort);
}

HRESULT CNativeUDP::Advise(IZTUDPSink* pSink) { return pSink ? sinks_.Advise(pSink) : E_FAIL; }
HRESULT CNativeUDP::Unadvise(IZTUDPSink* pSink) { return pSink ? sinks_.Unadvise(pSink) : E_FAIL; }

// phSocket is required only when the mode is switched on. pbProxyHeader is optional and is set to
// FALSE even if the switch then fails.
HRESULT CNativeUDP::SetRecvThreadMode(BOOL bRecvThread, SOCKET* phSocket, BOOL* pbProxyHeader) {
  if (bRecvThread && !phSocket) return E_INVALIDARG;
  if (pbProxyHeader) *pbProxyHeader = FALSE;
  return socket_.SetRecvThreadMode(bRecvThread, phSocket) ? S_OK : E_FAIL;
}

HRESULT CNativeUDP::Detach(SOCKET* phSocket) {
  // The null check has to come first, because a handle detached with nowhere to store it would be
  // lost.
  if (!phSocket) return E_INVALIDARG;
  *phSocket = socket_.Detach();
  return S_OK;
}

}  // namespace nimbic::net
