// Util::Network's factories: a settings bag in, a ready socket component
// out, direct or through the configured proxy. Proxy components are made by
// creators that the layer above installs (SetProxyCreators); until then the
// proxy types make nothing.
#include <nimbic/net/network.h>

#include <atomic>

#include "com/com_object.h"
#include "net/native_connect_tcp.h"
#include "net/native_udp.h"
#include "net/settings_keys.h"
#include "net/socket_factory.h"
#include "net/stream_settings.h"
#include "net/tcp_socket.h"

namespace nimbic::net {
namespace {

// Borrowed pointer to the installed table. The release store in SetProxyCreators pairs with the
// acquire load in Proxies(), so a thread that sees the pointer also sees the creators filled in
// before it was set.
std::atomic<const ProxyCreators*> g_proxies{nullptr};

// Falls back to a direct connection when noProxy is set, the bag is null or the key can't be read.
// Other bytes pass through unchecked: a stored 2 comes back as 2, and the factories then make
// nothing.
DWORD ProxyTypeOf(IZTData* settings, int noProxy) {
  if (noProxy || !settings) return ZTSSO_PROXY_NONE;
  BYTE type = 0;
  if (FAILED(settings->GetByte(keys::kProxyType, &type))) return ZTSSO_PROXY_NONE;
  return type;
}

// Moves the reference to the caller. On failure *out is not written, so callers must test the
// returned 0 or 1 and not the pointer.
template <class Itf>
int Hand(ComPtr<Itf> object, Itf** out) {
  if (!object) return 0;
  *out = object.Detach();
  return 1;
}

template <class Impl, class Itf>
ComPtr<Itf> Direct() {
  // The local pointer keeps its own reference and drops it on return; the ComPtr built from the
  // cast pointer adds the one that is handed out.
  auto object = com::MakeComObject<Impl>();
  return object ? ComPtr<Itf>(static_cast<Itf*>(object.Get())) : ComPtr<Itf>();
}

template <class Itf>
ComPtr<Itf> FromCreator(HRESULT (*creator)(IUnknown*, REFIID, void**), REFIID iid) {
  ComPtr<Itf> object;
  // A null table entry counts as a creator that failed. The null first argument asks for an object
  // without an outer, that is, not aggregated.
  if (!creator || FAILED(creator(nullptr, iid, reinterpret_cast<void**>(object.AsOut())))) return {};
  return object;
}

const ProxyCreators* Proxies() { return g_proxies.load(std::memory_order_acquire); }

ComPtr<IZTConnectTCP> ConnectOfType(DWORD type) {
  const ProxyCreators* p = Proxies();
  switch (type) {
    case ZTSSO_PROXY_NONE:
      return Direct<CNativeConnectTcp, IZTConnectTCP>();
    case ZTSSO_PROXY_HTTP:
      return p ? FromCreator<IZTConnectTCP>(p->http_connect, IID_IZTConnectTCP) : ComPtr<IZTConnectTCP>();
    case ZTSSO_PROXY_SOCKS5:
      return p ? FromCreator<IZTConnectTCP>(p->socks5_connect, IID_IZTConnectTCP) : ComPtr<IZTConnectTCP>();
    // An unknown type gives null instead of a native component, so a bad setting can't silently
    // bypass the proxy.
    default:
      return {};
  }
}

}  // namespace

// Stores the pointer, not a copy of the table. Storing null makes the proxy types yield nothing
// again.
void SetProxyCreators(const ProxyCreators* creators) { g_proxies.store(creators, std::memory_order_release); }

}  // namespace nimbic::net

