/*
 * Turns a channel kind into a new channel object, handed out as an IZTChannel.
 */
#include "csproto/connection_mgr.h"

#include "csproto/tcp_channel.h"
#include "csproto/udp_channel.h"

namespace nimbic::csproto {

namespace {
template <class Channel>
HRESULT Make(IZTChannel** ppChannel) {
  com::ComObject<Channel>* channel = nullptr;
  if (FAILED(com::ComObject<Channel>::Create(nullptr, &channel)) || !channel) return E_FAIL;
  const HRESULT hr = channel->QueryInterface(IID_IZTChannel, reinterpret_cast<void**>(ppChannel));
  // Gives up the reference held since Create; the one QueryInterface took for the caller keeps the
  // channel alive. After a failed QueryInterface this frees the channel.
  channel->NonDelegatingUnknown()->Release();
  return hr;
}
}  // namespace

HRESULT CZTConnectionMgr::CreateChannel(INT nKind, IZTChannel** ppChannel) {
  if (!ppChannel) return E_INVALIDARG;
  switch (nKind) {
    case ZT_CHANNEL_UDP:
      return Make<CZTUDPChannel>(ppChannel);
    case ZT_CHANNEL_TCP:
      return Make<CZTTCPChannel>(ppChannel);
    default:
      return E_NOTIMPL;
  }
}

}  // namespace nimbic::csproto
