// The credential prompt of the HTTP proxy. When a proxy taken from the
// system's configuration ("bProxy_UseIESetting") asks for credentials, the
// library asks the host through the prompt it registered (no dialog of its
// own exists here); without one the attempt fails.
#pragma once

#include <nimbic/base/zt_string.h>
#include <nimbic/export.h>
#include <nimbic/platform/types.h>

// Fills userName and password and returns nonzero to try again with them,
// or returns 0 to give up. Runs on a thread of its own while the connecting
// thread waits for it (that thread's loop does not run meanwhile); attempt
// counts from 1, at most 4 per connection. What it returns becomes the
// stored proxy account of the process as well.
using ZTProxyCredentialPrompt = int (*)(void* context, LPCWSTR proxyHost, WORD proxyPort, int attempt,
                                        CZTStringW& userName, CZTStringW& password);

namespace Util::Network {
// Registers the prompt (null: none); any thread.
NIMBIC_API void SetProxyCredentialPrompt(ZTProxyCredentialPrompt prompt, void* context);
}  // namespace Util::Network
