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

// The Add, Insert or Set family of IZTArray answering E_FAIL; the
// arguments after the family's name are its leading parameters.
#define NIMBIC_SAFE_REFUSE_FAMILY(Family, ...)                                                \
  HRESULT Family##Bool(__VA_ARGS__ BOOL) override { return E_FAIL; }                          \
  HRESULT Family##Byte(__VA_ARGS__ BYTE) override { return E_FAIL; }                          \
  HRESULT Family##Char(__VA_ARGS__ CHAR) override { return E_FAIL; }                          \
  HRESULT Family##Word(__VA_ARGS__ WORD) override { return E_FAIL; }                          \
  HRESULT Family##Short(__VA_ARGS__ SHORT) override { return E_FAIL; }                        \
  HRESULT Family##DWord(__VA_ARGS__ DWORD) override { return E_FAIL; }                        \
  HRESULT Family##Int(__VA_ARGS__ INT) override { return E_FAIL; }                            \
  HRESULT Family##Str(__VA_ARGS__ LPCWSTR) override { return E_FAIL; }                        \
  HRESULT Family##Buf(__VA_ARGS__ IZTBuffer*) override { return E_FAIL; }                     \
  HRESULT Family##Interface(__VA_ARGS__ REFIID, IUnknown*) override { return E_FAIL; }        \
  HRESULT Family##NewData(__VA_ARGS__ IZTData**) override { return E_FAIL; }                  \
  HRESULT Family##Data(__VA_ARGS__ IZTData*) override { return E_FAIL; }                      \
  HRESULT Family##NewArray(__VA_ARGS__ IZTArray**) override { return E_FAIL; }                \
  HRESULT Family##Array(__VA_ARGS__ IZTArray*) override { return E_FAIL; }                    \
  HRESULT Family##Guid(__VA_ARGS__ REFGUID) override { return E_FAIL; }                       \
  HRESULT Family##Int64(__VA_ARGS__ LONGLONG) override { return E_FAIL; }                     \
  HRESULT Family##Double(__VA_ARGS__ DOUBLE) override { return E_FAIL; }                      \
  HRESULT Family##BufTyped(__VA_ARGS__ IZTBuffer*, UINT) override { return E_FAIL; }

