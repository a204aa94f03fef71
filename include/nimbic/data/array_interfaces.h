// The typed array interfaces: IZTArrayRead and IZTArray. Every element has
// the array's one element type, fixed by the first element ever added.
// Getters write their output only on success.
#pragma once

#include <nimbic/data/data_interfaces.h>

// Access is by position: the caller picks the getter that matches the one element type, which
// GetType tells for a valid index. The slots here come first in the vtable and IZTArray appends
// its own after them, so adding, removing or reordering a method shifts the later slots and breaks
// binaries built against the old layout. IZTArray adds the writing side, so code handed this
// interface alone has no method here that changes the array.
struct IZTArrayRead : IDispatch {
  // Index past the end → E_INVALIDARG; another element type → ZT_E_TYPE_DIFFERS.
  virtual HRESULT GetBool(UINT uIndex, BOOL* pbValue) = 0;
  virtual HRESULT GetByte(UINT uIndex, BYTE* pcValue) = 0;
  virtual HRESULT GetChar(UINT uIndex, CHAR* pcValue) = 0;
  virtual HRESULT GetWord(UINT uIndex, WORD* pwValue) = 0;
  virtual HRESULT GetShort(UINT uIndex, SHORT* psValue) = 0;
  virtual HRESULT GetDWord(UINT uIndex, DWORD* pdwValue) = 0;
  virtual HRESULT GetInt(UINT uIndex, INT* pnValue) = 0;
  // By the COM rule for BSTR outputs, the caller frees the string with SysFreeString.
  virtual HRESULT GetStr(UINT uIndex, BSTR* pbstrValue) = 0;
  virtual HRESULT GetBuf(UINT uIndex, IZTBuffer** ppBuf) = 0;
  // riid is not used: the stored object itself, with a reference.
  virtual HRESULT GetInterface(UINT uIndex, REFIID riid, IUnknown** ppUnk) = 0;
  // Gives the nested bag through its reading interface; IZTArray::GetData is the way to one that
  // can be written.
  virtual HRESULT GetDataRead(UINT uIndex, IZTDataRead** ppData) = 0;
  virtual HRESULT GetArrayRead(UINT uIndex, IZTArrayRead** ppArray) = 0;
  virtual HRESULT GetGuid(UINT uIndex, GUID* pGuid) = 0;
  virtual HRESULT GetInt64(UINT uIndex, LONGLONG* pllValue) = 0;
  virtual HRESULT GetDouble(UINT uIndex, DOUBLE* pdValue) = 0;
  // Reads what AddBufTyped stored: the bytes and the uType number given with them.
  // ZT_DATA_TYPE_BUFTYPED is a different element type from ZT_DATA_TYPE_BUF, so GetBuf does not
  // fit such an array.
  virtual HRESULT GetBufTyped(UINT uIndex, IZTBuffer** ppBuf, UINT* puType) = 0;
  // Writes 0 first; for a valid index the element type.
  virtual HRESULT GetType(UINT uIndex, BYTE* pcType) = 0;
  // The element count, so with a size of 3 the valid indexes are 0 to 2.
  virtual HRESULT GetSize(UINT* puSize) = 0;
  virtual HRESULT GetDoc(IZTBuffer** ppDoc) = 0;
  // The result code is the whole answer. Compare it with S_OK, because S_FALSE, which the bag's
  // Equal uses for "different", also passes SUCCEEDED.
  virtual HRESULT Equal(IZTArrayRead* other) = 0;
  // Appends every element to target (deep for bags and arrays).
  virtual HRESULT CopyTo(IZTArray* target) = 0;
  // These slots sit between the reading methods and those of IZTArray, so their number is part of
  // IZTArray's layout too.
  NIMBIC_ZT_RESERVED_SLOTS;

 protected:
  // Protected and not virtual: deleting through the interface does not compile, so clients end
  // their use with Release, and the destructor takes no vtable slot.
  ~IZTArrayRead() = default;
};

// Writing comes in three families with the same value kinds: Add appends, Insert makes room at an
// index, Set replaces. All share the one-type rule, so after a first AddWord the array holds words
// only, and RemoveAll does not lift that.
struct IZTArray : IZTArrayRead {
  virtual HRESULT AddBool(BOOL bValue) = 0;
  virtual HRESULT AddByte(BYTE cValue) = 0;
  virtual HRESULT AddChar(CHAR cValue) = 0;
  virtual HRESULT AddWord(WORD wValue) = 0;
  virtual HRESULT AddShort(SHORT sValue) = 0;
  virtual HRESULT AddDWord(DWORD dwValue) = 0;
  virtual HRESULT AddInt(INT nValue) = 0;
  virtual HRESULT AddStr(LPCWSTR value) = 0;
  virtual HRESULT AddBuf(IZTBuffer* pBuf) = 0;
  virtual HRESULT AddInterface(REFIID riid, IUnknown* pUnk) = 0;
  // Creates the nested bag inside the array and hands it out, so the caller fills it after it has
  // become an element.
  virtual HRESULT AddNewData(IZTData** ppData) = 0;
  virtual HRESULT AddData(IZTData* pData) = 0;
  virtual HRESULT AddNewArray(IZTArray** ppArray) = 0;
  virtual HRESULT AddArray(IZTArray* pArray) = 0;
  virtual HRESULT AddGuid(REFGUID guid) = 0;
  virtual HRESULT AddInt64(LONGLONG llValue) = 0;
  virtual HRESULT AddDouble(DOUBLE dValue) = 0;
  // uType is the caller's own tag for the bytes, not a ZT_DATA_TYPE code for the element.
  virtual HRESULT AddBufTyped(IZTBuffer* pBuf, UINT uType) = 0;

