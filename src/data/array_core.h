// ArrayCore<Family>: the typed array shared by both data families, an
// ordered list of 64-bit value slots that all hold the one element type
// fixed by the first element ever added. Nests in bags and holds bags and
// arrays; writes and reads the array document. CZTDataArray
// (zt_data_array.h) and CZTSSODataArray (sso_data_array.h) add what only
// their family has.
#pragma once

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>

#include "com/com_object.h"
#include "data/data_family.h"
#include "data/doc_writer.h"
#include "data/value_slot.h"

namespace nimbic::data {

template <class F>
class ArrayCore : public nimbic::com::ComRoot, public F::ArrayBase, public IZTDocSource {
 public:
  using DataRead = typename F::DataRead;
  using Data = typename F::Data;
  using ArrayRead = typename F::ArrayRead;
  using Array = typename F::Array;
  using Buffer = typename F::Buffer;
  static constexpr bool kAccounted = F::kAccounted;
  static constexpr UINT kGrowStep = 32;

  void FinalRelease();

  // Internals for the library and white-box tests.
  UINT Capacity() const { return capacity_; }
  BYTE ElementType() const { return type_; }

  // Reading (IZTArrayRead, IZTSSOArrayRead)
  HRESULT GetBool(UINT uIndex, BOOL* pbValue) override;
  HRESULT GetByte(UINT uIndex, BYTE* pcValue) override;
  HRESULT GetChar(UINT uIndex, CHAR* pcValue) override;
  HRESULT GetWord(UINT uIndex, WORD* pwValue) override;
  HRESULT GetShort(UINT uIndex, SHORT* psValue) override;
  HRESULT GetDWord(UINT uIndex, DWORD* pdwValue) override;
  HRESULT GetInt(UINT uIndex, INT* pnValue) override;
  HRESULT GetStr(UINT uIndex, BSTR* pbstrValue) override;
  HRESULT GetBuf(UINT uIndex, Buffer** ppBuf) override;
  HRESULT GetInterface(UINT uIndex, REFIID riid, IUnknown** ppUnk) override;
  HRESULT GetDataRead(UINT uIndex, DataRead** ppData) override;
  HRESULT GetArrayRead(UINT uIndex, ArrayRead** ppArray) override;
  HRESULT GetGuid(UINT uIndex, GUID* pGuid) override;
  HRESULT GetInt64(UINT uIndex, LONGLONG* pllValue) override;
  HRESULT GetType(UINT uIndex, BYTE* pcType) override;
  HRESULT GetSize(UINT* puSize) override;
  HRESULT GetDoc(Buffer** ppDoc) override;
  HRESULT Equal(ArrayRead* other) override;
  HRESULT CopyTo(Array* target) override;

  // Writing (IZTArray, IZTSSOArray)
  HRESULT AddBool(BOOL bValue) override;
  HRESULT AddByte(BYTE cValue) override;
  HRESULT AddChar(CHAR cValue) override;
  HRESULT AddWord(WORD wValue) override;
  HRESULT AddShort(SHORT sValue) override;
  HRESULT AddDWord(DWORD dwValue) override;
  HRESULT AddInt(INT nValue) override;
  HRESULT AddStr(LPCWSTR value) override;
  HRESULT AddBuf(Buffer* pBuf) override;
  HRESULT AddInterface(REFIID riid, IUnknown* pUnk) override;
  HRESULT AddNewData(Data** ppData) override;
  HRESULT AddData(Data* pData) override;
  HRESULT AddNewArray(Array** ppArray) override;
  HRESULT AddArray(Array* pArray) override;
  HRESULT AddGuid(REFGUID guid) override;
  HRESULT AddInt64(LONGLONG llValue) override;

  HRESULT InsertBool(UINT uIndex, BOOL bValue) override;
  HRESULT InsertByte(UINT uIndex, BYTE cValue) override;
  HRESULT InsertChar(UINT uIndex, CHAR cValue) override;
  HRESULT InsertWord(UINT uIndex, WORD wValue) override;
  HRESULT InsertShort(UINT uIndex, SHORT sValue) override;
  HRESULT InsertDWord(UINT uIndex, DWORD dwValue) override;
  HRESULT InsertInt(UINT uIndex, INT nValue) override;
  HRESULT InsertStr(UINT uIndex, LPCWSTR value) override;
  HRESULT InsertBuf(UINT uIndex, Buffer* pBuf) override;
  HRESULT InsertInterface(UINT uIndex, REFIID riid, IUnknown* pUnk) override;
  HRESULT InsertNewData(UINT uIndex, Data** ppData) override;
  HRESULT InsertData(UINT uIndex, Data* pData) override;
  HRESULT InsertNewArray(UINT uIndex, Array** ppArray) override;
  HRESULT InsertArray(UINT uIndex, Array* pArray) override;
  HRESULT InsertGuid(UINT uIndex, REFGUID guid) override;
  HRESULT InsertInt64(UINT uIndex, LONGLONG llValue) override;

  HRESULT SetDoc(Buffer* pDoc) override;
  HRESULT SetDoc2(UINT uSize, BYTE* pcDoc) override;
  HRESULT RemoveAt(UINT uIndex) override;
  HRESULT RemoveAll() override;
  HRESULT GetData(UINT uIndex, Data** ppData) override;
  HRESULT GetArray(UINT uIndex, Array** ppArray) override;
  HRESULT MoveElement(UINT uFrom, UINT uTo) override;

  // IZTDocSource
  HRESULT WriteDoc(DocWriter& w) override;
  HRESULT ReadDoc(UINT uSize, BYTE* pcDoc) override { return SetDoc2(uSize, pcDoc); }

 protected:
  ArrayCore();
  ~ArrayCore();

  void MarkDirty() {
    if constexpr (F::kTracksChanges) dirty_ = true;
  }
  static Data* NewChildData() { return F::NewDataObject(); }
  static Array* NewChildArray() { return F::NewArrayObject(); }
  // Capacity for uSize elements, in steps of kGrowStep.
  HRESULT ReserveSlots(UINT uSize);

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
    MarkDirty();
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
    if (type_ == ZT_DATA_TYPE_DATA) return SlotPtr<Data>(slots_[uIndex]);
    return SlotPtr<Array>(slots_[uIndex]);
  }
  HRESULT CopyElement(UINT uIndex, Array* target);

  Slot* slots_ = nullptr;
  UINT count_ = 0;
  UINT capacity_ = 0;
  BYTE type_ = ZT_DATA_TYPE_NONE;
  bool dirty_ = false;    // unused by families without change tracking
  bool writing_ = false;  // this array's document is being written
  bool copying_ = false;  // CopyTo runs on this array
};

extern template class ArrayCore<GeneralFamily>;
extern template class ArrayCore<SSOFamily>;

}  // namespace nimbic::data
