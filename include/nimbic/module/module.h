// Entry points of the component server: class factories by class
// identifier, the unload query, registration and the two process-wide
// services. The shutdown queue is declared in <nimbic/com/dead_queue.h>, the
// services in <nimbic/com/services.h>.
#pragma once

#include <nimbic/com/dead_queue.h>
#include <nimbic/com/services.h>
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
