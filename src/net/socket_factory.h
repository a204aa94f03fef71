// The proxy components the factories of Util::Network hand out. They live
// in a layer above this one, which installs their creators when the library
// loads; without them the proxy types make nothing.
#pragma once

#include <nimbic/platform/unknown.h>

namespace nimbic::net {

struct ProxyCreators {
  using Creator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);
  Creator http_connect = nullptr;    // IZTConnectTCP through an HTTP CONNECT proxy
  Creator socks5_connect = nullptr;  // IZTConnectTCP through a SOCKS5 proxy
  Creator socks5_listen = nullptr;   // IZTListenTCP
  Creator socks5_udp = nullptr;      // IZTUDP
};

// creators must outlive every later factory call (a static table).
void SetProxyCreators(const ProxyCreators* creators);

}  // namespace nimbic::net
