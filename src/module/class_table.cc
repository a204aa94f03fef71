/*
 * Ties class identifiers to the functions that create their objects. FindClass turns an identifier
 * into an index, and the same index then selects the cached factory, so the rows must stay in the
 * order of ClassIndex. The proxy creators also reach the net layer by a second route, through
 * kProxyCreators. The table is writable because the test seam swaps creators in place.
 */
#include "module/class_table.h"

#include <nimbic/platform/ids.h>

#include "com/com_object.h"
#include "csproto/connection_mgr.h"
#include "csproto/cs_processor.h"
#include "csproto/tcp_channel.h"
#include "csproto/udp_channel.h"
#include "data/buffer_impl.h"
#include "data/sso_data.h"
#include "data/sso_data_array.h"
#include "data/zt_data.h"
#include "data/zt_data_array.h"
#include "data/zt_data_array_safe.h"
#include "data/zt_data_safe.h"
#include "module/class_factory.h"
#include "net/host_resolver.h"
#include "net/native_connect_tcp.h"
#include "net/native_udp.h"
#include "net/socket_factory.h"
#include "net/tcp_socket.h"
#include "proxy/http_connect_tcp.h"
#include "proxy/sock5_components.h"
#include "timer/timer_mgr_component.h"

namespace nimbic::module {

using com::CreateComInstance;
namespace {

using data::CZTBufferImpl;
using data::CZTData;
using data::CZTDataArray;
using data::CZTDataArraySafe;
using data::CZTDataSafe;
using data::CZTSSOBufferImpl;
using data::CZTSSOData;
using data::CZTSSODataArray;
using net::CCombineTCPSocket;
using net::CNativeConnectTcp;
using net::CNativeListenTCP;
using net::CNativeUDP;
using net::CTCPSocket;

// A class becomes creatable by naming its creator here, e.g.
//   {CLSID_ZTData, "CZTData", &CreateComInstance<CZTData>},
ClassEntry g_classes[kClassCount] = {
    {CLSID_ZTHostResolver, "CZTHostResolver", &CreateComInstance<nimbic::net::CZTHostResolver>},
    {CLSID_ZTConnectionMgr, "CZTConnectionMgr", &CreateComInstance<csproto::CZTConnectionMgr>},
    {CLSID_ZTCombineTCP, "CCombineTCPSocket", &CreateComInstance<CCombineTCPSocket>},
    {CLSID_ZTHttpConnectTCP, "CZTHttpConnectTCP", &proxy::CreateHttpConnect},
    {CLSID_ZTTCP, "CTCPSocket", &CreateComInstance<CTCPSocket>},
    {CLSID_ZTNativeConnectTCP, "CNativeConnectTcp", &CreateComInstance<CNativeConnectTcp>},
    {CLSID_ZTNativeListenTCP, "CNativeListenTCP", &CreateComInstance<CNativeListenTCP>},
    {CLSID_ZTUDP, "CNativeUDP", &CreateComInstance<CNativeUDP>},
    {CLSID_ZTSock5ConnectTCP, "CZTSock5ConnectTCP", &proxy::CreateSock5Connect},
    {CLSID_ZTSock5ListenTCP, "CZTSock5ListenTCP", &proxy::CreateSock5Listen},
    {CLSID_ZTUDP, "CZTSock5UDP", &proxy::CreateSock5Udp},  // shadowed by CNativeUDP; built by the socket factory
    {CLSID_ZTUdpChannel, "CZTUDPChannel", &CreateComInstance<csproto::CZTUDPChannel>},
    {CLSID_ZTTCPChannel, "CZTTCPChannel", &CreateComInstance<csproto::CZTTCPChannel>},
    {CLSID_ZTCSProcessor, "CZTCSProcessor", &CreateComInstance<csproto::CZTCSProcessor>},
    {CLSID_ZTSSOArray, "CZTSSODataArray", &CreateComInstance<CZTSSODataArray>},
    {CLSID_ZTSSOData, "CZTSSOData", &CreateComInstance<CZTSSOData>},
    {CLSID_ZTSSOBuffer, "CZTSSOBufferImpl", &CreateComInstance<CZTSSOBufferImpl>},
    {CLSID_ZTFile, "CWindowsFile", nullptr},
    {CLSID_ZTTimerMgr, "CZTTimerMgr", &CreateComInstance<nimbic::timer::CZTTimerMgr>},
    {CLSID_ZTArray, "CZTDataArray", &CreateComInstance<CZTDataArray>},
    {CLSID_ZTData, "CZTData", &CreateComInstance<CZTData>},
    {CLSID_IZTArraySafe, "CZTDataArraySafe", &CreateComInstance<CZTDataArraySafe>},
    {CLSID_IZTDataSafe, "CZTDataSafe", &CreateComInstance<CZTDataSafe>},
    {CLSID_ZTBuffer, "CZTBufferImpl", &CreateComInstance<CZTBufferImpl>},
};

}  // namespace

// The proxy components the socket factories of the net layer hand out.
const net::ProxyCreators kProxyCreators{
    &proxy::CreateHttpConnect,
    &proxy::CreateSock5Connect,
    &proxy::CreateSock5Listen,
    &proxy::CreateSock5Udp,
};

// The span views the static array itself, so it stays valid and shows later creator changes.
// CachedFactory reads the creator from it once, when it builds a factory.
std::span<const ClassEntry> ClassTable() { return g_classes; }

// The structure has static storage duration, so the receiver may hold on to the pointer without
// copying.
void InstallProxyCreators() { net::SetProxyCreators(&kProxyCreators); }

// Scans from the front, so the row order settles duplicates: CLSID_ZTUDP stands at positions 7 and
// 10, and the result is 7. CLSID_ZTFile has a null creator at position 17, so looking it up gives
// kClassCount, 24.
std::size_t FindClass(REFCLSID clsid) {
  for (std::size_t i = 0; i < kClassCount; ++i) {
    // A row without a creator does not hide a later one. If a test clears the creator at position
    // 7, CLSID_ZTUDP resolves to position 10.
    if (g_classes[i].creator && g_classes[i].clsid == clsid) return i;
  }
  return kClassCount;
}

// The index must be below kClassCount, as it is not checked. A null creator is allowed and takes
// the row out of lookup.
ClassCreator SetClassCreatorForTesting(std::size_t index, ClassCreator creator) {
  ClassCreator previous = g_classes[index].creator;
  g_classes[index].creator = creator;
  // A factory copies its creator when constructed, so the cached one would go on using the old
  // function. Clients still holding that factory keep getting objects from the previous creator.
  DropCachedFactory(index);
  return previous;
}

}  // namespace nimbic::module
