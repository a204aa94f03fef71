// The typed array component: an ordered list of 64-bit value slots that all
// hold the one element type fixed by the first element ever added. Nests in
// bags and holds bags and arrays; writes and reads the array document.
#pragma once

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>

#include "data/doc_writer.h"
#include "data/value_slot.h"
#include "module/com_object.h"

namespace nimbic::data {

class CZTDataArray : public nimbic::module::ComRoot,
                     public ZTReservedNotImpl<DispatchNotImpl<IZTArray>>,
                     public IZTChangeObject,
                     public IZTDocSource {
 public:
  static constexpr UINT kGrowStep = 32;

  CZTDataArray();
  ~CZTDataArray();
  void FinalRelease();

  void* QueryImpl(REFIID riid);

  // Internals for the library and white-box tests.
  UINT Capacity() const { return capacity_; }
  BYTE ElementType() const { return type_; }

  // IZTArrayRead
  HRESULT GetBool(UINT uIndex, BOOL* pbValue) override;
  HRESULT GetByte(UINT uIndex, BYTE* pcValue) override;
  HRESULT GetChar(UINT uIndex, CHAR* pcValue) override;
  HRESULT GetWord(UINT uIndex, WORD* pwValue) override;
  HRESULT GetShort(UINT uIndex, SHORT* psValue) override;
  HRESULT GetDWord(UINT uIndex, DWORD* pdwValue) override;
  HRESULT GetInt(UINT uIndex, INT* pnValue) override;
  HRESULT GetStr(UINT uIndex, BSTR* pbstrValue) override;
  HRESULT GetBuf(UINT uIndex, IZTBuffer** ppBuf) override;
  HRESULT GetInterface(UINT uIndex, REFIID riid, IUnknown** ppUnk) override;
  HRESULT GetDataRead(UINT uIndex, IZTDataRead** ppData) override;
  HRESULT GetArrayRead(UINT uIndex, IZTArrayRead** ppArray) override;
  HRESULT GetGuid(UINT uIndex, GUID* pGuid) override;
  HRESULT GetInt64(UINT uIndex, LONGLONG* pllValue) override;
  HRESULT GetDouble(UINT uIndex, DOUBLE* pdValue) override;
  HRESULT GetBufTyped(UINT uIndex, IZTBuffer** ppBuf, UINT* puType) override;
  HRESULT GetType(UINT uIndex, BYTE* pcType) override;
  HRESULT GetSize(UINT* puSize) override;
  HRESULT GetDoc(IZTBuffer** ppDoc) override;
  HRESULT Equal(IZTArrayRead* other) override;
  HRESULT CopyTo(IZTArray* target) override;

  // IZTArray
  HRESULT AddBool(BOOL bValue) override;
  HRESULT AddByte(BYTE cValue) override;
  HRESULT AddChar(CHAR cValue) override;
  HRESULT AddWord(WORD wValue) override;
  HRESULT AddShort(SHORT sValue) override;
  HRESULT AddDWord(DWORD dwValue) override;
  HRESULT AddInt(INT nValue) override;
  HRESULT AddStr(LPCWSTR value) override;
  HRESULT AddBuf(IZTBuffer* pBuf) override;
  HRESULT AddInterface(REFIID riid, IUnknown* pUnk) override;
  HRESULT AddNewData(IZTData** ppData) override;
  HRESULT AddData(IZTData* pData) override;
  HRESULT AddNewArray(IZTArray** ppArray) override;
  HRESULT AddArray(IZTArray* pArray) override;
  HRESULT AddGuid(REFGUID guid) override;
  HRESULT AddInt64(LONGLONG llValue) override;
  HRESULT AddDouble(DOUBLE dValue) override;
  HRESULT AddBufTyped(IZTBuffer* pBuf, UINT uType) override;

  HRESULT InsertBool(UINT uIndex, BOOL bValue) override;
  HRESULT InsertByte(UINT uIndex, BYTE cValue) override;
  HRESULT InsertChar(UINT uIndex, CHAR cValue) override;
  HRESULT InsertWord(UINT uIndex, WORD wValue) override;
  HRESULT InsertShort(UINT uIndex, SHORT sValue) override;
  HRESULT InsertDWord(UINT uIndex, DWORD dwValue) override;
  HRESULT InsertInt(UINT uIndex, INT nValue) override;
  HRESULT InsertStr(UINT uIndex, LPCWSTR value) override;
  HRESULT InsertBuf(UINT uIndex, IZTBuffer* pBuf) override;
  HRESULT InsertInterface(UINT uIndex, REFIID riid, IUnknown* pUnk) override;
  HRESULT InsertNewData(UINT uIndex, IZTData** ppData) override;
  HRESULT InsertData(UINT uIndex, IZTData* pData) override;
  HRESULT InsertNewArray(UINT uIndex, IZTArray** ppArray) override;
  HRESULT InsertArray(UINT uIndex, IZTArray* pArray) override;
  HRESULT InsertGuid(UINT uIndex, REFGUID guid) override;
  HRESULT InsertInt64(UINT uIndex, LONGLONG llValue) override;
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

  HRESULT SetDoc(IZTBuffer* pDoc) override;
  HRESULT SetDoc2(UINT uSize, BYTE* pcDoc) override;
  HRESULT RemoveAt(UINT uIndex) override;
  HRESULT RemoveAll() override;
  HRESULT GetData(UINT uIndex, IZTData** ppData) override;
  HRESULT GetArray(UINT uIndex, IZTArray** ppArray) override;
  HRESULT MoveElement(UINT uFrom, UINT uTo) override;
  HRESULT Reserve(UINT uSize) override;

  // IZTChangeObject
  HRESULT IsChanged(BOOL bClear, BOOL* pbChanged) override;
  HRESULT SetChanged(BOOL bChanged) override;

  // IZTDocSource
  HRESULT WriteDoc(DocWriter& w) override;
  HRESULT ReadDoc(UINT uSize, BYTE* pcDoc) override { return SetDoc2(uSize, pcDoc); }

 private:
  // Makers build the slot of a new value (false: memory is short); they run
  // only once the value is known to fit, so a refused store allocates nothing.
  template <class Make>
  HRESULT AddValue(BYTE kind, Make&& make);
  template <class Make>
  HRESULT InsertValue(UINT uIndex, BYTE kind, Make&& make);
  template <class Make>
  HRESULT SetValue(UINT uIndex, BYTE kind, Make&& make);

  // Checks the kind and makes room for one more element.
  HRESULT PrepareAppend(BYTE kind) {
    if (type_ != ZT_DATA_TYPE_NONE && type_ != kind) return ZT_E_TYPE_DIFFERS;
    if (count_ == capacity_) return Grow();
    return S_OK;
  }
  void CommitAppend(BYTE kind, Slot value) {
    type_ = kind;
    slots_[count_++] = value;
    dirty_ = true;
  }
  HRESULT Grow();
  HRESULT Resize(std::uint64_t capacity);
  // The slot at uIndex when it holds kind; else null with the error in *hr.
  const Slot* Find(UINT uIndex, BYTE kind, HRESULT* hr) const {
    if (uIndex >= count_) {
      *hr = E_INVALIDARG;
      return nullptr;
    }
    if (type_ != kind) {
      *hr = ZT_E_TYPE_DIFFERS;
      return nullptr;
    }
    return &slots_[uIndex];
  }
  void FreeAll();
  bool HoldsChildren() const { return type_ == ZT_DATA_TYPE_DATA || type_ == ZT_DATA_TYPE_ARRAY; }
  // The bag or array at uIndex of an array that holds children.
  IUnknown* ChildAt(UINT uIndex) const {
    if (type_ == ZT_DATA_TYPE_DATA) return SlotPtr<IZTData>(slots_[uIndex]);
    return SlotPtr<IZTArray>(slots_[uIndex]);
  }
  HRESULT CopyElement(UINT uIndex, IZTArray* target);

  Slot* slots_ = nullptr;
  UINT count_ = 0;
  UINT capacity_ = 0;
  BYTE type_ = ZT_DATA_TYPE_NONE;
  bool dirty_ = false;
  bool busy_ = false;     // change tracking runs on this array
  bool writing_ = false;  // this array's document is being written
  bool copying_ = false;  // CopyTo runs on this array
};

}  // namespace nimbic::data
