/*
 * Makes one outgoing TCP connection and gives the sinks either the connected stream or an error
 * text through OnConnect. Connect decides how the address is found: a dotted IPv4 text or a cached
 * address leads straight to StartConnection, while a name to be looked up continues in
 * OnHostResolveResult. The connect event then moves the socket into a stream, after which this
 * object owns no socket. cookie_ names the lookup being waited for, with 0 for none.
 */
#include "net/native_connect_tcp.h"

#include <nimbic/platform/ids.h>

#include "data/data_factory.h"
#include "log/log_call.h"
#include "net/host_resolve_mgr.h"
#include "net/settings_keys.h"
#include "net/socket_text.h"
#include "platform/socket_error.h"

namespace nimbic::net {

CNativeConnectTcp::CNativeConnectTcp()
    : resolve_sink_(new CZTHostResolverSink<CNativeConnectTcp>(this, &CNativeConnectTcp::OnHostResolveResult)) {
  // The sink's count starts at 0, so without this reference the first AddRef and Release pair made
  // elsewhere would delete it while resolve_sink_ still points to it.
  resolve_sink_->AddRef();
}

CNativeConnectTcp::~CNativeConnectTcp() {
  liveness_.Invalidate();
  if (socket_) {
    socket_->evtOnConnect.RemoveHandler(this);
    socket_->Close();
    socket_.reset();
  }
  if (cookie_)
    if (CZTHostResolveMgr* mgr = HostResolveMgr()) mgr->Cancel(resolve_sink_, cookie_);
  // Clear has to come before Release, which may delete the sink. If another holder keeps it alive,
  // it stays behind without an owner.
  resolve_sink_->Clear();
  resolve_sink_->Release();
  sinks_.Clear();
}

void* CNativeConnectTcp::QueryImpl(REFIID riid) {
  if (riid == IID_IZTConnectTCP) return static_cast<IZTConnectTCP*>(this);
  return nullptr;
}

HRESULT CNativeConnectTcp::SetProxyInfo(IZTData*) { return S_OK; }
HRESULT CNativeConnectTcp::Advise(IZTConnectTCPSink* pSink) { return sinks_.Advise(pSink); }
HRESULT CNativeConnectTcp::Unadvise(IZTConnectTCPSink* pSink) { return sinks_.Unadvise(pSink); }

HRESULT CNativeConnectTcp::Close() {
  if (socket_) socket_->Close();
  return S_OK;
}

CZTStringW CNativeConnectTcp::HostText() const { return BufferText(host_.Get()); }

HRESULT CNativeConnectTcp::Connect(IZTData* pSettings) {
  if (!pSettings) return E_INVALIDARG;
  ComPtr<IZTBuffer> host;
  // A setting missing from the bag keeps its earlier value, so a second Connect that gives only a
  // port goes to the same host. After a successful lookup host_ is the address, not the name.
  if (SUCCEEDED(pSettings->GetBuf(keys::kIP, &host)) && host) host_ = host;
  WORD port = 0;
  if (SUCCEEDED(pSettings->GetWord(keys::kPort, &port))) port_ = port;
  ReadStreamSettings(pSettings, stream_);

  if (IsDottedIPv4(HostText())) {
    StartConnection();
    return S_OK;
  }
  CZTHostResolveMgr* mgr = HostResolveMgr();
  if (!mgr || !host_) return E_FAIL;
  ComPtr<IZTBuffer> cached;
  if (SUCCEEDED(mgr->GetCache(host_.Get(), &cached)) && cached) {
    host_ = cached;
    StartConnection();
    return S_OK;
  }
  ComPtr<IZTBuffer> service = PortService(port_);
  if (!service) return E_FAIL;
  if (cookie_) mgr->Cancel(resolve_sink_, cookie_);  // a new request replaces the old one
  cookie_ = 0;
  DWORD cookie = 0;
  if (FAILED(mgr->Resolve(host_.Get(), service.Get(), resolve_sink_, &cookie))) return E_FAIL;
  cookie_ = cookie;
  return S_OK;
}

HRESULT CNativeConnectTcp::OnHostResolveResult(IZTBuffer* host, IZTBuffer* service, INT result, IZTBuffer* address,
                                               WORD port, DWORD cookie) {
  if (cookie != cookie_) return S_OK;  // an answer to a request replaced since
  // Reset before any sink is called, so a sink that calls Connect from its callback finds no
  // pending lookup to cancel.
  cookie_ = 0;
  ComPtr<IUnknown> hold(ControllingUnknown());  // a sink may release this component
  if (result == 0 && address) {
    host_ = ComPtr<IZTBuffer>(address);
    StartConnection();
    return S_OK;
  }
  const CZTStringW shown = BufferText(host_.Get());
  log::LogCall(u"Network\\NativeConnectTcp", __LINE__, u"CNativeConnectTcp::OnHostResolveResult", 2,
               u"CNativeConnectTcp", u"DNS Failed --> IP[%s] Port[%d]", shown.GetString(), static_cast<int>(port_));
  Notify(u"DNS", nullptr);
  return S_OK;
}

void CNativeConnectTcp::StartConnection() {
  // A new attempt drops the previous socket, and its handler first, so an unfinished connection
  // can no longer report here.
  if (socket_) {
    socket_->evtOnConnect.RemoveHandler(this);
    socket_.reset();
  }
  socket_ = std::make_unique<CZTAsyncSocket>();
  socket_->evtOnConnect.AddHandler(this, &CNativeConnectTcp::OnConnectEvent);
  if (!socket_->Create(0, SOCK_STREAM, FD_CONNECT, nullptr)) return;
  if (socket_->Connect(HostText().GetString(), port_)) return;  // the connect completion still comes
  const int e = platform::GetLastSocketError();
  // A non-blocking connect normally ends this way: the attempt is under way and OnConnectEvent
  // reports the outcome. Other errors are reported at once.
  if (e == platform::kWsaWouldBlock) return;
  Notify(SocketErrorMessage(u"Error: CNativeConnectTcp::Connect, error code is %d", e).GetString(), nullptr);
}

void CNativeConnectTcp::OnConnectEvent(int error) {
  if (error != 0) {
    Notify(SocketErrorMessage(u"Error: OnConnect(), error code is %d", error).GetString(), nullptr);
    return;
  }
  ComPtr<IUnknown> hold(ControllingUnknown());  // a sink may release this component
  socket_->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
  // The handler is removed while socket_ still owns the socket. After release() the stream side
  // has it, and it must not call back into this object.
  socket_->evtOnConnect.RemoveHandler(this, &CNativeConnectTcp::OnConnectEvent);
  ComPtr<IZTTCP> stream = MakeStream(socket_.release(), stream_);
  if (!stream) {
    Notify(u"Error: OnConnect(), out of memory", nullptr);
    return;
  }
  // The local reference to the stream ends with this function, so a sink that wants to keep the
  // stream must take its own during OnConnect.
  Notify(nullptr, stream.Get());
}

void CNativeConnectTcp::Notify(LPCWSTR error, IZTTCP* tcp) {
  sinks_.ForEach([&](IZTConnectTCPSink* s) { s->OnConnect(error, tcp); });
}

}  // namespace nimbic::net
