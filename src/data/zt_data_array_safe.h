// CZTDataArraySafe: a write-protected view of an array. Reads go to the
// wrapped array (E_FAIL while unbound), element bags and arrays come back
// as views too, and every change through IZTArray is refused with E_FAIL.
// Made by Util::Data::CreateZTArraySafe; an object made by class
// identifier stays unbound.
#pragma once

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/safe_interfaces.h>

#include "data/zt_data_safe.h"

namespace nimbic::data {

class CZTDataArraySafe : public nimbic::module::ComRoot,
                         public ZTReservedNotImpl<DispatchNotImpl<IZTArray>>,
                         public IZTArraySafe {
 public:
  void* QueryImpl(REFIID riid);
  HRESULT Bind(IZTArrayRead* source) { return safe::Bind(source_, source, IID_IZTArraySafe); }

  // IZTArrayRead
  HRESULT GetBool(UINT i, BOOL* p) override { return Read(&IZTArrayRead::GetBool, i, p); }
  HRESULT GetByte(UINT i, BYTE* p) override { return Read(&IZTArrayRead::GetByte, i, p); }
  HRESULT GetChar(UINT i, CHAR* p) override { return Read(&IZTArrayRead::GetChar, i, p); }
  HRESULT GetWord(UINT i, WORD* p) override { return Read(&IZTArrayRead::GetWord, i, p); }
  HRESULT GetShort(UINT i, SHORT* p) override { return Read(&IZTArrayRead::GetShort, i, p); }
  HRESULT GetDWord(UINT i, DWORD* p) override { return Read(&IZTArrayRead::GetDWord, i, p); }
  HRESULT GetInt(UINT i, INT* p) override { return Read(&IZTArrayRead::GetInt, i, p); }
  HRESULT GetStr(UINT i, BSTR* p) override { return Read(&IZTArrayRead::GetStr, i, p); }
  HRESULT GetBuf(UINT i, IZTBuffer** pp) override { return Read(&IZTArrayRead::GetBuf, i, pp); }
  // Stored objects are handed out as they are.
  HRESULT GetInterface(UINT i, REFIID riid, IUnknown** pp) override {
    return Read(&IZTArrayRead::GetInterface, i, riid, pp);
  }
  HRESULT GetDataRead(UINT i, IZTDataRead** pp) override;
  HRESULT GetArrayRead(UINT i, IZTArrayRead** pp) override;
  HRESULT GetGuid(UINT i, GUID* p) override { return Read(&IZTArrayRead::GetGuid, i, p); }
  HRESULT GetInt64(UINT i, LONGLONG* p) override { return Read(&IZTArrayRead::GetInt64, i, p); }
  HRESULT GetDouble(UINT i, DOUBLE* p) override { return Read(&IZTArrayRead::GetDouble, i, p); }
  HRESULT GetBufTyped(UINT i, IZTBuffer** pp, UINT* puType) override {
    return Read(&IZTArrayRead::GetBufTyped, i, pp, puType);
  }
  HRESULT GetType(UINT i, BYTE* p) override { return Read(&IZTArrayRead::GetType, i, p); }
  HRESULT GetSize(UINT* p) override { return Read(&IZTArrayRead::GetSize, p); }
  HRESULT GetDoc(IZTBuffer** pp) override { return Read(&IZTArrayRead::GetDoc, pp); }
  HRESULT Equal(IZTArrayRead* other) override { return Read(&IZTArrayRead::Equal, other); }
  // Appends the wrapped array's elements to target (a read of this one).
  HRESULT CopyTo(IZTArray* target) override { return Read(&IZTArrayRead::CopyTo, target); }

  // IZTArray: refused, nothing changes and no output is written.
  HRESULT AddBool(BOOL) override { return E_FAIL; }
  HRESULT AddByte(BYTE) override { return E_FAIL; }
  HRESULT AddChar(CHAR) override { return E_FAIL; }
  HRESULT AddWord(WORD) override { return E_FAIL; }
  HRESULT AddShort(SHORT) override { return E_FAIL; }
  HRESULT AddDWord(DWORD) override { return E_FAIL; }
  HRESULT AddInt(INT) override { return E_FAIL; }
  HRESULT AddStr(LPCWSTR) override { return E_FAIL; }
  HRESULT AddBuf(IZTBuffer*) override { return E_FAIL; }
  HRESULT AddInterface(REFIID, IUnknown*) override { return E_FAIL; }
  HRESULT AddNewData(IZTData**) override { return E_FAIL; }
  HRESULT AddData(IZTData*) override { return E_FAIL; }
  HRESULT AddNewArray(IZTArray**) override { return E_FAIL; }
  HRESULT AddArray(IZTArray*) override { return E_FAIL; }
  HRESULT AddGuid(REFGUID) override { return E_FAIL; }
  HRESULT AddInt64(LONGLONG) override { return E_FAIL; }
  HRESULT AddDouble(DOUBLE) override { return E_FAIL; }
  HRESULT AddBufTyped(IZTBuffer*, UINT) override { return E_FAIL; }

  HRESULT InsertBool(UINT, BOOL) override { return E_FAIL; }
  HRESULT InsertByte(UINT, BYTE) override { return E_FAIL; }
  HRESULT InsertChar(UINT, CHAR) override { return E_FAIL; }
  HRESULT InsertWord(UINT, WORD) override { return E_FAIL; }
  HRESULT InsertShort(UINT, SHORT) override { return E_FAIL; }
  HRESULT InsertDWord(UINT, DWORD) override { return E_FAIL; }
  HRESULT InsertInt(UINT, INT) override { return E_FAIL; }
  HRESULT InsertStr(UINT, LPCWSTR) override { return E_FAIL; }
  HRESULT InsertBuf(UINT, IZTBuffer*) override { return E_FAIL; }
  HRESULT InsertInterface(UINT, REFIID, IUnknown*) override { return E_FAIL; }
  HRESULT InsertNewData(UINT, IZTData**) override { return E_FAIL; }
  HRESULT InsertData(UINT, IZTData*) override { return E_FAIL; }
  HRESULT InsertNewArray(UINT, IZTArray**) override { return E_FAIL; }
  HRESULT InsertArray(UINT, IZTArray*) override { return E_FAIL; }
  HRESULT InsertGuid(UINT, REFGUID) override { return E_FAIL; }
  HRESULT InsertInt64(UINT, LONGLONG) override { return E_FAIL; }
  HRESULT InsertDouble(UINT, DOUBLE) override { return E_FAIL; }
  HRESULT InsertBufTyped(UINT, IZTBuffer*, UINT) override { return E_FAIL; }

  HRESULT SetBool(UINT, BOOL) override { return E_FAIL; }
  HRESULT SetByte(UINT, BYTE) override { return E_FAIL; }
  HRESULT SetChar(UINT, CHAR) override { return E_FAIL; }
  HRESULT SetWord(UINT, WORD) override { return E_FAIL; }
  HRESULT SetShort(UINT, SHORT) override { return E_FAIL; }
  HRESULT SetDWord(UINT, DWORD) override { return E_FAIL; }
  HRESULT SetInt(UINT, INT) override { return E_FAIL; }
  HRESULT SetStr(UINT, LPCWSTR) override { return E_FAIL; }
  HRESULT SetBuf(UINT, IZTBuffer*) override { return E_FAIL; }
  HRESULT SetInterface(UINT, REFIID, IUnknown*) override { return E_FAIL; }
  HRESULT SetNewData(UINT, IZTData**) override { return E_FAIL; }
  HRESULT SetData(UINT, IZTData*) override { return E_FAIL; }
  HRESULT SetNewArray(UINT, IZTArray**) override { return E_FAIL; }
  HRESULT SetArray(UINT, IZTArray*) override { return E_FAIL; }
  HRESULT SetGuid(UINT, REFGUID) override { return E_FAIL; }
  HRESULT SetInt64(UINT, LONGLONG) override { return E_FAIL; }
  HRESULT SetDouble(UINT, DOUBLE) override { return E_FAIL; }
  HRESULT SetBufTyped(UINT, IZTBuffer*, UINT) override { return E_FAIL; }

  HRESULT SetDoc(IZTBuffer*) override { return E_FAIL; }
  HRESULT SetDoc2(UINT, BYTE*) override { return E_FAIL; }
  HRESULT RemoveAt(UINT) override { return E_FAIL; }
  HRESULT RemoveAll() override { return E_FAIL; }
  HRESULT GetData(UINT, IZTData**) override { return E_FAIL; }
  HRESULT GetArray(UINT, IZTArray**) override { return E_FAIL; }
  HRESULT MoveElement(UINT, UINT) override { return E_FAIL; }
  HRESULT Reserve(UINT) override { return E_FAIL; }

 private:
  template <class... P, class... A>
  HRESULT Read(HRESULT (IZTArrayRead::*method)(P...), A&&... args) {
    return safe::Forward(source_.Get(), method, std::forward<A>(args)...);
  }

  ComPtr<IZTArrayRead> source_;
};

}  // namespace nimbic::data
