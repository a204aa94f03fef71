/*
 * Turns numeric codes into printable names through three constant tables: HRESULTs, socket errors
 * and proxy handshake results. The public lookups share one linear search, Find, and FormatResult
 * adds the hexadecimal form to what ResultName finds. The returned names are string literals, so
 * callers may keep the pointers and must not free them. A new code needs just a row in its table.
 */
#include "platform/result_names.h"

#include <cstdio>

#include "platform/socket_error.h"

namespace nimbic::platform {
namespace {

// One table row. The code type is a parameter so that HRESULT and int tables can go through the
// same search; having no constructors lets the rows be written as plain braces and built at
// compile time.
template <typename Code>
struct Named {
  Code code;
  const char* name;
};

// Needed for codes written as bare hexadecimal: 0x8002000B is too large for a signed 32-bit value,
// and a braced initializer rejects such a narrowing without a cast. The bits are kept, giving
// -2147352565.
constexpr HRESULT Code(unsigned long long bits) { return static_cast<HRESULT>(bits); }

// Searched from the top, so if two rows held the same code the first would win. The last three
// rows carry a description in place of a symbol, and that text is what FormatResult puts in
// parentheses.
constexpr Named<HRESULT> kResults[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_PENDING, "E_PENDING"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_POINTER, "E_POINTER"},
    {E_ABORT, "E_ABORT"},
    {E_FAIL, "E_FAIL"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
    {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"},
    {DISP_E_OVERFLOW, "DISP_E_OVERFLOW"},
    {Code(0x8002000Bu), "DISP_E_BADINDEX"},
    {Code(0x8002000Du), "DISP_E_ARRAYISLOCKED"},
    {STG_E_INVALIDFUNCTION, "STG_E_INVALIDFUNCTION"},
    {STG_E_INVALIDPOINTER, "STG_E_INVALIDPOINTER"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {ZT_E_FIELD_NOT_FOUND, "field not found"},
    {ZT_E_TYPE_DIFFERS, "type differs"},
    {ZT_E_MALFORMED_DOCUMENT, "malformed document"},
};

// Keyed by the kWsa numbers of socket_error.h, not by errno: an errno value has to be translated
// before it is looked up here.
constexpr Named<int> kSocketErrors[] = {
    {kWsaNotEnoughMemory, "WSA_NOT_ENOUGH_MEMORY"},
    {kWsaInterrupted, "WSAEINTR"},
    {kWsaBadHandle, "WSAEBADF"},
    {kWsaAccessDenied, "WSAEACCES"},
    {kWsaFault, "WSAEFAULT"},
    {kWsaInvalid, "WSAEINVAL"},
    {kWsaTooManyOpen, "WSAEMFILE"},
    {kWsaWouldBlock, "WSAEWOULDBLOCK"},
    {kWsaInProgress, "WSAEINPROGRESS"},
    {kWsaAlready, "WSAEALREADY"},
    {kWsaNotSocket, "WSAENOTSOCK"},
    {kWsaDestAddrRequired, "WSAEDESTADDRREQ"},
    {kWsaMessageSize, "WSAEMSGSIZE"},
    {kWsaProtocolType, "WSAEPROTOTYPE"},
    {kWsaNoProtocolOption, "WSAENOPROTOOPT"},
    {kWsaProtocolNotSupported, "WSAEPROTONOSUPPORT"},
    {kWsaSocketTypeNotSupported, "WSAESOCKTNOSUPPORT"},
    {kWsaOperationNotSupported, "WSAEOPNOTSUPP"},
    {kWsaFamilyNotSupported, "WSAEAFNOSUPPORT"},
    {kWsaAddressInUse, "WSAEADDRINUSE"},
    {kWsaAddressNotAvailable, "WSAEADDRNOTAVAIL"},
    {kWsaNetworkDown, "WSAENETDOWN"},
    {kWsaNetworkUnreachable, "WSAENETUNREACH"},
    {kWsaNetworkReset, "WSAENETRESET"},
    {kWsaConnectionAborted, "WSAECONNABORTED"},
    {kWsaConnectionReset, "WSAECONNRESET"},
    {kWsaNoBuffers, "WSAENOBUFS"},
    {kWsaIsConnected, "WSAEISCONN"},
    {kWsaNotConnected, "WSAENOTCONN"},
    {kWsaShutdown, "WSAESHUTDOWN"},
    {kWsaTimedOut, "WSAETIMEDOUT"},
    {kWsaConnectionRefused, "WSAECONNREFUSED"},
    {kWsaNameTooLong, "WSAENAMETOOLONG"},
    {kWsaHostDown, "WSAEHOSTDOWN"},
    {kWsaHostUnreachable, "WSAEHOSTUNREACH"},
    {kWsaTypeNotFound, "WSATYPE_NOT_FOUND"},
    {kWsaHostNotFound, "WSAHOST_NOT_FOUND"},
    {kWsaTryAgain, "WSATRY_AGAIN"},
    {kWsaNoRecovery, "WSANO_RECOVERY"},
};

// The results of the HTTP proxy handshake (proxy/http_proxy_tcp.h).
constexpr Named<int> kProxyResults[] = {
    {0, "connected"},
    {-1, "no connection to the proxy"},
    {-2, "the proxy wants credentials"},
    {-3, "the request could not be sent"},
    {-10, "timed out"},
    {-100, "another answer from the proxy"},
};

// Taking the table by reference lets the compiler deduce N, so rows can be added without updating
// a count. Null means no row matched, and callers must test for it before printing.
template <typename Code, std::size_t N>
const char* Find(const Named<Code> (&table)[N], Code code) {
  for (const Named<Code>& entry : table) {
    if (entry.code == code) return entry.name;
  }
  return nullptr;
}

}  // namespace

const char* ResultName(HRESULT hr) { return Find(kResults, hr); }

std::string FormatResult(HRESULT hr) {
  char text[16];
  // The cast to unsigned prints the bit pattern of a negative code instead of a sign-extended or
  // signed value. Eight digits are always padded, so S_FALSE gives "0x00000001 (S_FALSE)"; the ten
  // characters and the terminator fit the buffer.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  const char* name = ResultName(hr);
  return name ? std::string(text) + " (" + name + ")" : std::string(text);
}

const char* SocketErrorName(int error) { return Find(kSocketErrors, error); }

// Matches exact values, not ranges: -4, for example, gives null although its neighbours have
// names.
const char* ProxyResultName(int result) { return Find(kProxyResults, result); }

}  // namespace nimbic::platform
