// Channels: whole packets to and from one server over a length-framed TCP
// stream or a UDP socket, each packet kept by the channel's data sender and
// retransmitted until it is deleted (its reply came) or it times out.
// Channels come from the connection manager (the service
// Util::SSOCore::GetService(IID_IZTConnectionMgr, ...)) and are used on the
// thread that runs their sockets' message loop; every notification reaches
// the channel's sinks on that thread.
#pragma once

#include <nimbic/data/data_interfaces.h>
#include <nimbic/net/net_types.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/guid_literal.h>
#include <nimbic/platform/ids.h>
#include <nimbic/platform/unknown.h>

struct IZTChannelSink;

inline constexpr IID IID_IZTChannelSink = nimbic::platform::MakeGuid("{B58632D6-1E35-4A55-BA59-F82BC9E5A85E}");

// Channel kinds (GetAddress, IZTConnectionMgr::CreateChannel).
inline constexpr INT ZT_CHANNEL_UDP = 0;
inline constexpr INT ZT_CHANNEL_TCP = 1;

struct IZTChannel : IDispatch {
  // The kind and the remote address and port last given to Open (the
  // address freed with SysFreeString). E_INVALIDARG for a null pointer.
  virtual HRESULT GetAddress(UINT* puKind, BSTR* pbstrAddr, WORD* pwPort) = 0;
  // UDP: a new destination; every waiting packet is dropped without a
  // time-out. TCP: E_NOTIMPL.
  virtual HRESULT SetDestAddr(LPCWSTR pszAddr, WORD wPort) = 0;
  // TCP: connects (pSettings holds "nPKLenPos", "nPKLenDataType",
  // "bPKLenNetOrder" and optionally "nAdjustLen"); OnConnect tells the
  // result. UDP: binds (pSettings, may be null: "wBindPortFrom",
  // "wBindPortTo", "dwBindIp"). pSocketSettings: proxy and socket settings.
  virtual HRESULT Open(IZTData* pSocketSettings, LPCWSTR pszAddr, WORD wPort, IZTDataRead* pSettings) = 0;
  // Hands one whole packet to the sender, which writes it ("cPacketPerTime"
  // copies) and again every "dwRetryInterval" ms until "cRetryLimit"
  // writes, then reports OnSendTimeOut. TCP: *pdwCookie gets a fresh
  // cookie; at most 65533 bytes. UDP: *pdwCookie 0 asks for a fresh one.
  virtual HRESULT SendData(INT nLen, BYTE* pData, DWORD* pdwCookie, IZTData* pSettings) = 0;
  // S_OK when the packet was waiting (it is dropped silently), else
  // E_INVALIDARG.
  virtual HRESULT DeletePacket(DWORD dwCookie) = 0;
  // Ends every waiting packet now with OnSendTimeOut, in cookie order.
  virtual HRESULT ForceAllPacketsTimeOut() = 0;
  virtual HRESULT Advise(IZTChannelSink* pSink) = 0;
  virtual HRESULT Unadvise(IZTChannelSink* pSink) = 0;
  // TCP: adopts a connected handle as a framed stream (pSettings holds the
  // packet-length keys of Open). UDP: E_NOTIMPL.
  virtual HRESULT AttachSocket(DWORD dwReserved1, DWORD dwReserved2, SOCKET hSocket, IZTDataRead* pSettings) = 0;
  // Takes the handle out of the socket without closing it.
  virtual HRESULT DetachSocket(SOCKET* phSocket) = 0;

 protected:
  ~IZTChannel() = default;
};

// Implemented by a channel's users. Results are ignored.
struct IZTChannelSink : IUnknown {
  // One received packet (pszError null; pData valid only during the call),
  // or a receive error (text set, length 0). A sink that consumes the
  // packet sets *pbStop and the sinks after it are not called.
  virtual HRESULT OnRecv(LPCWSTR pszError, LPCWSTR pszAddr, WORD wPort, UINT uLen, BYTE* pData,
                         BOOL* pbStop) = 0;
  // The packet with this cookie was not answered in time, or was dropped
  // because the connection failed or closed.
  virtual HRESULT OnSendTimeOut(DWORD dwCookie, BOOL* pbStop) = 0;
  // 0: connected (TCP) or opened (UDP); 1: the TCP connect failed.
  virtual HRESULT OnConnect(INT nResult) = 0;
  // The TCP connection was closed (the text is always null).
  virtual HRESULT OnClose(LPCWSTR pszError) = 0;

 protected:
  ~IZTChannelSink() = default;
};

struct IZTConnectionMgr : IDispatch {
  // ZT_CHANNEL_UDP or ZT_CHANNEL_TCP: a new channel in *ppChannel.
  // E_INVALIDARG for null, E_NOTIMPL for another kind, E_FAIL when the
  // channel cannot be created.
  virtual HRESULT CreateChannel(INT nKind, IZTChannel** ppChannel) = 0;

 protected:
  ~IZTConnectionMgr() = default;
};