// Reads pass through Read to the wrapped array, except the two child reads, which add a view
// around the result. The changing methods return a constant without looking at source_, so they
// answer the same whether the view is bound or not.
class CZTDataArraySafe : public nimbic::com::ComRoot,
                         public ZTReservedNotImpl<DispatchNotImpl<IZTArray>>,
                         public IZTArraySafe {
 public:
  // Hands out the pointer of the matching base, or null for an interface the view does not offer.
  void* QueryImpl(REFIID riid);
  // To be called once, before the view is used. The view then holds a reference to the source and
  // copies nothing, so later changes made directly to the source show through it.
  HRESULT Bind(IZTArrayRead* source) { return safe::Bind(source_, source, IID_IZTArraySafe); }

  // IZTArrayRead
  HRESULT GetBool(UINT i, BOOL* p) override { return Read(&IZTArrayRead::GetBool, i, p); }
  // The index and the output pointer are not checked here; the wrapped array judges them and its
  // result is returned unchanged. The same holds for the other forwarded reads.
  HRESULT GetByte(UINT i, BYTE* p) override { return Read(&IZTArrayRead::GetByte, i, p); }
  HRESULT GetChar(UINT i, CHAR* p) override { return Read(&IZTArrayRead::GetChar, i, p); }
  HRESULT GetWord(UINT i, WORD* p) override { return Read(&IZTArrayRead::GetWord, i, p); }
  HRESULT GetShort(UINT i, SHORT* p) override { return Read(&IZTArrayRead::GetShort, i, p); }
  HRESULT GetDWord(UINT i, DWORD* p) override { return Read(&IZTArrayRead::GetDWord, i, p); }
  HRESULT GetInt(UINT i, INT* p) override { return Read(&IZTArrayRead::GetInt, i, p); }
  HRESULT GetStr(UINT i, BSTR* p) override { return Read(&IZTArrayRead::GetStr, i, p); }
  // The buffer comes back as the wrapped array gives it, with no view around it.
  HRESULT GetBuf(UINT i, IZTBuffer** pp) override { return Read(&IZTArrayRead::GetBuf, i, pp); }
  // Stored objects are handed out as they are.
  HRESULT GetInterface(UINT i, REFIID riid, IUnknown** pp) override {
    return Read(&IZTArrayRead::GetInterface, i, riid, pp);
  }
  // These two do not use Read, because the child has to be wrapped before it is handed out. Unlike
  // the other reads they answer E_PENDING while unbound.
  HRESULT GetDataRead(UINT i, IZTDataRead** pp) override;
  HRESULT GetArrayRead(UINT i, IZTArrayRead** pp) override;
  HRESULT GetGuid(UINT i, GUID* p) override { return Read(&IZTArrayRead::GetGuid, i, p); }
  HRESULT GetInt64(UINT i, LONGLONG* p) override { return Read(&IZTArrayRead::GetInt64, i, p); }
  HRESULT GetDouble(UINT i, DOUBLE* p) override { return Read(&IZTArrayRead::GetDouble, i, p); }
  HRESULT GetBufTyped(UINT i, IZTBuffer** pp, UINT* puType) override {
    return Read(&IZTArrayRead::GetBufTyped, i, pp, puType);
  }
  HRESULT GetType(UINT i, BYTE* p) override { return Read(&IZTArrayRead::GetType, i, p); }
  // Asked of the wrapped array each time, so the size can differ between calls if the source is
  // changed elsewhere.
  HRESULT GetSize(UINT* p) override { return Read(&IZTArrayRead::GetSize, p); }
  HRESULT GetDoc(IZTBuffer** pp) override { return Read(&IZTArrayRead::GetDoc, pp); }
  // The comparison runs in the wrapped array, with other passed on as it was given, whether or not
  // that is a view.
  HRESULT Equal(IZTArrayRead* other) override { return Read(&IZTArrayRead::Equal, other); }
  // Appends the wrapped array's elements to target (a read of this one).
  HRESULT CopyTo(IZTArray* target) override { return Read(&IZTArrayRead::CopyTo, target); }

  // IZTArray: refused, nothing changes and no output is written.
  NIMBIC_SAFE_REFUSE_FAMILY(Add)
  NIMBIC_SAFE_REFUSE_FAMILY(Insert, UINT, )
  NIMBIC_SAFE_REFUSE_FAMILY(Set, UINT, )
  HRESULT SetDoc(IZTBuffer*) override { return E_FAIL; }
  HRESULT SetDoc2(UINT, BYTE*) override { return E_FAIL; }
  // The bag's view refuses with E_NOTIMPL where this one answers E_FAIL, so callers that handle
  // both kinds of view should test for failure and not for one code.
  HRESULT RemoveAt(UINT) override { return E_FAIL; }
  HRESULT RemoveAll() override { return E_FAIL; }
  // GetData and GetArray are refused although they read, since they would hand out a child through
  // its writable interface. GetDataRead and GetArrayRead are the way to the children.
  HRESULT GetData(UINT, IZTData**) override { return E_FAIL; }
  HRESULT GetArray(UINT, IZTArray**) override { return E_FAIL; }
  HRESULT MoveElement(UINT, UINT) override { return E_FAIL; }
  HRESULT Reserve(UINT) override { return E_FAIL; }

 private:
  // Two separate parameter packs are needed: P comes from the method's signature and A from the
  // arguments at the call. For an index, P is UINT while A is deduced as UINT&, so a single pack
  // would fail to deduce.
  template <class... P, class... A>
  HRESULT Read(HRESULT (IZTArrayRead::*method)(P...), A&&... args) {
    // Forward tests the pointer, so an unbound view needs no check in the methods above.
    return safe::Forward(source_.Get(), method, std::forward<A>(args)...);
  }

  // Empty until Bind succeeds, and set nowhere else. Its type is the read interface, so the
  // changing methods of IZTArray cannot be called through it by mistake.
  ComPtr<IZTArrayRead> source_;
};

}  // namespace nimbic::data

#undef NIMBIC_SAFE_REFUSE_FAMILY
