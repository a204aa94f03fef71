/*
 * Builds one factory per class table entry on demand and caches it in an array indexed like the
 * table. The cache owns the reference a factory is born with, while QueryInterface adds one for
 * each client. Dropping a cache entry therefore destroys the factory only once its clients have
 * released it too.
 */
#include "module/class_factory.h"

#include <mutex>
#include <new>

#include "com/module_object.h"

namespace nimbic::module {

using com::CNimbicDllBuildModule;
namespace {

std::atomic<IClassFactory*> g_factories[kClassCount] = {};

}  // namespace

HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG ClassFactory::AddRef() { return ++refs_; }

ULONG ClassFactory::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An outer object needs the inner object's own IUnknown to control its lifetime, so aggregation
  // may ask for nothing else.
  if (outer && !(riid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  return creator_(outer, riid, ppv);
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  CNimbicDllBuildModule& module = CNimbicDllBuildModule::Instance();
  if (lock)
    module.Lock();
  else
    module.Unlock();
  return S_OK;
}

IClassFactory* CachedFactory(std::size_t index, HRESULT* error) {
  *error = S_OK;
  if (IClassFactory* f = g_factories[index].load(std::memory_order_acquire)) return f;
  std::lock_guard guard(CNimbicDllBuildModule::Instance().ModuleLock());
  // Another thread may have filled the slot while this one waited. The mutex already orders this
  // read, so relaxed is enough.
  IClassFactory* f = g_factories[index].load(std::memory_order_relaxed);
  if (!f) {
    f = new (std::nothrow) ClassFactory(ClassTable()[index].creator);
    if (!f) {
      *error = E_OUTOFMEMORY;
      return nullptr;
    }
    // Pairs with the acquire load above, so a lock-free reader sees a fully built factory.
    g_factories[index].store(f, std::memory_order_release);
  }
  return f;
}

void DropCachedFactory(std::size_t index) {
  std::lock_guard guard(CNimbicDllBuildModule::Instance().ModuleLock());
  if (IClassFactory* f = g_factories[index].exchange(nullptr)) f->Release();
}

void DropCachedFactories() {
  for (std::size_t i = 0; i < kClassCount; ++i) DropCachedFactory(i);
}

}  // namespace nimbic::module
