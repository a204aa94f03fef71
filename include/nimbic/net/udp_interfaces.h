// Datagram sockets (IZTUDP): bind a local port (preferring a given range and
// address), report every datagram with its sender, send to dotted IPv4
// addresses. Sink calls arrive on the thread that owns the socket.
#pragma once

#include <nimbic/data/data_interfaces.h>
#include <nimbic/net/net_types.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/guid_literal.h>
#include <nimbic/platform/unknown.h>

struct IZTUDPSink;

inline constexpr IID IID_IZTUDPSink = nimbic::platform::MakeGuid("{15DC5B8A-640C-42CC-A89D-CA25589287FE}");

struct IZTUDP : IUnknown {
  // The proxy settings; the direct component ignores them.
  virtual HRESULT SetProxyInfo(IZTData* pSettings) = 0;
  // Binds from the settings ("dwBindIp", "wPortFrom", "wPortTo", and
  // "bufDestIP"/"wDestPort", a destination to resolve first); the result
  // comes through OnOpen. Null binds with the settings as they are. S_OK.
  virtual HRESULT Open(IZTData* pSettings) = 0;
  // To a dotted IPv4 address; *pnSent gets the bytes sent or -1.
  virtual HRESULT SendTo(LPCWSTR pszDest, WORD wPort, UINT uLen, BYTE* pData, INT* pnSent) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT IsOpened(BOOL* pbOpened) = 0;
  // Socket-level options (SOL_SOCKET and its option names).
  virtual HRESULT GetSockOpt(int nOptName, void* pOptVal, int* pnOptLen) = 0;
  virtual HRESULT SetSockOpt(int nOptName, const void* pOptVal, int nOptLen) = 0;
  virtual HRESULT GetPeerName(BSTR* pbstrAddr, WORD* pwPort) = 0;
  virtual HRESULT GetSockName(BSTR* pbstrAddr, WORD* pwPort) = 0;
  virtual HRESULT Advise(IZTUDPSink* pSink) = 0;
  virtual HRESULT Unadvise(IZTUDPSink* pSink) = 0;
  // Hands reading to a thread of the caller's: read readiness is no longer
  // reported; *phSocket gets the handle. *pbProxyHeader (may be null) tells
  // whether datagrams carry a proxy's datagram header.
  virtual HRESULT SetRecvThreadMode(BOOL bRecvThread, SOCKET* phSocket, BOOL* pbProxyHeader) = 0;
  virtual HRESULT Detach(SOCKET* phSocket) = 0;

 protected:
  ~IZTUDP() = default;
};

struct IZTUDPSink : IUnknown {
  // The result of Open: the local address and bound port on success.
  virtual HRESULT OnOpen(LPCWSTR pszError, LPCWSTR pszAddr, WORD wPort) = 0;
  // One datagram (pData valid only during the call) or a receive error
  // (empty address, port 0, no data). *pbStop as in IZTTCPSink::OnRecv.
  virtual HRESULT OnRecv(LPCWSTR pszError, LPCWSTR pszAddr, WORD wPort, UINT uLen, BYTE* pData,
                         BOOL* pbStop) = 0;
  virtual HRESULT OnClose(LPCWSTR pszError) = 0;

 protected:
  ~IZTUDPSink() = default;
};
