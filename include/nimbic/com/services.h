// The two process-wide services: the connection manager and the host
// resolver. Declared here so that every layer can ask for them; the module
// creates them.
#pragma once

#include <nimbic/export.h>
#include <nimbic/platform/unknown.h>

namespace Util::SSOCore {
// The process-wide connection manager (IID_IZTConnectionMgr) or host
// resolver (IID_IZTHostResolver), created on first request. Returns 1 and an
// added reference, or 0 leaving *ppv untouched.
NIMBIC_API int GetService(REFIID riid, void** ppv);
// Releases both services (host resolver first). Returns 1.
NIMBIC_API int ExitServices();
}  // namespace Util::SSOCore
