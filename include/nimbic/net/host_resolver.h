// Host names turned into IPv4 addresses off the owner thread: requests for
// the same host and port are merged, answers are cached for the life of the
// process, results arrive on the owner thread through the requester's sink.
// Reached through the component CLSID_ZTHostResolver or the service
// Util::SSOCore::GetService(IID_IZTHostResolver, ...).
#pragma once

#include <nimbic/data/buffer_interfaces.h>
#include <nimbic/platform/guid_literal.h>
#include <nimbic/platform/unknown.h>

struct IZTHostResolverSink;

inline constexpr IID IID_IZTHostResolverSink = nimbic::platform::MakeGuid("{10E6F166-4078-4757-840C-4A5FAC80EB01}");

// Results of OnHostResolveResult.
inline constexpr INT ZT_RESOLVE_OK = 0;
inline constexpr INT ZT_RESOLVE_FAILED = 1;
inline constexpr INT ZT_RESOLVE_GAVE_UP = 3;  // after retries, or not answered within 10 s

struct IZTHostResolver : IDispatch {
  // host: UTF-16 host name (no terminator); service: the port as ASCII
  // digits. *pdwCookie identifies the request (shared by merged requests).
  // E_INVALIDARG for null or empty arguments, E_FAIL once shutting down or
  // when the lookup thread cannot start.
  virtual HRESULT Resolve(IZTBuffer* pHost, IZTBuffer* pService, IZTHostResolverSink* pSink, DWORD* pdwCookie) = 0;
  // Removes the sink from the request; the lookup goes on. S_OK.
  virtual HRESULT Cancel(IZTHostResolverSink* pSink, DWORD dwCookie) = 0;
  // A new buffer with the cached UTF-16 dotted address of an earlier answer
  // for exactly these host bytes (letter case counts), or E_FAIL.
  virtual HRESULT GetCache(IZTBuffer* pHost, IZTBuffer** ppAddress) = 0;

 protected:
  ~IZTHostResolver() = default;
};

struct IZTHostResolverSink : IUnknown {
  // Success: the UTF-16 host, the service, ZT_RESOLVE_OK, the UTF-16 dotted
  // address and the port. Failure: the request's UTF-8 host, the service,
  // ZT_RESOLVE_FAILED or ZT_RESOLVE_GAVE_UP, no address, port 0. The buffers
  // are lent for the call.
  virtual HRESULT OnHostResolveResult(IZTBuffer* pHost, IZTBuffer* pService, INT nResult, IZTBuffer* pAddress,
                                      WORD wPort, DWORD dwCookie) = 0;

 protected:
  ~IZTHostResolverSink() = default;
};
