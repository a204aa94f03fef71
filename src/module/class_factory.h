// Class factories of the class table: one per entry, created on first
// request and cached for the life of the module.
#pragma once

#include <atomic>
#include <cstddef>

#include <nimbic/platform/unknown.h>

#include "module/class_table.h"

namespace nimbic::module {

// Creates instances with one entry's creator. Its own count is atomic; it
// holds no module lock except through LockServer.
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(ClassCreator creator) : creator_(creator) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  ~ClassFactory() = default;

  std::atomic<ULONG> refs_{1};
  const ClassCreator creator_;
};

// The cached factory of entry index, creating it under the module lock on
// first use. Returns the cache's pointer (no reference added) or null with
// *error set.
IClassFactory* CachedFactory(std::size_t index, HRESULT* error);

// Releases the cache's reference of one entry, or of all at teardown.
void DropCachedFactory(std::size_t index);
void DropCachedFactories();

}  // namespace nimbic::module