namespace Util::Network {

using nimbic::net::ConnectOfType;

int CreateConnectTCP(IZTData* pSettings, int bNoProxy, IZTConnectTCP** ppConnect) {
  if (!ppConnect) return 0;
  const DWORD type = nimbic::net::ProxyTypeOf(pSettings, bNoProxy);
  ComPtr<IZTConnectTCP> connect = ConnectOfType(type);
  // pSettings can't be null here: ProxyTypeOf reports ZTSSO_PROXY_NONE for a null bag.
  if (connect && type != ZTSSO_PROXY_NONE) connect->SetProxyInfo(pSettings);
  return nimbic::net::Hand(std::move(connect), ppConnect);
}

// The HTTP type matches neither branch and returns 0, since HTTP CONNECT carries outgoing
// connections and can't accept incoming ones.
int CreateListenTCP(IZTData* pSettings, int bNoProxy, IZTListenTCP** ppListen) {
  if (!ppListen) return 0;
  const DWORD type = nimbic::net::ProxyTypeOf(pSettings, bNoProxy);
  ComPtr<IZTListenTCP> listen;
  if (type == ZTSSO_PROXY_NONE) {
    listen = nimbic::net::Direct<nimbic::net::CNativeListenTCP, IZTListenTCP>();
  } else if (type == ZTSSO_PROXY_SOCKS5) {
    if (const auto* p = nimbic::net::Proxies())
      listen = nimbic::net::FromCreator<IZTListenTCP>(p->socks5_listen, IID_IZTListenTCP);
    if (listen) listen->SetProxyInfo(pSettings);
  }
  return nimbic::net::Hand(std::move(listen), ppListen);
}

// With an HTTP proxy configured this returns 0, unlike CreateUDPForProxyValidate, which gives a
// native component for that type.
int CreateUDP(IZTData* pSettings, int bNoProxy, IZTUDP** ppUdp) {
  if (!ppUdp) return 0;
  const DWORD type = nimbic::net::ProxyTypeOf(pSettings, bNoProxy);
  ComPtr<IZTUDP> udp;
  if (type == ZTSSO_PROXY_NONE) {
    udp = nimbic::net::Direct<nimbic::net::CNativeUDP, IZTUDP>();
  } else if (type == ZTSSO_PROXY_SOCKS5) {
    if (const auto* p = nimbic::net::Proxies()) udp = nimbic::net::FromCreator<IZTUDP>(p->socks5_udp, IID_IZTUDP);
    if (udp) udp->SetProxyInfo(pSettings);
  }
  return nimbic::net::Hand(std::move(udp), ppUdp);
}

// A null bag gives a raw stream, any other bag a framed one; "bCombine" is not consulted. A
// missing required key returns 0 before the handle is touched.
int CreateConnectedTCP(SOCKET hSocket, IZTData* pSettings, IZTTCP** ppTcp) {
  if (hSocket == INVALID_SOCKET || !ppTcp) return 0;
  nimbic::net::StreamSettings stream;
  if (pSettings) {
    INT pos = 0, type = 0;
    BOOL net = 0;
    if (FAILED(pSettings->GetInt(nimbic::net::keys::kLenPos, &pos)) ||
        FAILED(pSettings->GetInt(nimbic::net::keys::kLenDataType, &type)) ||
        FAILED(pSettings->GetBool(nimbic::net::keys::kNetOrder, &net)))
      return 0;
    INT adjust = 0;
    pSettings->GetInt(nimbic::net::keys::kAdjustLen, &adjust);
    stream.framed = TRUE;
    // With pos 0, type 4, net 1 and adjust 2, the length is a big-endian 16-bit field at the
    // packet's start, and a field value of 10 means a packet of 12 bytes.
    stream.frame = nimbic::net::FrameSpec{pos, type, net, adjust};
  }
  auto socket = std::make_unique<nimbic::net::CZTAsyncSocket>();
  if (!socket->Attach(hSocket, FD_ALL_EVENTS)) {
    // The caller keeps its handle.
    if (socket->Detach() == INVALID_SOCKET) {
      // Erases the live-table entry for the handle, which could otherwise point to the object that
      // the unique_ptr deletes on return.
      nimbic::net::CZTAsyncSocket::DetachHandle(hSocket, false);
      socket->ForgetHandle();
    }
    return 0;
  }
  // Ownership is released first because MakeStream takes the socket in both outcomes and deletes
  // it itself when no stream can be made.
  return nimbic::net::Hand(nimbic::net::MakeStream(socket.release(), stream), ppTcp);
}

// Takes the type from the caller instead of a bag, so a proxy component comes back without
// SetProxyInfo having been called on it.
int CreateConnectTCPForProxyValidate(ZTSSO_PROXY_TYPE type, IZTConnectTCP** ppConnect) {
  if (!ppConnect) return 0;
  return nimbic::net::Hand(ConnectOfType(type), ppConnect);
}

int CreateUDPForProxyValidate(ZTSSO_PROXY_TYPE type, IZTUDP** ppUdp) {
  if (!ppUdp) return 0;
  ComPtr<IZTUDP> udp;
  if (type == ZTSSO_PROXY_NONE || type == ZTSSO_PROXY_HTTP) {
    udp = nimbic::net::Direct<nimbic::net::CNativeUDP, IZTUDP>();
  } else if (type == ZTSSO_PROXY_SOCKS5) {
    if (const auto* p = nimbic::net::Proxies()) udp = nimbic::net::FromCreator<IZTUDP>(p->socks5_udp, IID_IZTUDP);
  }
  return nimbic::net::Hand(std::move(udp), ppUdp);
}

}  // namespace Util::Network
