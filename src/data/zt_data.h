// CZTData: the property bag of the general family (IZTData), the library's
// universal record. The storage, lookup, document and copy code is
// BagCore<GeneralFamily>; this class adds the Double and BufTyped kinds,
// Reserve and change tracking over the tree.
#pragma once

#include <nimbic/data/data_interfaces.h>

#include "data/bag_core.h"

namespace nimbic::data {

class CZTData : public BagCore<GeneralFamily>, public IZTChangeObject {
 public:
  // Reserve refuses this many slots or more, so a bag holds at most 65518.
  static constexpr UINT kReserveLimit = kMaxFields + 1;

  void* QueryImpl(REFIID riid);

  HRESULT GetDouble(LPCWSTR name, DOUBLE* pdValue) override {
    UINT i;
    HRESULT hr = Lookup(name, ZT_DATA_TYPE_DOUBLE, pdValue, &i);
    if (FAILED(hr)) return hr;
    *pdValue = SlotDouble(values_[i]);
    return S_OK;
  }
  HRESULT GetBufTyped(LPCWSTR name, IZTBuffer** ppBuf, UINT* puType) override;
  HRESULT SetDouble(LPCWSTR name, DOUBLE dValue) override {
    return Store(name, ZT_DATA_TYPE_DOUBLE, [&](Slot* s) {
      *s = DoubleSlot(dValue);
      AccountInlineValue<kAccounted>(ZT_DATA_TYPE_DOUBLE);
      return true;
    });
  }
  HRESULT SetBufTyped(LPCWSTR name, IZTBuffer* pBuf, UINT uType) override;
  HRESULT Reserve(UINT uSize) override { return Grow(uSize, false); }

  // IZTChangeObject
  HRESULT IsChanged(BOOL bClear, BOOL* pbChanged) override;
  HRESULT SetChanged(BOOL bChanged) override;

 private:
  bool busy_ = false;  // a change-tracking call runs on this bag
};

}  // namespace nimbic::data
