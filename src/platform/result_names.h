// Names of the result codes the library defines or returns, for tools and
// log readers that show a code: one table, so every place prints the same.
#pragma once

#include <string>

#include <nimbic/platform/types.h>

namespace nimbic::platform {

// The symbol of a standard code ("E_FAIL", "DISP_E_BADINDEX") or what a
// data-model code means ("malformed document"); null for a code the
// library does not know.
const char* ResultName(HRESULT hr);

// "0x80004005 (E_FAIL)", or "0x12345678" for an unknown code.
std::string FormatResult(HRESULT hr);

// The symbol of a socket error number ("WSAECONNREFUSED" for 10061,
// "WSAHOST_NOT_FOUND" for 11001); null when it has none.
const char* SocketErrorName(int error);

// What a result of the HTTP proxy handshake means (0 "connected", -2
// "the proxy wants credentials", ...); null for an unknown result.
const char* ProxyResultName(int result);

}  // namespace nimbic::platform
