// Socket error numbers as the socket layer reports them: the classic
// socket-library numbers (10035 would block, 10054 reset, 10061 refused,
// 11001 host not found ...), mapped from errno and from address-lookup
// errors, with a per-thread last error and the system's message text.
#pragma once

#include <string>

namespace nimbic::platform {

inline constexpr int kWsaInterrupted = 10004;     // EINTR
inline constexpr int kWsaBadHandle = 10009;       // EBADF
inline constexpr int kWsaAccessDenied = 10013;    // EACCES, EPERM
inline constexpr int kWsaFault = 10014;           // EFAULT
inline constexpr int kWsaInvalid = 10022;         // EINVAL
inline constexpr int kWsaTooManyOpen = 10024;     // EMFILE, ENFILE
inline constexpr int kWsaWouldBlock = 10035;      // EAGAIN, EWOULDBLOCK
inline constexpr int kWsaInProgress = 10036;      // EINPROGRESS
inline constexpr int kWsaAlready = 10037;         // EALREADY
inline constexpr int kWsaNotSocket = 10038;       // ENOTSOCK
inline constexpr int kWsaDestAddrRequired = 10039;
inline constexpr int kWsaMessageSize = 10040;     // EMSGSIZE
inline constexpr int kWsaProtocolType = 10041;    // EPROTOTYPE
inline constexpr int kWsaNoProtocolOption = 10042;  // ENOPROTOOPT
inline constexpr int kWsaProtocolNotSupported = 10043;
inline constexpr int kWsaSocketTypeNotSupported = 10044;
inline constexpr int kWsaOperationNotSupported = 10045;  // EOPNOTSUPP
inline constexpr int kWsaFamilyNotSupported = 10047;     // EAFNOSUPPORT
inline constexpr int kWsaAddressInUse = 10048;           // EADDRINUSE
inline constexpr int kWsaAddressNotAvailable = 10049;    // EADDRNOTAVAIL
inline constexpr int kWsaNetworkDown = 10050;
inline constexpr int kWsaNetworkUnreachable = 10051;
inline constexpr int kWsaNetworkReset = 10052;
inline constexpr int kWsaConnectionAborted = 10053;
inline constexpr int kWsaConnectionReset = 10054;  // ECONNRESET, EPIPE
inline constexpr int kWsaNoBuffers = 10055;        // ENOBUFS, ENOMEM
inline constexpr int kWsaIsConnected = 10056;
inline constexpr int kWsaNotConnected = 10057;
inline constexpr int kWsaShutdown = 10058;
inline constexpr int kWsaTimedOut = 10060;          // ETIMEDOUT
inline constexpr int kWsaConnectionRefused = 10061;  // ECONNREFUSED
inline constexpr int kWsaNameTooLong = 10063;
inline constexpr int kWsaHostDown = 10064;
inline constexpr int kWsaHostUnreachable = 10065;
inline constexpr int kWsaTypeNotFound = 10109;       // unknown service (EAI_SERVICE)
inline constexpr int kWsaHostNotFound = 11001;       // EAI_NONAME, EAI_NODATA
inline constexpr int kWsaTryAgain = 11002;           // EAI_AGAIN: temporary lookup failure
inline constexpr int kWsaNoRecovery = 11003;         // EAI_FAIL
inline constexpr int kWsaNotEnoughMemory = 8;        // EAI_MEMORY

// Socket error numbers of platform errors that have no classic number:
// kPlatformErrorBase + errno.
inline constexpr int kPlatformErrorBase = 20000;

// The socket error number for errno e (0 for 0).
int SocketErrorFromErrno(int e);
// The socket error number of a getaddrinfo result (0 for 0); EAI_SYSTEM
// takes errno.
int SocketErrorFromLookup(int gaiError);
// The errno behind a socket error number, or 0 when there is none.
int ErrnoFromSocketError(int error);

// The calling thread's last socket error, set by every failing socket call
// of the platform layer (and by callers that report an error of their own).
int GetLastSocketError();
void SetLastSocketError(int error);
// Sets the last error from errno and returns -1 (the failure result of the
// socket calls).
int FailWithErrno();

// The system's message text for a socket error number; empty when the
// system has none for it.
std::u16string SocketErrorText(int error);

}  // namespace nimbic::platform
