// The SSO data family handed to single sign-on clients: IZTSSODataRead /
// IZTSSOData (bag), IZTSSOArrayRead / IZTSSOArray (array) over IZTSSOBuffer.
// They store and serialise like the general family (same type codes 1-14,
// same document format, same name table) but know no Double or BufTyped
// values, track no changes and take part in no statistics. Getters write
// their output only on success.
#pragma once

#include <nimbic/data/buffer_interfaces.h>
#include <nimbic/data/data_types.h>
#include <nimbic/platform/bstr.h>

struct IZTSSOData;
struct IZTSSOArrayRead;
struct IZTSSOArray;
struct IZTSSOEnumData;

struct IZTSSODataRead : IDispatch {
  virtual HRESULT GetBool(LPCWSTR name, BOOL* pbValue) = 0;
  virtual HRESULT GetByte(LPCWSTR name, BYTE* pcValue) = 0;
  virtual HRESULT GetChar(LPCWSTR name, CHAR* pcValue) = 0;
  virtual HRESULT GetWord(LPCWSTR name, WORD* pwValue) = 0;
  virtual HRESULT GetShort(LPCWSTR name, SHORT* psValue) = 0;
  virtual HRESULT GetDWord(LPCWSTR name, DWORD* pdwValue) = 0;
  virtual HRESULT GetInt(LPCWSTR name, INT* pnValue) = 0;
  virtual HRESULT GetStr(LPCWSTR name, BSTR* pbstrValue) = 0;
  // A new SSO buffer holding a copy of the bytes.
  virtual HRESULT GetBuf(LPCWSTR name, IZTSSOBuffer** ppBuf) = 0;
  virtual HRESULT GetInterface(LPCWSTR name, REFIID riid, IUnknown** ppUnk) = 0;
  virtual HRESULT GetDataRead(LPCWSTR name, IZTSSODataRead** ppData) = 0;
  virtual HRESULT GetArrayRead(LPCWSTR name, IZTSSOArrayRead** ppArray) = 0;
  virtual HRESULT GetGuid(LPCWSTR name, GUID* pGuid) = 0;
  virtual HRESULT GetInt64(LPCWSTR name, LONGLONG* pllValue) = 0;
  virtual HRESULT GetDoc(IZTSSOBuffer** ppDoc) = 0;
  virtual HRESULT FieldType(LPCWSTR name, BYTE* pcType) = 0;
  virtual HRESULT IsFieldType(LPCWSTR name, BYTE cType) = 0;
  virtual HRESULT Equal(IZTSSODataRead* other) = 0;
  virtual HRESULT GetFieldCount(UINT* puCount) = 0;
  virtual HRESULT GetFieldName(UINT uIndex, BSTR* pbstrName) = 0;
  // A null target is E_FAIL; the bag itself is S_OK.
  virtual HRESULT CopyTo(IZTSSOData* target) = 0;
  // Not implemented: writes null and answers E_NOTIMPL.
  virtual HRESULT EnumData(IZTSSOEnumData** ppEnum) = 0;

 protected:
  ~IZTSSODataRead() = default;
};

struct IZTSSOData : IZTSSODataRead {
  virtual HRESULT SetBool(LPCWSTR name, BOOL bValue) = 0;
  virtual HRESULT SetByte(LPCWSTR name, BYTE cValue) = 0;
  virtual HRESULT SetChar(LPCWSTR name, CHAR cValue) = 0;
  virtual HRESULT SetWord(LPCWSTR name, WORD wValue) = 0;
  virtual HRESULT SetShort(LPCWSTR name, SHORT sValue) = 0;
  virtual HRESULT SetDWord(LPCWSTR name, DWORD dwValue) = 0;
  virtual HRESULT SetInt(LPCWSTR name, INT nValue) = 0;
  virtual HRESULT SetStr(LPCWSTR name, LPCWSTR value) = 0;
  virtual HRESULT SetBuf(LPCWSTR name, IZTSSOBuffer* pBuf) = 0;
  virtual HRESULT SetInterface(LPCWSTR name, REFIID riid, IUnknown* pUnk) = 0;
  virtual HRESULT SetNewData(LPCWSTR name, IZTSSOData** ppData) = 0;
  virtual HRESULT SetData(LPCWSTR name, IZTSSOData* pData) = 0;
  virtual HRESULT SetNewArray(LPCWSTR name, IZTSSOArray** ppArray) = 0;
  virtual HRESULT SetArray(LPCWSTR name, IZTSSOArray* pArray) = 0;
  virtual HRESULT SetGuid(LPCWSTR name, REFGUID guid) = 0;
  virtual HRESULT SetInt64(LPCWSTR name, LONGLONG llValue) = 0;
  virtual HRESULT SetDoc(IZTSSOBuffer* pDoc) = 0;
  // Type codes 15 and 16 are malformed; a field that cannot be stored is
  // skipped.
  virtual HRESULT SetDoc2(UINT uSize, BYTE* pcDoc) = 0;
  virtual HRESULT GetData(LPCWSTR name, IZTSSOData** ppData) = 0;
  virtual HRESULT GetArray(LPCWSTR name, IZTSSOArray** ppArray) = 0;
  // An absent field is S_OK.
  virtual HRESULT RemoveAField(LPCWSTR name, BYTE cType) = 0;

 protected:
  ~IZTSSOData() = default;
};

