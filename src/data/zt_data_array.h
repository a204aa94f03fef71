// CZTDataArray: the typed array of the general family (IZTArray). The
// storage, Add and Insert families, document and copy code is
// ArrayCore<GeneralFamily>; this class adds the Double and BufTyped kinds,
// the Set family, Reserve and change tracking.
#pragma once

#include <nimbic/data/array_interfaces.h>

#include "data/array_core.h"

namespace nimbic::data {

class CZTDataArray : public ArrayCore<GeneralFamily>, public IZTChangeObject {
 public:
  void* QueryImpl(REFIID riid);

  HRESULT GetDouble(UINT uIndex, DOUBLE* pdValue) override;
  HRESULT GetBufTyped(UINT uIndex, IZTBuffer** ppBuf, UINT* puType) override;
  HRESULT AddDouble(DOUBLE dValue) override;
  HRESULT AddBufTyped(IZTBuffer* pBuf, UINT uType) override;
  HRESULT InsertDouble(UINT uIndex, DOUBLE dValue) override;
  HRESULT InsertBufTyped(UINT uIndex, IZTBuffer* pBuf, UINT uType) override;

  HRESULT SetBool(UINT uIndex, BOOL bValue) override;
  HRESULT SetByte(UINT uIndex, BYTE cValue) override;
  HRESULT SetChar(UINT uIndex, CHAR cValue) override;
  HRESULT SetWord(UINT uIndex, WORD wValue) override;
  HRESULT SetShort(UINT uIndex, SHORT sValue) override;
  HRESULT SetDWord(UINT uIndex, DWORD dwValue) override;
  HRESULT SetInt(UINT uIndex, INT nValue) override;
  HRESULT SetStr(UINT uIndex, LPCWSTR value) override;
  HRESULT SetBuf(UINT uIndex, IZTBuffer* pBuf) override;
  HRESULT SetInterface(UINT uIndex, REFIID riid, IUnknown* pUnk) override;
  HRESULT SetNewData(UINT uIndex, IZTData** ppData) override;
  HRESULT SetData(UINT uIndex, IZTData* pData) override;
  HRESULT SetNewArray(UINT uIndex, IZTArray** ppArray) override;
  HRESULT SetArray(UINT uIndex, IZTArray* pArray) override;
  HRESULT SetGuid(UINT uIndex, REFGUID guid) override;
  HRESULT SetInt64(UINT uIndex, LONGLONG llValue) override;
  HRESULT SetDouble(UINT uIndex, DOUBLE dValue) override;
  HRESULT SetBufTyped(UINT uIndex, IZTBuffer* pBuf, UINT uType) override;

  HRESULT Reserve(UINT uSize) override { return ReserveSlots(uSize); }

  // IZTChangeObject
  HRESULT IsChanged(BOOL bClear, BOOL* pbChanged) override;
  HRESULT SetChanged(BOOL bChanged) override;

 private:
  template <class Make>
  HRESULT SetValue(UINT uIndex, BYTE kind, Make&& make);

  bool busy_ = false;  // change tracking runs on this array
};

}  // namespace nimbic::data
