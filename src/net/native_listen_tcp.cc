/*
 * Listens on a TCP port and turns accepted connections into streams for the sinks. Open reads the
 * settings, replaces an earlier listener, binds, listens and reports through OnListen; after that
 * OnAcceptEvent handles incoming connections and reports through OnAccept. In both callbacks a
 * null first argument means success, and otherwise it is the error text. The stream settings last
 * read by Open apply to the streams accepted afterwards.
 */
#include <nimbic/net/network.h>
#include <nimbic/platform/ids.h>

#include <sys/socket.h>

#include "net/native_connect_tcp.h"
#include "net/settings_keys.h"

namespace nimbic::net {

// Attached once for the object's whole life, so Close followed by Open needs no new registration.
CNativeListenTCP::CNativeListenTCP() { listener_.evtOnAccept.AddHandler(this, &CNativeListenTCP::OnAcceptEvent); }

CNativeListenTCP::~CNativeListenTCP() {
  liveness_.Invalidate();
  listener_.evtOnAccept.RemoveHandler(this);
  listener_.Close();
  sinks_.Clear();
}

void* CNativeListenTCP::QueryImpl(REFIID riid) {
  if (riid == IID_IZTListenTCP) return static_cast<IZTListenTCP*>(this);
  return nullptr;
}

HRESULT CNativeListenTCP::SetProxyInfo(IZTData*) { return S_OK; }
HRESULT CNativeListenTCP::Advise(IZTListenTCPSink* pSink) { return sinks_.Advise(pSink); }
HRESULT CNativeListenTCP::Unadvise(IZTListenTCPSink* pSink) { return sinks_.Unadvise(pSink); }

HRESULT CNativeListenTCP::Close() {
  // Events are switched off before the socket closes. The first Open also comes through here with
  // a listener that was never created, so both calls have to cope with that.
  listener_.AsyncSelect(0);
  listener_.Close();
  return S_OK;
}

// The shared exit when Open cannot bind or listen. The sinks hear the error before Open returns
// E_FAIL, so a caller that is also a sink learns of the failure twice.
HRESULT CNativeListenTCP::FailOpen(LPCWSTR error) {
  listener_.AsyncSelect(0);
  listener_.Close();
  sinks_.ForEach([&](IZTListenTCPSink* s) { s->OnListen(error, u"", 0); });
  return E_FAIL;
}

HRESULT CNativeListenTCP::Open(IZTData* pSettings) {
  if (!pSettings) return E_INVALIDARG;
  BOOL b = FALSE;
  WORD port = 0;
  if (SUCCEEDED(pSettings->GetBool(keys::kLan, &b))) lan_ = b;
  if (SUCCEEDED(pSettings->GetWord(keys::kListenPort, &port))) listen_port_ = port;
  DWORD ip = 0;
  // Unlike the port, a missing bind address falls back to 0 instead of keeping the value of an
  // earlier Open.
  bind_ip_ = SUCCEEDED(pSettings->GetDWord(keys::kBindIp, &ip)) ? ip : 0;
  ReadStreamSettings(pSettings, stream_);

  // A second Open listens anew instead of leaking the first socket.
  Close();
  // "dwBindIp" keeps a listener to one local address (a loopback server,
  // say); without it every address listens.
  const CZTStringW bindText = bind_ip_ ? Util::Network::IPToString(bind_ip_) : CZTStringW();
  if (!listener_.Create(listen_port_, SOCK_STREAM, FD_ACCEPT, bind_ip_ ? bindText.GetString() : nullptr)) {
    CZTStringW text;
    text.Format(u"Error: CNativeListenTCP Open(), can not bind Listen Socket to port %d",
                static_cast<int>(listen_port_));
    return FailOpen(text.GetString());
  }
  CZTStringA address;
  // Receives the port really bound. With listen_port_ 0 the system picks one, and the sinks are
  // told that port, not 0.
  UINT bound = 0;
  // The system's largest backlog: with a backlog of a few, a burst of
  // connections waits for the peers' SYN retries (a second and more).
  if (!listener_.Listen(SOMAXCONN) || !listener_.GetSockName(address, bound))
    return FailOpen(u"Error: KelpNativeListenTcp Open(), can not begin Listening");
  DWORD localIp = 0;
  const CZTStringW local = Util::Network::GetLocalIP(localIp, 0);
  sinks_.ForEach([&](IZTListenTCPSink* s) { s->OnListen(nullptr, local.GetString(), static_cast<WORD>(bound)); });
  return S_OK;
}

void CNativeListenTCP::OnAcceptEvent(int error) {
  // An error reported with the event leaves the listener open, whereas a failed Accept further
  // down closes it, and then only another Open resumes listening.
  if (error != 0) {
    const CZTStringW text = SocketErrorMessage(u"Error: KelpNativeListenTcp OnAccept(), error code is %d", error);
    sinks_.ForEach([&](IZTListenTCPSink* s) { s->OnAccept(text.GetString(), nullptr); });
    return;
  }
  ComPtr<IUnknown> hold(ControllingUnknown());  // a sink may release this component
  auto accepted = std::make_unique<CZTAsyncSocket>();
  if (!listener_.Accept(*accepted, nullptr, nullptr)) {
    accepted->Close();
    accepted.reset();
    listener_.AsyncSelect(0);
    listener_.Close();
    sinks_.ForEach([&](IZTListenTCPSink* s) {
      s->OnAccept(u"Error: KelpNativeListenTcp OnAccept(), can not Accept the connecting socket!", nullptr);
    });
    return;
  }
  // The listener asks for accept events only, so the new socket needs its own selection for data
  // and close. This is done before release() gives the pointer away.
  accepted->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
  ComPtr<IZTTCP> stream = MakeStream(accepted.release(), stream_);
  if (!stream) return;
  sinks_.ForEach([&](IZTListenTCPSink* s) { s->OnAccept(nullptr, stream.Get()); });
}

}  // namespace nimbic::net
