/*
 * Offers SOCKS5 CONNECT, BIND and UDP ASSOCIATE as COM objects that report through sinks. For the
 * two TCP cases a fresh engine runs the handshake; on success its handle moves to a new async
 * socket, which the sinks receive as a stream, and the engine is deleted. The UDP object instead
 * keeps one socket member for its whole life and passes datagrams through it. SetProxyInfo has to
 * come before Connect or Open, because the proxy record is handed over there. Event handlers hold
 * a reference to their own object while the sinks run.
 */
#include "proxy/sock5_components.h"

#include <nimbic/net/net_types.h>
#include <nimbic/platform/ids.h>

#include "net/async_socket.h"
#include "net/settings_keys.h"
#include "net/socket_text.h"
#include "platform/socket_error.h"

namespace nimbic::proxy {

namespace {

// The proxy part of the engine's record.
Sock5Proxy ProxyRecord(const net::ProxyInfo& info) {
  Sock5Proxy p;
  p.host = net::ProxyText(info.address);
  p.port = info.port;
  p.user = net::ProxyText(info.userName);
  p.password = net::ProxyText(info.password);
  return p;
}

// A control socket for a handshake; null when none can be made.
std::unique_ptr<CSock5TCP> NewEngine() {
  auto engine = std::make_unique<CSock5TCP>();
  if (!engine->Create(0, SOCK_STREAM, FD_ALL_EVENTS, nullptr)) return nullptr;
  engine->SetBindAddress(0);
  return engine;
}

// The engine's handle as a stream; the engine is deleted. Null when the
// handle cannot be taken over.
ComPtr<IZTTCP> TakeOver(std::unique_ptr<CSock5TCP>& engine, const net::StreamSettings& settings) {
  // Detach comes first so that the handle outlives the engine. The caller's pointer is null
  // afterwards, whether or not a stream results.
  const SOCKET handle = engine->Detach();
  engine.reset();
  if (handle == INVALID_SOCKET) return {};
  auto socket = std::make_unique<net::CZTAsyncSocket>();
  if (!socket->Attach(handle, FD_ALL_EVENTS)) return {};  // the socket closes the handle
  return net::MakeStream(socket.release(), settings);
}

}  // namespace

// With a non-null outer the component is aggregated and lives by outer's count, which is why the
// code below holds ControllingUnknown() and not this.
HRESULT CreateSock5Connect(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateComInstance<CZTSock5ConnectTCP>(outer, riid, ppv);
}
HRESULT CreateSock5Listen(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateComInstance<CZTSock5ListenTCP>(outer, riid, ppv);
}
HRESULT CreateSock5Udp(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateComInstance<CZTSock5UDP>(outer, riid, ppv);
}

// ---- CONNECT

CZTSock5ConnectTCP::~CZTSock5ConnectTCP() {
  liveness_.Invalidate();
  DropEngine();
  sinks_.Clear();
}

void* CZTSock5ConnectTCP::QueryImpl(REFIID riid) {
  if (riid == IID_IZTConnectTCP) return static_cast<IZTConnectTCP*>(this);
  return nullptr;
}

void CZTSock5ConnectTCP::DropEngine() {
  if (!engine_) return;
  // The handler comes off first, so a dropped engine cannot report to this object.
  engine_->evtOnSock5Connect.RemoveHandler(this);
  engine_.reset();
}

HRESULT CZTSock5ConnectTCP::SetProxyInfo(IZTData* pSettings) {
  net::ReadProxyInfo(pSettings, proxy_);
  return S_OK;
}

HRESULT CZTSock5ConnectTCP::Advise(IZTConnectTCPSink* pSink) { return sinks_.Advise(pSink); }
HRESULT CZTSock5ConnectTCP::Unadvise(IZTConnectTCPSink* pSink) { return sinks_.Unadvise(pSink); }

HRESULT CZTSock5ConnectTCP::Close() {
  DropEngine();
  return S_OK;
}

HRESULT CZTSock5ConnectTCP::Connect(IZTData* pSettings) {
  if (!pSettings) return E_INVALIDARG;
  ComPtr<IZTBuffer> host;
  // A value missing from pSettings leaves the one from an earlier call in place; the same goes for
  // the port.
  if (SUCCEEDED(pSettings->GetBuf(net::keys::kIP, &host)) && host) host_ = host;
  WORD port = 0;
  if (SUCCEEDED(pSettings->GetWord(net::keys::kPort, &port))) port_ = port;
  net::ReadStreamSettings(pSettings, stream_);

  // A handshake still running is abandoned here, and the sinks hear nothing of it.
  DropEngine();
  ComPtr<IUnknown> hold(ControllingUnknown());  // a sink may release this component
  engine_ = NewEngine();
  if (!engine_) {
    // The failure reaches the sinks alone; the return value stays S_OK, so S_OK must not be read
    // as connected.
    Notify(u"Error: CKelpSocks5ConnectTcp::Connect()", nullptr);
    return S_OK;
  }
  Sock5Proxy record = ProxyRecord(proxy_);
  record.target_host = CZTStringA(tagUTF8{}, net::BufferText(host_.Get()).GetString()).GetString();
  record.target_port = port_;
  engine_->SetProxy(record);
  engine_->evtOnSock5Connect.AddHandler(this, &CZTSock5ConnectTCP::OnSock5Connect);
  engine_->StartConnect();
  return S_OK;
}

void CZTSock5ConnectTCP::OnSock5Connect(int ok) {
  ComPtr<IUnknown> hold(ControllingUnknown());
  // The failed engine stays in engine_ until the next Connect, Close or the destructor drops it.
  if (!ok) {
    Notify(u"Error: CKelpSocks5ConnectTcp::Connect()", nullptr);
    return;
  }
  // TakeOver deletes the engine without DropEngine, so the handler must be removed here. engine_
  // is null after it, and nothing below may use it.
  engine_->evtOnSock5Connect.RemoveHandler(this);
  ComPtr<IZTTCP> stream = TakeOver(engine_, stream_);
  if (!stream) {
    Notify(u"Error: CKelpSocks5ConnectTcp::Connect()", nullptr);
    return;
  }
  // This reference ends with the method; a sink that keeps the stream must add its own.
  Notify(nullptr, stream.Get());
}

void CZTSock5ConnectTCP::Notify(LPCWSTR error, IZTTCP* tcp) {
  sinks_.ForEach([&](IZTConnectTCPSink* s) { s->OnConnect(error, tcp); });
}

// ---- BIND

CZTSock5ListenTCP::~CZTSock5ListenTCP() {
  liveness_.Invalidate();
  DropEngine();
  sinks_.Clear();
}

void* CZTSock5ListenTCP::QueryImpl(REFIID riid) {
  if (riid == IID_IZTListenTCP) return static_cast<IZTListenTCP*>(this);
  return nullptr;
}

void CZTSock5ListenTCP::DropEngine() {
  if (!engine_) return;
  engine_->evtOnSock5Bind.RemoveHandler(this);
  engine_->evtOnSock5Accept.RemoveHandler(this);
  engine_->evtOnSock5Close.RemoveHandler(this);
  engine_.reset();
}

HRESULT CZTSock5ListenTCP::SetProxyInfo(IZTData* pSettings) {
  net::ReadProxyInfo(pSettings, proxy_);
  return S_OK;
}

HRESULT CZTSock5ListenTCP::Advise(IZTListenTCPSink* pSink) { return sinks_.Advise(pSink); }
HRESULT CZTSock5ListenTCP::Unadvise(IZTListenTCPSink* pSink) { return sinks_.Unadvise(pSink); }

HRESULT CZTSock5ListenTCP::Close() {
  DropEngine();
  return S_OK;
}

HRESULT CZTSock5ListenTCP::Open(IZTData* pSettings) {
  if (!pSettings) return E_INVALIDARG;
  WORD w = 0;
  if (SUCCEEDED(pSettings->GetWord(net::keys::kListenPort, &w))) listen_port_ = w;
  BOOL b = FALSE;
  if (SUCCEEDED(pSettings->GetBool(net::keys::kLan, &b))) lan_ = b;
  net::ReadStreamSettings(pSettings, stream_);

  DropEngine();
  ComPtr<IUnknown> hold(ControllingUnknown());
  engine_ = NewEngine();
  if (!engine_) {
    // A missing engine takes the path of a refused bind, so the sinks get the same notice. That
    // branch leaves engine_ alone, which is null here.
    OnSock5Bind(0);
    return S_OK;
  }
  engine_->SetProxy(ProxyRecord(proxy_));
  engine_->evtOnSock5Bind.AddHandler(this, &CZTSock5ListenTCP::OnSock5Bind);
  engine_->evtOnSock5Accept.AddHandler(this, &CZTSock5ListenTCP::OnSock5Accept);
  engine_->evtOnSock5Close.AddHandler(this, &CZTSock5ListenTCP::OnSock5Close);
  engine_->StartBind();
  return S_OK;
}

void CZTSock5ListenTCP::OnSock5Bind(int ok) {
  ComPtr<IUnknown> hold(ControllingUnknown());
  if (!ok) {
    sinks_.ForEach([&](IZTListenTCPSink* s) {
      s->OnListen(u"Error: CZTSock5ListenTCP OnSock5Bind(), can not bind Listen Socket to port", u"", 0);
    });
    return;
  }
  // Success here is only the first of two results. The address is where the proxy waits for the
  // peer, and the engine stays for the accept that follows.
  const CZTStringW address(tagUTF8{}, engine_->BoundAddress().c_str());
  const WORD port = static_cast<WORD>(engine_->BoundPort());
  sinks_.ForEach([&](IZTListenTCPSink* s) { s->OnListen(nullptr, address.GetString(), port); });
}

void CZTSock5ListenTCP::OnSock5Accept(int ok) {
  ComPtr<IUnknown> hold(ControllingUnknown());
  if (!ok) {
    NotifyAccept(u"Error: CZTSock5ListenTCP OnSock5Accept()", nullptr);
    return;
  }
  // The close handler goes as well: a later hang-up belongs to the stream and must not reach the
  // sinks as a failed accept. With the engine taken over, another peer needs a new Open.
  engine_->evtOnSock5Bind.RemoveHandler(this);
  engine_->evtOnSock5Accept.RemoveHandler(this);
  engine_->evtOnSock5Close.RemoveHandler(this);
  ComPtr<IZTTCP> stream = TakeOver(engine_, stream_);
  if (!stream) {
    NotifyAccept(u"Error: CZTSock5ListenTCP OnSock5Accept()", nullptr);
    return;
  }
  NotifyAccept(nullptr, stream.Get());
}

// The proxy hung up while waiting for the peer: no peer will come.
void CZTSock5ListenTCP::OnSock5Close(int) {
  ComPtr<IUnknown> hold(ControllingUnknown());
  // Dropped before the sinks are told, so that a sink may call Open again from OnAccept without
  // losing the new engine.
  DropEngine();
  NotifyAccept(u"Error: CZTSock5ListenTCP OnSock5Accept()", nullptr);
}

void CZTSock5ListenTCP::NotifyAccept(LPCWSTR error, IZTTCP* tcp) {
  sinks_.ForEach([&](IZTListenTCPSink* s) { s->OnAccept(error, tcp); });
}

// ---- UDP ASSOCIATE

CZTSock5UDP::CZTSock5UDP() {
  // evtOnReceive is hooked up only in OnSock5Udp, once the association stands.
  socket_.evtOnSock5Udp.AddHandler(this, &CZTSock5UDP::OnSock5Udp);
  socket_.evtOnSock5Close.AddHandler(this, &CZTSock5UDP::OnSock5Close);
}

CZTSock5UDP::~CZTSock5UDP() {
  liveness_.Invalidate();
  // All handlers come off before Close, so closing cannot call into an object that is being
  // destroyed.
  socket_.evtOnSock5Udp.RemoveHandler(this);
  socket_.evtOnSock5Close.RemoveHandler(this);
  socket_.evtOnReceive.RemoveHandler(this);
  sinks_.Clear();
  socket_.Close();
}

void* CZTSock5UDP::QueryImpl(REFIID riid) {
  if (riid == IID_IZTUDP) return static_cast<IZTUDP*>(this);
  return nullptr;
}

HRESULT CZTSock5UDP::SetProxyInfo(IZTData* pSettings) {
  net::ReadProxyInfo(pSettings, proxy_);
  return S_OK;
}

HRESULT CZTSock5UDP::Open(IZTData*) {
  // Opening twice sends no second OnOpen. The settings are not read; the proxy comes from
  // SetProxyInfo.
  if (opened_) return S_OK;
  ComPtr<IUnknown> hold(ControllingUnknown());
  socket_.Close();
  if (!socket_.Create(0, SOCK_DGRAM, FD_READ, nullptr)) {
    OnSock5Udp(0);
    return S_OK;
  }
  socket_.SetProxy(ProxyRecord(proxy_));
  socket_.Associate();
  return S_OK;
}

void CZTSock5UDP::NotifyOpen(LPCWSTR error, LPCWSTR address, WORD port) {
  sinks_.ForEach([&](IZTUDPSink* s) { s->OnOpen(error, address, port); });
}

void CZTSock5UDP::OnSock5Udp(int ok) {
  ComPtr<IUnknown> hold(ControllingUnknown());
  if (!ok) {
    NotifyOpen(u"Connect Proxy Error\r\n", u"", 0);
    return;
  }
  // Removing first keeps a single handler when the object is opened again; with two, one event
  // would run OnReceiveEvent twice.
  socket_.evtOnReceive.RemoveHandler(this);
  socket_.evtOnReceive.AddHandler(this, &CZTSock5UDP::OnReceiveEvent);
  CZTStringA address;
  UINT port = 0;
  socket_.GetSockName(address, port);
  opened_ = TRUE;
  const CZTStringW wide(tagUTF8{}, address.GetString());
  NotifyOpen(nullptr, wide.GetString(), static_cast<WORD>(port));
}

void CZTSock5UDP::OnSock5Close(int error) {
  ComPtr<IUnknown> hold(ControllingUnknown());
  // Cleared before the sinks are told, so an Open called from OnClose is not turned away as
  // already open.
  opened_ = FALSE;
  if (error == 0) {
    sinks_.ForEach([&](IZTUDPSink* s) { s->OnClose(nullptr); });
    return;
  }
  const CZTStringW text = net::SocketErrorMessage(u"Error: CZTSock5UDP::OnSock5Close() errcode is %d", error);
  sinks_.ForEach([&](IZTUDPSink* s) { s->OnClose(text.GetString()); });
}

void CZTSock5UDP::OnReceiveEvent(int error) {
  ComPtr<IUnknown> hold(ControllingUnknown());
  BOOL stop = FALSE;
  if (error != 0) {
    const CZTStringW text = net::SocketErrorMessage(u"Error: CNativeUDP::OnRecv() errcode is %d", error);
    sinks_.ForEach([&](IZTUDPSink* s) { s->OnRecv(text.GetString(), u"", 0, 0, nullptr, &stop); });
    return;
  }
  BYTE buffer[sock5::kMaxDatagram];
  CZTStringW from;
  UINT port = 0;
  const int n = socket_.ReceiveThrough(buffer, from, port);
  if (n < 0) {
    const CZTStringW text =
        net::SocketErrorMessage(u"Error: CNativeUDP::ReceiveFrom() errcode is %d", platform::GetLastSocketError());
    sinks_.ForEach([&](IZTUDPSink* s) { s->OnRecv(text.GetString(), u"", 0, 0, nullptr, &stop); });
    return;
  }
  // buffer lives on this stack, so a sink must copy what it wants to keep. A result of 0 is passed
  // on with length 0.
  sinks_.ForEach([&](IZTUDPSink* s) {
    s->OnRecv(nullptr, from.GetString(), static_cast<WORD>(port), static_cast<UINT>(n), buffer, &stop);
  });
}

HRESULT CZTSock5UDP::SendTo(LPCWSTR pszDest, WORD wPort, UINT uLen, BYTE* pData, INT* pnSent) {
  // Once the arguments pass, the result is S_OK whatever happens; the outcome of the send stands
  // in *pnSent.
  if (!pData || !pnSent || uLen == 0) return E_INVALIDARG;
  *pnSent = socket_.SendThrough(pszDest, wPort, pData, uLen);
  return S_OK;
}

HRESULT CZTSock5UDP::Close() {
  // The constructor's handlers stay attached, so the object can be opened again.
  socket_.Close();
  opened_ = FALSE;
  return S_OK;
}

HRESULT CZTSock5UDP::IsOpened(BOOL* pbOpened) {
  if (!pbOpened) return E_FAIL;
  *pbOpened = opened_;
  return S_OK;
}

HRESULT CZTSock5UDP::GetSockOpt(int nOptName, void* pOptVal, int* pnOptLen) {
  if (!pOptVal || !pnOptLen) return E_INVALIDARG;
  return socket_.GetSockOpt(nOptName, pOptVal, pnOptLen, SOL_SOCKET) ? S_OK : E_FAIL;
}

HRESULT CZTSock5UDP::SetSockOpt(int nOptName, const void* pOptVal, int nOptLen) {
  return socket_.SetSockOpt(nOptName, pOptVal, nOptLen, SOL_SOCKET) ? S_OK : E_FAIL;
}

HRESULT CZTSock5UDP::GetPeerName(BSTR* pbstrAddr, WORD* pwPort) {
  if (!pbstrAddr || !pwPort) return E_FAIL;
  CZTStringA address;
  UINT port = 0;
  const BOOL ok = socket_.GetPeerName(address, port);
  return net::AddressOut(ok, address, port, pbstrAddr, pwPort);
}

HRESULT CZTSock5UDP::GetSockName(BSTR* pbstrAddr, WORD* pwPort) {
  if (!pbstrAddr || !pwPort) return E_FAIL;
  CZTStringA address;
  UINT port = 0;
  const BOOL ok = socket_.GetSockName(address, port);
  return net::AddressOut(ok, address, port, pbstrAddr, pwPort);
}

HRESULT CZTSock5UDP::Advise(IZTUDPSink* pSink) { return pSink ? sinks_.Advise(pSink) : E_FAIL; }
HRESULT CZTSock5UDP::Unadvise(IZTUDPSink* pSink) { return pSink ? sinks_.Unadvise(pSink) : E_FAIL; }

HRESULT CZTSock5UDP::SetRecvThreadMode(BOOL bRecvThread, SOCKET* phSocket, BOOL* pbProxyHeader) {
  if (bRecvThread && !phSocket) return E_INVALIDARG;
  // SOCKS5 puts a header in front of each relayed datagram, so code reading the handle directly
  // must deal with it. The flag is written even when the switch below fails.
  if (pbProxyHeader) *pbProxyHeader = TRUE;
  return socket_.SetRecvThreadMode(bRecvThread, phSocket) ? S_OK : E_FAIL;
}

HRESULT CZTSock5UDP::Detach(SOCKET* phSocket) {
  if (!phSocket) return E_INVALIDARG;
  *phSocket = socket_.Detach();
  return S_OK;
}

}  // namespace nimbic::proxy