  // An index at or past the end appends.
  virtual HRESULT InsertBool(UINT uIndex, BOOL bValue) = 0;
  virtual HRESULT InsertByte(UINT uIndex, BYTE cValue) = 0;
  virtual HRESULT InsertChar(UINT uIndex, CHAR cValue) = 0;
  virtual HRESULT InsertWord(UINT uIndex, WORD wValue) = 0;
  virtual HRESULT InsertShort(UINT uIndex, SHORT sValue) = 0;
  virtual HRESULT InsertDWord(UINT uIndex, DWORD dwValue) = 0;
  virtual HRESULT InsertInt(UINT uIndex, INT nValue) = 0;
  virtual HRESULT InsertStr(UINT uIndex, LPCWSTR value) = 0;
  virtual HRESULT InsertBuf(UINT uIndex, IZTBuffer* pBuf) = 0;
  virtual HRESULT InsertInterface(UINT uIndex, REFIID riid, IUnknown* pUnk) = 0;
  virtual HRESULT InsertNewData(UINT uIndex, IZTData** ppData) = 0;
  virtual HRESULT InsertData(UINT uIndex, IZTData* pData) = 0;
  virtual HRESULT InsertNewArray(UINT uIndex, IZTArray** ppArray) = 0;
  virtual HRESULT InsertArray(UINT uIndex, IZTArray* pArray) = 0;
  virtual HRESULT InsertGuid(UINT uIndex, REFGUID guid) = 0;
  virtual HRESULT InsertInt64(UINT uIndex, LONGLONG llValue) = 0;
  virtual HRESULT InsertDouble(UINT uIndex, DOUBLE dValue) = 0;
  virtual HRESULT InsertBufTyped(UINT uIndex, IZTBuffer* pBuf, UINT uType) = 0;

  // Replaces an existing element; past the end → E_INVALIDARG.
  virtual HRESULT SetBool(UINT uIndex, BOOL bValue) = 0;
  virtual HRESULT SetByte(UINT uIndex, BYTE cValue) = 0;
  virtual HRESULT SetChar(UINT uIndex, CHAR cValue) = 0;
  virtual HRESULT SetWord(UINT uIndex, WORD wValue) = 0;
  virtual HRESULT SetShort(UINT uIndex, SHORT sValue) = 0;
  virtual HRESULT SetDWord(UINT uIndex, DWORD dwValue) = 0;
  virtual HRESULT SetInt(UINT uIndex, INT nValue) = 0;
  virtual HRESULT SetStr(UINT uIndex, LPCWSTR value) = 0;
  virtual HRESULT SetBuf(UINT uIndex, IZTBuffer* pBuf) = 0;
  virtual HRESULT SetInterface(UINT uIndex, REFIID riid, IUnknown* pUnk) = 0;
  virtual HRESULT SetNewData(UINT uIndex, IZTData** ppData) = 0;
  virtual HRESULT SetData(UINT uIndex, IZTData* pData) = 0;
  virtual HRESULT SetNewArray(UINT uIndex, IZTArray** ppArray) = 0;
  virtual HRESULT SetArray(UINT uIndex, IZTArray* pArray) = 0;
  virtual HRESULT SetGuid(UINT uIndex, REFGUID guid) = 0;
  virtual HRESULT SetInt64(UINT uIndex, LONGLONG llValue) = 0;
  virtual HRESULT SetDouble(UINT uIndex, DOUBLE dValue) = 0;
  virtual HRESULT SetBufTyped(UINT uIndex, IZTBuffer* pBuf, UINT uType) = 0;

  virtual HRESULT SetDoc(IZTBuffer* pDoc) = 0;
  // pcDoc is not const: the bag's method of this name alters the bytes it is given, so pass
  // writable memory whose contents are no longer needed.
  virtual HRESULT SetDoc2(UINT uSize, BYTE* pcDoc) = 0;
  // Later elements move down by one, so a loop that removes several should run from the highest
  // index to the lowest.
  virtual HRESULT RemoveAt(UINT uIndex) = 0;
  // Empties the array; the element type stays.
  virtual HRESULT RemoveAll() = 0;
  // The writable counterpart of GetDataRead, kept on this interface so that a reader of
  // IZTArrayRead is not offered it.
  virtual HRESULT GetData(UINT uIndex, IZTData** ppData) = 0;
  virtual HRESULT GetArray(UINT uIndex, IZTArray** ppArray) = 0;
  virtual HRESULT MoveElement(UINT uFrom, UINT uTo) = 0;
  // Room for uSize elements (grown in steps of 32).
  virtual HRESULT Reserve(UINT uSize) = 0;

 protected:
  ~IZTArray() = default;
};
