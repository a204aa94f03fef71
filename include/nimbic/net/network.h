// Util::Network: the settings of sockets and proxies, the system's proxy
// configuration, small IPv4 address functions, and the factories that turn
// a settings bag into a ready socket component (direct or through the
// configured proxy).
#pragma once

#include <nimbic/base/zt_string.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/export.h>
#include <nimbic/net/net_types.h>
#include <nimbic/net/tcp_interfaces.h>
#include <nimbic/net/udp_interfaces.h>

// Proxy types ("cProxy_Type", a BYTE in settings bags).
enum ZTSSO_PROXY_TYPE : DWORD {
  ZTSSO_PROXY_NONE = 0,
  ZTSSO_PROXY_SOCKS5 = 1,
  ZTSSO_PROXY_HTTP = 4,
};

namespace Util::Network {

// --- settings ----------------------------------------------------------------

// Reads the system's proxy configuration into the bag: "strProxy_Addr",
// "wProxy_Port", "strProxy_UserName", "strProxy_Password",
// "strProxy_Domain", "bProxy_UseIESetting" and "cProxy_Type" (0 first, the
// proxy's type when one is found). On this platform the configuration is the
// proxy variables of the environment (http_proxy, HTTP_PROXY, https_proxy,
// all_proxy, ALL_PROXY, socks_proxy). 1 when a proxy was found, else 0.
NIMBIC_API int GetIEProxySetting(IZTData* pSettings, BYTE& cProxyType);
// The stored proxy account (from the proxy variables or the HTTP proxy's
// credential prompt); outputs untouched when none is stored. Returns 1.
NIMBIC_API int GetIEProxyUserName(CZTStringW& strUserName, CZTStringW& strPassword);
// Does nothing.
NIMBIC_API void ApplyProxyInfoToHttp();

// A dotted IPv4 address in network byte order, or 0xFFFFFFFF.
NIMBIC_API DWORD StringToIP(const CZTStringW& strIP);
// Network byte order to dotted text.
NIMBIC_API CZTStringW IPToString(DWORD dwIP);
// The machine's own IPv4 address (from its interfaces; link-local and
// 0.0.0.0 skipped when there is a choice, the recorded WAN address preferred
// or, with bExcludeWanIP, avoided). dwIP gets it in network order (0 when
// the machine has none); the result is its dotted text (empty when none).
NIMBIC_API CZTStringW GetLocalIP(DWORD& dwIP, int bExcludeWanIP);
// Records the WAN address (network order). Returns 1.
NIMBIC_API int SetWanIP(DWORD dwIP);
// 0 when the recorded WAN address is one of the machine's own, else 1.
NIMBIC_API int IsLocalInLan();
// Nothing to start on this platform: 1.
NIMBIC_API int InitNetwork();

// --- factories ---------------------------------------------------------------
// Each returns 1 with a new component in *pp (one reference, the caller's),
// or 0. The proxy type comes from "cProxy_Type" (0 when bNoProxy is nonzero
// or the bag is null); proxy components get SetProxyInfo(pSettings).

// 0 direct, 4 HTTP CONNECT, 1 SOCKS5.
NIMBIC_API int CreateConnectTCP(IZTData* pSettings, int bNoProxy, IZTConnectTCP** ppConnect);
// 0 direct, 1 SOCKS5 (no listening through an HTTP proxy).
NIMBIC_API int CreateListenTCP(IZTData* pSettings, int bNoProxy, IZTListenTCP** ppListen);
// 0 direct, 1 SOCKS5 (no datagrams through an HTTP proxy).
NIMBIC_API int CreateUDP(IZTData* pSettings, int bNoProxy, IZTUDP** ppUdp);
// Wraps a connected handle: a raw stream without settings; with settings,
// a framed stream ("nLenPos", "nLenDataType" and "bNetOrder" required,
// "nAdjustLen" optional).
NIMBIC_API int CreateConnectedTCP(SOCKET hSocket, IZTData* pSettings, IZTTCP** ppTcp);
// An unconfigured component of the given proxy type, for testing settings.
NIMBIC_API int CreateConnectTCPForProxyValidate(ZTSSO_PROXY_TYPE type, IZTConnectTCP** ppConnect);
// 0 and 4 give the direct component, 1 the SOCKS5 one.
NIMBIC_API int CreateUDPForProxyValidate(ZTSSO_PROXY_TYPE type, IZTUDP** ppUdp);

}  // namespace Util::Network
