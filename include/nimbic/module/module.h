// Entry points of the component server: class factories by class
// identifier, the unload query, registration, the two process-wide services
// and the shutdown queue that singletons and the host use to run clean-up
// code at defined shutdown stages.
#pragma once

#include <nimbic/export.h>
#include <nimbic/platform/unknown.h>

extern "C" {
// Class factory for clsid, queried for riid (normally IID_IClassFactory).
NIMBIC_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// S_OK when no component object and no server lock is outstanding, else S_FALSE.
NIMBIC_API HRESULT DllCanUnloadNow();
NIMBIC_API HRESULT DllRegisterServer();
NIMBIC_API HRESULT DllUnregisterServer();
}

namespace Util::SSOCore {
// The process-wide connection manager (IID_IZTConnectionMgr) or host
// resolver (IID_IZTHostResolver), created on first request. Returns 1 and an
// added reference, or 0 leaving *ppv untouched.
NIMBIC_API int GetService(REFIID riid, void** ppv);
// Releases both services (host resolver first). Returns 1.
NIMBIC_API int ExitServices();
}  // namespace Util::SSOCore

namespace Util::Misc {
using DeadQueueFunction = void (*)();
// Queues fn to run at the shutdown stage equal to priority (100, 102, 104),
// or at library unload for any other priority; ascending, stable order.
NIMBIC_API void AddToDeadQueue(int priority, DeadQueueFunction fn);
NIMBIC_API void OnUninitCom();       // stage 100
NIMBIC_API void OnExitCoreCenter();  // stage 102
NIMBIC_API void OnExitWinMain();     // stage 104
}  // namespace Util::Misc
