// Connected TCP streams (IZTTCP) and the components that make them: an
// outgoing connection (IZTConnectTCP) or a listening socket (IZTListenTCP).
// Results reach users through the sink interfaces they implement and
// register with Advise; every sink call arrives on the thread that owns the
// socket (the one that runs its message loop). Error texts handed to sinks
// are null on success.
#pragma once

#include <nimbic/data/data_interfaces.h>
#include <nimbic/net/net_types.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/guid_literal.h>
#include <nimbic/platform/unknown.h>

struct IZTTCPSink;
struct IZTConnectTCPSink;
struct IZTListenTCPSink;

inline constexpr IID IID_IZTTCPSink = nimbic::platform::MakeGuid("{960AD472-6B55-4981-89F3-3798C3A67CDC}");
inline constexpr IID IID_IZTConnectTCPSink = nimbic::platform::MakeGuid("{36A959E4-4213-4EC2-9487-B83DA93ABD8E}");
// The library's own identifier: nothing asks a listen sink for it.
inline constexpr IID IID_IZTListenTCPSink = nimbic::platform::MakeGuid("{7C1E5B2A-3D94-4F0B-8A61-2E5D9C4B7F13}");

// A connected stream: raw (bytes as they come) or packet-framed (each
// delivery and each send one whole packet, cut by a length field).
struct IZTTCP : IUnknown {
  // Raw: one send of the buffer; *puSent gets the bytes taken, 0xFFFFFFFF
  // when the socket would block (S_OK), 0 on an error (E_FAIL). Framed: the
  // buffer must be one whole packet (else E_INVALIDARG); S_OK takes all of
  // it (what the socket cannot take now is sent from OnSend); E_FAIL while
  // an earlier packet is still pending (wait for OnSend(null)).
  virtual HRESULT Send(UINT uLen, BYTE* pData, UINT* puSent) = 0;
  // Ends the connection; no OnClose follows. S_OK.
  virtual HRESULT Close() = 0;
  virtual HRESULT IsSocketValid(BOOL* pbValid) = 0;
  // nLevel is the platform's level (SOL_SOCKET, IPPROTO_TCP) or ZT_SOL_SOCKET.
  virtual HRESULT SetSockOpt(int nOptName, const void* pOptVal, int nOptLen, int nLevel) = 0;
  virtual HRESULT GetSockOpt(int nOptName, void* pOptVal, int* pnOptLen, int nLevel) = 0;
  // Takes the handle out of the stream (it stays open; the stream keeps no
  // socket). S_OK without writing when there is no socket.
  virtual HRESULT Detach(SOCKET* phSocket) = 0;
  // Replaces the readiness interest set (FD_* bits).
  virtual HRESULT AsyncSelect(LONG lEvent) = 0;
  // Dotted IPv4 address (free with SysFreeString) and port in host order.
  virtual HRESULT GetPeerName(BSTR* pbstrAddr, WORD* pwPort) = 0;
  virtual HRESULT GetSockName(BSTR* pbstrAddr, WORD* pwPort) = 0;
  // Adds a sink once (taking a reference); Unadvise drops it.
  virtual HRESULT Advise(IZTTCPSink* pSink) = 0;
  virtual HRESULT Unadvise(IZTTCPSink* pSink) = 0;

 protected:
  ~IZTTCP() = default;
};

struct IZTTCPSink : IUnknown {
  // Null: the stream takes data again; else a write error.
  virtual HRESULT OnSend(LPCWSTR pszError) = 0;
  // One delivery (pData valid only during the call), or a receive error
  // with length 0 and no data. *pbStop starts at 0 for each delivery and is
  // shared by every sink: one sets it to tell those after it that the
  // delivery has been handled.
  virtual HRESULT OnRecv(LPCWSTR pszError, UINT uLen, BYTE* pData, BOOL* pbStop) = 0;
  // The connection is closed; null when the peer closed normally.
  virtual HRESULT OnClose(LPCWSTR pszError) = 0;

 protected:
  ~IZTTCPSink() = default;
};

// Makes one outgoing connection from a settings bag ("bufIP", "wPort", and
// the framing keys "bCombine", "nLenPos", "nLenDataType", "bNetOrder",
// "nAdjustLen").
struct IZTConnectTCP : IUnknown {
  // The proxy settings ("cProxy_Type", "strProxy_Addr", ...); the direct
  // component ignores them.
  virtual HRESULT SetProxyInfo(IZTData* pSettings) = 0;
  // S_OK when the attempt started (its result comes through OnConnect);
  // E_FAIL when a host-name lookup could not be started.
  virtual HRESULT Connect(IZTData* pSettings) = 0;
  // Closes the socket being connected. S_OK.
  virtual HRESULT Close() = 0;
  virtual HRESULT Advise(IZTConnectTCPSink* pSink) = 0;
  virtual HRESULT Unadvise(IZTConnectTCPSink* pSink) = 0;

 protected:
  ~IZTConnectTCP() = default;
};

struct IZTConnectTCPSink : IUnknown {
  // Connected: no text and the stream, lent for the call (AddRef to keep
  // it). Failed: a text and no stream.
  virtual HRESULT OnConnect(LPCWSTR pszError, IZTTCP* pTcp) = 0;

 protected:
  ~IZTConnectTCPSink() = default;
};

// Listens on a local port ("wListenPort", 0 = chosen by the system; on every
// local address, or on "dwBindIp" alone when given) and hands out a stream
// for every accepted connection.
struct IZTListenTCP : IUnknown {
  virtual HRESULT SetProxyInfo(IZTData* pSettings) = 0;
  // S_OK when listening, E_FAIL when binding or listening failed (the
  // sinks have been told through OnListen before it returns).
  virtual HRESULT Open(IZTData* pSettings) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Advise(IZTListenTCPSink* pSink) = 0;
  virtual HRESULT Unadvise(IZTListenTCPSink* pSink) = 0;

 protected:
  ~IZTListenTCP() = default;
};

struct IZTListenTCPSink : IUnknown {
  // The result of Open: the local address and the bound port on success.
  virtual HRESULT OnListen(LPCWSTR pszError, LPCWSTR pszAddr, WORD wPort) = 0;
  // One accepted connection (the stream lent for the call) or a failure.
  virtual HRESULT OnAccept(LPCWSTR pszError, IZTTCP* pTcp) = 0;

 protected:
  ~IZTListenTCPSink() = default;
};
