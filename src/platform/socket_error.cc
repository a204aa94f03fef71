/*
 * Translates errno values and getaddrinfo results into socket error numbers and back, through two
 * tables searched from the top. An errno the table lacks becomes kPlatformErrorBase plus the
 * errno, so plain subtraction recovers it. The last error is kept per thread, and FailWithErrno
 * joins the two parts by translating errno and storing the result. SocketErrorText runs the other
 * way, from a number to the lookup message or the errno message.
 */
#include "platform/socket_error.h"

#include <errno.h>
#include <netdb.h>
#include <string.h>

#include "platform/codepage.h"

namespace nimbic::platform {
namespace {

struct ErrnoPair {
  int error;  // socket error number
  int errnoValue;
};

// First match wins in both directions, so the errno a number maps back to
// is the first one listed for it.
constexpr ErrnoPair kErrnoTable[] = {
    {kWsaInterrupted, EINTR},
    {kWsaBadHandle, EBADF},
    {kWsaAccessDenied, EACCES},
    {kWsaAccessDenied, EPERM},
    {kWsaFault, EFAULT},
    {kWsaInvalid, EINVAL},
    {kWsaTooManyOpen, EMFILE},
    {kWsaTooManyOpen, ENFILE},
    {kWsaWouldBlock, EAGAIN},
    {kWsaInProgress, EINPROGRESS},
    {kWsaAlready, EALREADY},
    {kWsaNotSocket, ENOTSOCK},
    {kWsaDestAddrRequired, EDESTADDRREQ},
    {kWsaMessageSize, EMSGSIZE},
    {kWsaProtocolType, EPROTOTYPE},
    {kWsaNoProtocolOption, ENOPROTOOPT},
    {kWsaProtocolNotSupported, EPROTONOSUPPORT},
    {kWsaSocketTypeNotSupported, ESOCKTNOSUPPORT},
    {kWsaOperationNotSupported, EOPNOTSUPP},
    {kWsaFamilyNotSupported, EAFNOSUPPORT},
    {kWsaAddressInUse, EADDRINUSE},
    {kWsaAddressNotAvailable, EADDRNOTAVAIL},
    {kWsaNetworkDown, ENETDOWN},
    {kWsaNetworkUnreachable, ENETUNREACH},
    {kWsaNetworkReset, ENETRESET},
    {kWsaConnectionAborted, ECONNABORTED},
    {kWsaConnectionReset, ECONNRESET},
    {kWsaConnectionReset, EPIPE},
    {kWsaNoBuffers, ENOBUFS},
    {kWsaNoBuffers, ENOMEM},
    {kWsaIsConnected, EISCONN},
    {kWsaNotConnected, ENOTCONN},
    {kWsaShutdown, ESHUTDOWN},
    {kWsaTimedOut, ETIMEDOUT},
    {kWsaConnectionRefused, ECONNREFUSED},
    {kWsaNameTooLong, ENAMETOOLONG},
    {kWsaHostDown, EHOSTDOWN},
    {kWsaHostUnreachable, EHOSTUNREACH},
};

struct LookupPair {
  int error;
  int gaiError;
};

constexpr LookupPair kLookupTable[] = {
    {kWsaTryAgain, EAI_AGAIN},
    {kWsaHostNotFound, EAI_NONAME},
#ifdef EAI_NODATA
    {kWsaHostNotFound, EAI_NODATA},
#endif
    {kWsaNoRecovery, EAI_FAIL},
    {kWsaNotEnoughMemory, EAI_MEMORY},
    {kWsaTypeNotFound, EAI_SERVICE},
    {kWsaFamilyNotSupported, EAI_FAMILY},
    {kWsaSocketTypeNotSupported, EAI_SOCKTYPE},
    {kWsaInvalid, EAI_BADFLAGS},
};

thread_local int t_lastError = 0;

}  // namespace

int SocketErrorFromErrno(int e) {
  if (e == 0) return 0;
  // The table lists EAGAIN alone, so EWOULDBLOCK is folded into it in case the two values differ.
  if (e == EWOULDBLOCK) e = EAGAIN;
  for (const ErrnoPair& p : kErrnoTable)
    if (p.errnoValue == e) return p.error;
  // Keeps an unlisted errno distinct and reversible: errno 2 becomes 20002, and
  // ErrnoFromSocketError turns that back into 2.
  return kPlatformErrorBase + e;
}

int SocketErrorFromLookup(int gaiError) {
  if (gaiError == 0) return 0;
  // EAI_SYSTEM leaves the cause in errno, so this must run before another call changes it. A zero
  // errno would read as success, hence EINVAL in its place.
  if (gaiError == EAI_SYSTEM) return SocketErrorFromErrno(errno ? errno : EINVAL);
  for (const LookupPair& p : kLookupTable)
    if (p.gaiError == gaiError) return p.error;
  // An unlisted lookup result still has to come out as a failure, never as 0.
  return kWsaNoRecovery;
}

int ErrnoFromSocketError(int error) {
  // The base itself is excluded: 20000 falls through to the table, matches nothing and gives 0.
  if (error > kPlatformErrorBase) return error - kPlatformErrorBase;
  for (const ErrnoPair& p : kErrnoTable)
    if (p.error == error) return p.errnoValue;
  return 0;
}

int GetLastSocketError() { return t_lastError; }
void SetLastSocketError(int error) { t_lastError = error; }

// Call it right after the failing call, while errno still holds that call's error.
int FailWithErrno() {
  t_lastError = SocketErrorFromErrno(errno);
  return -1;
}

std::u16string SocketErrorText(int error) {
  if (error == 0) return {};
  // The lower bound keeps numbers that both tables share, such as 10022, on the errno text below;
  // only 11001 and up take the lookup text.
  for (const LookupPair& p : kLookupTable)
    if (p.error == error && error >= kWsaHostNotFound) return WidenUtf8(gai_strerror(p.gaiError));
  const int e = ErrnoFromSocketError(error);
  if (e == 0) return {};
  char buffer[256];
  // The GNU form returns the text (possibly a static one), never fails.
  const char* text = strerror_r(e, buffer, sizeof buffer);
  // The generic text for a number the system does not know counts as no message.
  if (!text || !*text || std::string_view(text).starts_with("Unknown error")) return {};
  return WidenUtf8(text);
}

}  // namespace nimbic::platform
