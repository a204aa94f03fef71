// Fixtures of the field helper tests, over either data family: bags of the
// family, and fields of any kind set to one of two distinct values. The
// helpers of both families are overloads on the interface types, so calls
// in these tests pick the family from their arguments.
#pragma once

#include <vector>

#include <gtest/gtest.h>
#include <nimbic/base/zt_string.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "bag_test_util.h"
#include "data/buffer_bytes.h"
#include "data/util_traits.h"
#include "sso_test_util.h"

namespace nimbic::data::testing {

using namespace Util::Data;     // NOLINT: the general family's overloads
using namespace Util::SSOData;  // NOLINT: the SSO family's overloads

using Families = ::testing::Types<GeneralUtilTraits, SSOUtilTraits>;

// Null when the family's bags cannot be created in this build.
template <class F>
ComPtr<typename F::Data> NewBagOf() {
  typename F::Data* p = nullptr;
  return CreateZTData(&p) ? ComPtr<typename F::Data>::Adopt(p) : ComPtr<typename F::Data>();
}

template <class F>
ComPtr<typename F::Buffer> BufferWith(const Bytes8& bytes) {
  typename F::Buffer* p = nullptr;
  if (!CreateZTBuffer(&p)) return {};
  if (!bytes.empty()) p->CopyFrom(bytes.data(), static_cast<UINT>(bytes.size()));
  return ComPtr<typename F::Buffer>::Adopt(p);
}

template <class F>
ComPtr<typename F::Array> NewArrayOf() {
  typename F::Array* p = nullptr;
  return CreateZTArray(&p) ? ComPtr<typename F::Array>::Adopt(p) : ComPtr<typename F::Array>();
}

template <class Itf>
Bytes8 BytesIn(Itf* buf) {
  const auto b = BytesOf(buf);
  return b.data ? Bytes8(b.data, b.data + b.size) : Bytes8();
}

// Every field kind the family stores.
template <class F>
std::vector<BYTE> KindsOf() {
  std::vector<BYTE> kinds;
  for (BYTE k = ZT_DATA_TYPE_BOOL; k <= (F::kWideKinds ? ZT_DATA_TYPE_BUFTYPED : ZT_DATA_TYPE_INT64); ++k)
    kinds.push_back(k);
  return kinds;
}

// A kind other than kind, for fields that must make a write of kind fail.
inline BYTE OtherKind(BYTE kind) { return kind == ZT_DATA_TYPE_INT ? ZT_DATA_TYPE_WORD : ZT_DATA_TYPE_INT; }

// Two objects that interface fields hold.
struct Objects {
  ComPtr<IZTData> one = MakeBag();
  ComPtr<IZTData> two = MakeBag();
  IUnknown* operator[](int v) const { return v ? two.Get() : one.Get(); }
};

// Sets name to the value number v (0 or 1) of kind; the two values of a
// kind differ (the strings only in case, the buffers only in length, the
// typed buffers only in subtype).
template <class F>
HRESULT SetKind(typename F::Data* bag, BYTE kind, LPCWSTR name, int v, const Objects& objects) {
  switch (kind) {
    case ZT_DATA_TYPE_BOOL: return bag->SetBool(name, v);
    case ZT_DATA_TYPE_BYTE: return bag->SetByte(name, static_cast<BYTE>(200 + v));
    case ZT_DATA_TYPE_CHAR: return bag->SetChar(name, static_cast<CHAR>(-100 - v));
    case ZT_DATA_TYPE_WORD: return bag->SetWord(name, static_cast<WORD>(60000 + v));
    case ZT_DATA_TYPE_SHORT: return bag->SetShort(name, static_cast<SHORT>(-30000 - v));
    case ZT_DATA_TYPE_DWORD: return bag->SetDWord(name, 0xDEADBEEFu + v);
    case ZT_DATA_TYPE_INT: return bag->SetInt(name, -7 - v);
    case ZT_DATA_TYPE_STR: return bag->SetStr(name, v ? u"Text" : u"text");
    case ZT_DATA_TYPE_BUF: return bag->SetBuf(name, BufferWith<F>(v ? Bytes8{0, 1, 255, 0} : Bytes8{0, 1, 255}).Get());
    case ZT_DATA_TYPE_INTERFACE: return bag->SetInterface(name, IID_IUnknown, objects[v]);
    case ZT_DATA_TYPE_DATA: {
      ComPtr<typename F::Data> child;
      const HRESULT hr = bag->SetNewData(name, &child);
      return FAILED(hr) ? hr : child->SetInt(u"v", v);
    }
    case ZT_DATA_TYPE_ARRAY: {
      ComPtr<typename F::Array> array;
      const HRESULT hr = bag->SetNewArray(name, &array);
      if (FAILED(hr)) return hr;
      array->AddInt(1);
      return v ? array->AddInt(2) : S_OK;
    }
    case ZT_DATA_TYPE_GUID: return bag->SetGuid(name, {0xA0B0C0D0, 0x1122, 0x3344, {1, 2, 3, 4, 5, 6, 7, BYTE(v)}});
    case ZT_DATA_TYPE_INT64: return bag->SetInt64(name, -(1LL << 50) - v);
    default: break;
  }
  if constexpr (F::kWideKinds) {
    if (kind == ZT_DATA_TYPE_DOUBLE) return bag->SetDouble(name, 0.1 + v);
    if (kind == ZT_DATA_TYPE_BUFTYPED) return bag->SetBufTyped(name, BufferWith<F>({9, 8}).Get(), 3 + v);
  }
  return E_INVALIDARG;
}

template <class Bag>
BYTE TypeIn(Bag* bag, LPCWSTR name) {
  BYTE type = 0;
  bag->FieldType(name, &type);
  return type;
}

template <class Bag>
std::vector<std::u16string> NamesIn(Bag* bag) {
  UINT n = 0;
  bag->GetFieldCount(&n);
  std::vector<std::u16string> names;
  for (UINT i = 0; i < n; ++i) {
    BSTR s = nullptr;
    bag->GetFieldName(i, &s);
    names.push_back(TakeBstr(s));
  }
  return names;
}

// Typed fixture: skips the SSO family while its bags cannot be created.
template <class F>
class FamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NewBagOf<F>()) GTEST_SKIP() << "this build creates no bags of the family";
  }
  static ComPtr<typename F::Data> Bag() { return NewBagOf<F>(); }
  Objects objects_;
};

}  // namespace nimbic::data::testing