struct IZTSSOArrayRead : IDispatch {
  virtual HRESULT GetBool(UINT uIndex, BOOL* pbValue) = 0;
  virtual HRESULT GetByte(UINT uIndex, BYTE* pcValue) = 0;
  virtual HRESULT GetChar(UINT uIndex, CHAR* pcValue) = 0;
  virtual HRESULT GetWord(UINT uIndex, WORD* pwValue) = 0;
  virtual HRESULT GetShort(UINT uIndex, SHORT* psValue) = 0;
  virtual HRESULT GetDWord(UINT uIndex, DWORD* pdwValue) = 0;
  virtual HRESULT GetInt(UINT uIndex, INT* pnValue) = 0;
  virtual HRESULT GetStr(UINT uIndex, BSTR* pbstrValue) = 0;
  virtual HRESULT GetBuf(UINT uIndex, IZTSSOBuffer** ppBuf) = 0;
  // The stored object with a reference, whatever riid asks for.
  virtual HRESULT GetInterface(UINT uIndex, REFIID riid, IUnknown** ppUnk) = 0;
  virtual HRESULT GetDataRead(UINT uIndex, IZTSSODataRead** ppData) = 0;
  virtual HRESULT GetArrayRead(UINT uIndex, IZTSSOArrayRead** ppArray) = 0;
  virtual HRESULT GetGuid(UINT uIndex, GUID* pGuid) = 0;
  virtual HRESULT GetInt64(UINT uIndex, LONGLONG* pllValue) = 0;
  virtual HRESULT GetType(UINT uIndex, BYTE* pcType) = 0;
  virtual HRESULT GetSize(UINT* puSize) = 0;
  virtual HRESULT GetDoc(IZTSSOBuffer** ppDoc) = 0;
  virtual HRESULT Equal(IZTSSOArrayRead* other) = 0;
  // A null target is E_POINTER.
  virtual HRESULT CopyTo(IZTSSOArray* target) = 0;

 protected:
  ~IZTSSOArrayRead() = default;
};

struct IZTSSOArray : IZTSSOArrayRead {
  virtual HRESULT AddBool(BOOL bValue) = 0;
  virtual HRESULT AddByte(BYTE cValue) = 0;
  virtual HRESULT AddChar(CHAR cValue) = 0;
  virtual HRESULT AddWord(WORD wValue) = 0;
  virtual HRESULT AddShort(SHORT sValue) = 0;
  virtual HRESULT AddDWord(DWORD dwValue) = 0;
  virtual HRESULT AddInt(INT nValue) = 0;
  virtual HRESULT AddStr(LPCWSTR value) = 0;
  virtual HRESULT AddBuf(IZTSSOBuffer* pBuf) = 0;
  virtual HRESULT AddInterface(REFIID riid, IUnknown* pUnk) = 0;
  virtual HRESULT AddNewData(IZTSSOData** ppData) = 0;
  virtual HRESULT AddData(IZTSSOData* pData) = 0;
  virtual HRESULT AddNewArray(IZTSSOArray** ppArray) = 0;
  virtual HRESULT AddArray(IZTSSOArray* pArray) = 0;
  virtual HRESULT AddGuid(REFGUID guid) = 0;
  virtual HRESULT AddInt64(LONGLONG llValue) = 0;

  // An index at or past the end appends.
  virtual HRESULT InsertBool(UINT uIndex, BOOL bValue) = 0;
  virtual HRESULT InsertByte(UINT uIndex, BYTE cValue) = 0;
  virtual HRESULT InsertChar(UINT uIndex, CHAR cValue) = 0;
  virtual HRESULT InsertWord(UINT uIndex, WORD wValue) = 0;
  virtual HRESULT InsertShort(UINT uIndex, SHORT sValue) = 0;
  virtual HRESULT InsertDWord(UINT uIndex, DWORD dwValue) = 0;
  virtual HRESULT InsertInt(UINT uIndex, INT nValue) = 0;
  virtual HRESULT InsertStr(UINT uIndex, LPCWSTR value) = 0;
  virtual HRESULT InsertBuf(UINT uIndex, IZTSSOBuffer* pBuf) = 0;
  virtual HRESULT InsertInterface(UINT uIndex, REFIID riid, IUnknown* pUnk) = 0;
  virtual HRESULT InsertNewData(UINT uIndex, IZTSSOData** ppData) = 0;
  virtual HRESULT InsertData(UINT uIndex, IZTSSOData* pData) = 0;
  virtual HRESULT InsertNewArray(UINT uIndex, IZTSSOArray** ppArray) = 0;
  virtual HRESULT InsertArray(UINT uIndex, IZTSSOArray* pArray) = 0;
  virtual HRESULT InsertGuid(UINT uIndex, REFGUID guid) = 0;
  virtual HRESULT InsertInt64(UINT uIndex, LONGLONG llValue) = 0;

  virtual HRESULT SetDoc(IZTSSOBuffer* pDoc) = 0;
  virtual HRESULT SetDoc2(UINT uSize, BYTE* pcDoc) = 0;
  // Past the end → E_FAIL.
  virtual HRESULT RemoveAt(UINT uIndex) = 0;
  virtual HRESULT RemoveAll() = 0;
  virtual HRESULT GetData(UINT uIndex, IZTSSOData** ppData) = 0;
  virtual HRESULT GetArray(UINT uIndex, IZTSSOArray** ppArray) = 0;
  virtual HRESULT MoveElement(UINT uFrom, UINT uTo) = 0;

 protected:
  ~IZTSSOArray() = default;
};

// Declared for SSO clients; the library has no implementation.
struct IZTSSOEnumData : IUnknown {
  virtual HRESULT Next(UINT nCelt, IZTSSOData** ppData, ULONG* pFetched) = 0;
  virtual HRESULT Skip(UINT nCelt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT CopyTo(IZTSSOEnumData** ppEnum) = 0;
  virtual HRESULT GetSize(UINT* puSize) = 0;

 protected:
  ~IZTSSOEnumData() = default;
};
