// Reference counting seen from a test: an object that counts its references
// and never deletes itself (it lives on the test's stack), and the count of
// any object.
#pragma once

#include <nimbic/platform/unknown.h>

namespace nimbic::testing {

// Starts with one reference, the test's own; answers IID_IUnknown only.
class Counted final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = riid == IID_IUnknown ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  ULONG refs = 1;
};

// The references p holds now (one is added and released to read it).
inline ULONG RefsOf(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

}  // namespace nimbic::testing
