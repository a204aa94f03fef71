// CZTDataSafe: a write-protected view of a bag. Reads go to the wrapped bag
// (E_FAIL while unbound), nested bags and arrays come back as views too,
// and every change through IZTData is refused with E_NOTIMPL. Made by
// Util::Data::CreateZTDataSafe; an object made by class identifier stays
// unbound.
#pragma once

#include <utility>

#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/safe_interfaces.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>
#include <nimbic/platform/unknown.h>

#include "com/com_object.h"

namespace nimbic::data {

// Shared by the bag and the array views.
namespace safe {

// A read method of the wrapped object, or E_FAIL while there is none.
template <class Source, class... P, class... A>
HRESULT Forward(Source* source, HRESULT (Source::*method)(P...), A&&... args) {
  return source ? (source->*method)(std::forward<A>(args)...) : E_FAIL;
}

// GetDataRead / GetArrayRead of a view: the wrapped object's child behind a
// view of its own (wrap is CreateZTDataSafe or CreateZTArraySafe). Unbound
// → E_PENDING; out null → E_INVALIDARG; else null is written first, the
// child's failure is returned as it is, and a failed wrap is E_FAIL.
template <class Source, class Key, class Child>
HRESULT ReadChild(Source* source, HRESULT (Source::*get)(Key, Child**), Key key, Child** out,
                  int (*wrap)(Child*, Child**)) {
  if (!source) return E_PENDING;
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  ComPtr<Child> child;
  const HRESULT hr = (source->*get)(key, &child);
  if (FAILED(hr)) return hr;
  return wrap(child.Get(), out) ? S_OK : E_FAIL;
}

// Binds a view once: null → E_INVALIDARG; bound already, or source is
// itself a view (answers marker) → E_FAIL.
template <class Source>
HRESULT Bind(ComPtr<Source>& bound, Source* source, REFIID marker) {
  if (!source) return E_INVALIDARG;
  if (bound) return E_FAIL;
  ComPtr<IUnknown> view;
  if (SUCCEEDED(source->QueryInterface(marker, view.AsOut())) && view) return E_FAIL;
  bound = ComPtr<Source>(source);
  return S_OK;
}

}  // namespace safe

class CZTDataSafe : public nimbic::com::ComRoot,
                    public ZTReservedNotImpl<DispatchNotImpl<IZTData>>,
                    public IZTDataSafe {
 public:
  void* QueryImpl(REFIID riid);
  HRESULT Bind(IZTDataRead* source) { return safe::Bind(source_, source, IID_IZTDataSafe); }

  // IZTDataRead
  HRESULT GetBool(LPCWSTR name, BOOL* p) override { return Read(&IZTDataRead::GetBool, name, p); }
  HRESULT GetByte(LPCWSTR name, BYTE* p) override { return Read(&IZTDataRead::GetByte, name, p); }
  HRESULT GetChar(LPCWSTR name, CHAR* p) override { return Read(&IZTDataRead::GetChar, name, p); }
  HRESULT GetWord(LPCWSTR name, WORD* p) override { return Read(&IZTDataRead::GetWord, name, p); }
  HRESULT GetShort(LPCWSTR name, SHORT* p) override { return Read(&IZTDataRead::GetShort, name, p); }
  HRESULT GetDWord(LPCWSTR name, DWORD* p) override { return Read(&IZTDataRead::GetDWord, name, p); }
  HRESULT GetInt(LPCWSTR name, INT* p) override { return Read(&IZTDataRead::GetInt, name, p); }
  HRESULT GetInt64(LPCWSTR name, LONGLONG* p) override { return Read(&IZTDataRead::GetInt64, name, p); }
  HRESULT GetDouble(LPCWSTR name, DOUBLE* p) override { return Read(&IZTDataRead::GetDouble, name, p); }
  HRESULT GetStr(LPCWSTR name, BSTR* p) override { return Read(&IZTDataRead::GetStr, name, p); }
  HRESULT GetBuf(LPCWSTR name, IZTBuffer** pp) override { return Read(&IZTDataRead::GetBuf, name, pp); }
  HRESULT GetBufTyped(LPCWSTR name, IZTBuffer** pp, UINT* puType) override {
    return Read(&IZTDataRead::GetBufTyped, name, pp, puType);
  }
  HRESULT GetDataRead(LPCWSTR name, IZTDataRead** pp) override;
  HRESULT GetArrayRead(LPCWSTR name, IZTArrayRead** pp) override;
  HRESULT GetGuid(LPCWSTR name, GUID* p) override { return Read(&IZTDataRead::GetGuid, name, p); }
  // Stored objects are handed out as they are.
  HRESULT GetInterface(LPCWSTR name, REFIID riid, IUnknown** pp) override {
    return Read(&IZTDataRead::GetInterface, name, riid, pp);
  }
  HRESULT GetDoc(IZTBuffer** pp) override { return Read(&IZTDataRead::GetDoc, pp); }
  // Writes the wrapped bag's fields into target (a read of this one).
  HRESULT CopyTo(IZTData* target) override { return Read(&IZTDataRead::CopyTo, target); }
  HRESULT IsFieldType(LPCWSTR name, BYTE cType) override { return Read(&IZTDataRead::IsFieldType, name, cType); }
  HRESULT GetFieldCount(UINT* p) override { return Read(&IZTDataRead::GetFieldCount, p); }
  HRESULT GetFieldName(UINT i, BSTR* p) override { return Read(&IZTDataRead::GetFieldName, i, p); }
  HRESULT FieldType(LPCWSTR name, BYTE* p) override { return Read(&IZTDataRead::FieldType, name, p); }
  HRESULT Equal(IZTDataRead* other) override { return Read(&IZTDataRead::Equal, other); }

  // IZTData: refused, nothing changes and no output is written.
  HRESULT SetBool(LPCWSTR, BOOL) override { return E_NOTIMPL; }
  HRESULT SetByte(LPCWSTR, BYTE) override { return E_NOTIMPL; }
  HRESULT SetChar(LPCWSTR, CHAR) override { return E_NOTIMPL; }
  HRESULT SetWord(LPCWSTR, WORD) override { return E_NOTIMPL; }
  HRESULT SetShort(LPCWSTR, SHORT) override { return E_NOTIMPL; }
  HRESULT SetDWord(LPCWSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT SetInt(LPCWSTR, INT) override { return E_NOTIMPL; }
  HRESULT SetStr(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT SetBuf(LPCWSTR, IZTBuffer*) override { return E_NOTIMPL; }
  HRESULT SetInterface(LPCWSTR, REFIID, IUnknown*) override { return E_NOTIMPL; }
  HRESULT SetNewData(LPCWSTR, IZTData**) override { return E_NOTIMPL; }
  HRESULT SetData(LPCWSTR, IZTData*) override { return E_NOTIMPL; }
  HRESULT SetNewArray(LPCWSTR, IZTArray**) override { return E_NOTIMPL; }
  HRESULT SetArray(LPCWSTR, IZTArray*) override { return E_NOTIMPL; }
  HRESULT SetGuid(LPCWSTR, REFGUID) override { return E_NOTIMPL; }
  HRESULT SetInt64(LPCWSTR, LONGLONG) override { return E_NOTIMPL; }
  HRESULT SetDouble(LPCWSTR, DOUBLE) override { return E_NOTIMPL; }
  HRESULT SetBufTyped(LPCWSTR, IZTBuffer*, UINT) override { return E_NOTIMPL; }
  HRESULT SetDoc(IZTBuffer*) override { return E_NOTIMPL; }
  HRESULT SetDoc2(UINT, BYTE*) override { return E_NOTIMPL; }
  HRESULT GetData(LPCWSTR, IZTData**) override { return E_NOTIMPL; }
  HRESULT GetArray(LPCWSTR, IZTArray**) override { return E_NOTIMPL; }
  HRESULT RemoveAField(LPCWSTR, BYTE) override { return E_NOTIMPL; }
  HRESULT Reserve(UINT) override { return E_NOTIMPL; }

 private:
  template <class... P, class... A>
  HRESULT Read(HRESULT (IZTDataRead::*method)(P...), A&&... args) {
    return safe::Forward(source_.Get(), method, std::forward<A>(args)...);
  }

  ComPtr<IZTDataRead> source_;
};

}  // namespace nimbic::data
