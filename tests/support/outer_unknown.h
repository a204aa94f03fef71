// An outer object for aggregation tests: counts its own references and
// hands every query but IUnknown to the inner object it aggregates.
#pragma once

#include <nimbic/platform/unknown.h>

namespace nimbic::testing {

class OuterUnknown final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  ULONG refs = 1;
  IUnknown* inner = nullptr;
};

}  // namespace nimbic::testing
