// The component server's exported entry points.
#include <nimbic/module/module.h>

#include "com/module_object.h"
#include "module/class_factory.h"
#include "module/class_table.h"

using nimbic::com::CNimbicDllBuildModule;

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  // This check comes first, so before initialisation the call fails without touching *ppv.
  if (!CNimbicDllBuildModule::Instance().Initialized()) return E_UNEXPECTED;
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const std::size_t index = nimbic::module::FindClass(clsid);
  if (index == nimbic::module::kClassCount) return CLASS_E_CLASSNOTAVAILABLE;
  HRESULT hr = S_OK;
  IClassFactory* factory = nimbic::module::CachedFactory(index, &hr);
  if (!factory) return FAILED(hr) ? hr : CLASS_E_CLASSNOTAVAILABLE;
  // Adds the client's own reference; the cache keeps its separate one. An interface the factory
  // lacks comes back as the query's error.
  hr = factory->QueryInterface(riid, ppv);
  if (hr == S_OK && !*ppv) return CLASS_E_CLASSNOTAVAILABLE;
  return hr;
}

// Looks at the module's lock count alone, so cached factories by themselves do not prevent
// unloading.
extern "C" HRESULT DllCanUnloadNow() {
  return CNimbicDllBuildModule::Instance().LockCount() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT DllRegisterServer() { return S_OK; }
extern "C" HRESULT DllUnregisterServer() { return S_OK; }
