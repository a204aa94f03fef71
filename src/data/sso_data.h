// CZTSSOData: the property bag handed to SSO clients (IZTSSOData). It is
// BagCore<SSOFamily>, the same storage and document code as the general
// bag over types 1-14, plus the enumerator slot the family declares.
#pragma once

#include <nimbic/data/sso_interfaces.h>

#include "data/bag_core.h"

namespace nimbic::data {

class CZTSSOData : public BagCore<SSOFamily> {
 public:
  void* QueryImpl(REFIID riid);

  // No enumerator exists: null written, E_NOTIMPL.
  HRESULT EnumData(IZTSSOEnumData** ppEnum) override {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
  }
};

}  // namespace nimbic::data
