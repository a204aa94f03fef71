// The property bag interfaces: IZTDataRead (reading), IZTData (writing),
// IZTChangeObject (change tracking over a tree of bags and arrays) and
// IDebugAssert. Names are zero-terminated UTF-16; a null name is
// E_INVALIDARG. Getters write their output only on success.
#pragma once

#include <nimbic/data/buffer_interfaces.h>
#include <nimbic/data/data_types.h>
#include <nimbic/platform/bstr.h>

struct IZTData;
struct IZTArrayRead;
struct IZTArray;

struct IZTDataRead : IDispatch {
  // Integer getters narrow the stored value; GetBool gives 1 for nonzero.
  virtual HRESULT GetBool(LPCWSTR name, BOOL* pbValue) = 0;
  virtual HRESULT GetByte(LPCWSTR name, BYTE* pcValue) = 0;
  virtual HRESULT GetChar(LPCWSTR name, CHAR* pcValue) = 0;
  virtual HRESULT GetWord(LPCWSTR name, WORD* pwValue) = 0;
  virtual HRESULT GetShort(LPCWSTR name, SHORT* psValue) = 0;
  virtual HRESULT GetDWord(LPCWSTR name, DWORD* pdwValue) = 0;
  virtual HRESULT GetInt(LPCWSTR name, INT* pnValue) = 0;
  virtual HRESULT GetInt64(LPCWSTR name, LONGLONG* pllValue) = 0;
  virtual HRESULT GetDouble(LPCWSTR name, DOUBLE* pdValue) = 0;
  // A new system string; the caller frees it.
  virtual HRESULT GetStr(LPCWSTR name, BSTR* pbstrValue) = 0;
  // A new buffer holding a copy of the bytes; the caller owns it.
  virtual HRESULT GetBuf(LPCWSTR name, IZTBuffer** ppBuf) = 0;
  // Either output may be null; a value shorter than 4 bytes is E_FAIL.
  virtual HRESULT GetBufTyped(LPCWSTR name, IZTBuffer** ppBuf, UINT* puType) = 0;
  // The nested object with one added reference; null written on failure.
  virtual HRESULT GetDataRead(LPCWSTR name, IZTDataRead** ppData) = 0;
  virtual HRESULT GetArrayRead(LPCWSTR name, IZTArrayRead** ppArray) = 0;
  virtual HRESULT GetGuid(LPCWSTR name, GUID* pGuid) = 0;
  // Queries the stored object for riid (a stored null gives null, S_OK).
  virtual HRESULT GetInterface(LPCWSTR name, REFIID riid, IUnknown** ppUnk) = 0;
  // The binary document in a new buffer.
  virtual HRESULT GetDoc(IZTBuffer** ppDoc) = 0;
  // Copies every field into target (replacing same-named ones); deep for
  // nested bags and arrays.
  virtual HRESULT CopyTo(IZTData* target) = 0;
  // S_OK when the field has type cType (0: the field is absent), else S_FALSE.
  virtual HRESULT IsFieldType(LPCWSTR name, BYTE cType) = 0;
  virtual HRESULT GetFieldCount(UINT* puCount) = 0;
  virtual HRESULT GetFieldName(UINT uIndex, BSTR* pbstrName) = 0;
  // Writes the type code, or 0 when absent, and returns the lookup's result.
  virtual HRESULT FieldType(LPCWSTR name, BYTE* pcType) = 0;
  // S_OK when both documents are the same bytes, else S_FALSE.
  virtual HRESULT Equal(IZTDataRead* other) = 0;
  NIMBIC_ZT_RESERVED_SLOTS;

 protected:
  ~IZTDataRead() = default;
};

struct IZTData : IZTDataRead {
  // Setting an existing field keeps its position; a different type is
  // ZT_E_TYPE_DIFFERS (remove the field first).
  virtual HRESULT SetBool(LPCWSTR name, BOOL bValue) = 0;
  virtual HRESULT SetByte(LPCWSTR name, BYTE cValue) = 0;
  virtual HRESULT SetChar(LPCWSTR name, CHAR cValue) = 0;
  virtual HRESULT SetWord(LPCWSTR name, WORD wValue) = 0;
  virtual HRESULT SetShort(LPCWSTR name, SHORT sValue) = 0;
  virtual HRESULT SetDWord(LPCWSTR name, DWORD dwValue) = 0;
  virtual HRESULT SetInt(LPCWSTR name, INT nValue) = 0;
  // The text up to its first zero unit; null stores an empty text.
  virtual HRESULT SetStr(LPCWSTR name, LPCWSTR value) = 0;
  // A copy of the bytes; null stores an empty value.
  virtual HRESULT SetBuf(LPCWSTR name, IZTBuffer* pBuf) = 0;
  // riid is not used; the object (null allowed) is kept with a reference.
  virtual HRESULT SetInterface(LPCWSTR name, REFIID riid, IUnknown* pUnk) = 0;
  // Stores a new empty bag and hands it out (the caller owns a reference).
  virtual HRESULT SetNewData(LPCWSTR name, IZTData** ppData) = 0;
  // Shares the bag (a null bag changes nothing).
  virtual HRESULT SetData(LPCWSTR name, IZTData* pData) = 0;
  virtual HRESULT SetNewArray(LPCWSTR name, IZTArray** ppArray) = 0;
  virtual HRESULT SetArray(LPCWSTR name, IZTArray* pArray) = 0;
  virtual HRESULT SetGuid(LPCWSTR name, REFGUID guid) = 0;
  virtual HRESULT SetInt64(LPCWSTR name, LONGLONG llValue) = 0;
  virtual HRESULT SetDouble(LPCWSTR name, DOUBLE dValue) = 0;
  virtual HRESULT SetBufTyped(LPCWSTR name, IZTBuffer* pBuf, UINT uType) = 0;
  // Replace the whole contents with a document's. SetDoc copies the bytes
  // first; SetDoc2 restores the scrambled parts of pcDoc in place.
  virtual HRESULT SetDoc(IZTBuffer* pDoc) = 0;
  virtual HRESULT SetDoc2(UINT uSize, BYTE* pcDoc) = 0;
  virtual HRESULT GetData(LPCWSTR name, IZTData** ppData) = 0;
  virtual HRESULT GetArray(LPCWSTR name, IZTArray** ppArray) = 0;
  // S_FALSE when absent; cType 0 removes whatever type it has.
  virtual HRESULT RemoveAField(LPCWSTR name, BYTE cType) = 0;
  // Room for uSize fields; at most 65518.
  virtual HRESULT Reserve(UINT uSize) = 0;

 protected:
  ~IZTData() = default;
};

struct IZTChangeObject : IUnknown {
  // Whether this object or anything below it changed; bClear also clears.
  virtual HRESULT IsChanged(BOOL bClear, BOOL* pbChanged) = 0;
  // Sets or clears the changed flag over the whole tree.
  virtual HRESULT SetChanged(BOOL bChanged) = 0;

 protected:
  ~IZTChangeObject() = default;
};

struct IDebugAssert : IUnknown {
  virtual HRESULT SetDebugAssert(BYTE bEnable) = 0;

 protected:
  ~IDebugAssert() = default;
};
