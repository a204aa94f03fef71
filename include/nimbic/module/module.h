// Entry points of the component server: class factories by class
// identifier, the unload query, registration, the two process-wide services
// and the shutdown queue that singletons and the host use to run clean-up
// code at defined shutdown stages.
#pragma once

#include <nimbic/export.h>
#include <nimbic/platform/unknown.h>

extern "C" {
// Class factory for clsid, queried for riid (normally IID_IClassFactory).
// CLASS_E_CLASSNOTAVAILABLE for a class this build does not provide.
NIMBIC_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// S_OK when no component object and no server lock is outstanding, else S_FALSE.
// The two service objects count as live until ExitServices.
NIMBIC_API HRESULT DllCanUnloadNow();
// Hosts on this platform find classes through DllGetClassObject alone; there
// is no system registry or type library to update, so both answer S_OK and
// change nothing.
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
// Queues fn to run at the shutdown stage equal to priority (100, 102, 104);
// what no stage ran runs at library unload, in ascending priority, entries
// of equal priority in the order queued. Any thread may queue; a null fn is
// ignored.
NIMBIC_API void AddToDeadQueue(int priority, DeadQueueFunction fn);
// Each stage runs and removes the entries of its priority; called on any
// thread but the one that loaded the library, it does nothing.
NIMBIC_API void OnUninitCom();       // stage 100
NIMBIC_API void OnExitCoreCenter();  // stage 102
NIMBIC_API void OnExitWinMain();     // stage 104
}  // namespace Util::Misc
