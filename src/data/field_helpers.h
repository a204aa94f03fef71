// Reading one field of a bag into a value and comparing it with a value,
// written once over the interfaces of either data family. Each answers 0
// for a null bag and 1 exactly when the getter succeeds (and, for the
// comparisons, the value matches); outputs are written only on success.
#pragma once

#include <cstring>

#include <nimbic/base/zt_string.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/com_ptr.h>

namespace nimbic::data {

// Owns a system string handed out by a getter.
class ScopedBstr {
 public:
  ScopedBstr() = default;
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
  ~ScopedBstr() { SysFreeString(s_); }

  // Out-parameter slot; frees what was held.
  BSTR* operator&() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  BSTR get() const { return s_; }
  UINT size() const { return SysStringLen(s_); }
  // The same units over the full length, embedded zeros included.
  bool SameText(const WCHAR* text, UINT n) const {
    return size() == n && (n == 0 || std::memcmp(s_, text, n * sizeof(WCHAR)) == 0);
  }

 private:
  BSTR s_ = nullptr;
};

template <class Bag>
int ReadStr(Bag* bag, LPCWSTR name, CZTStringW& out) {
  if (!bag) return 0;
  ScopedBstr s;
  if (FAILED(bag->GetStr(name, &s))) return 0;
  out = CZTStringW(s.get() ? s.get() : u"", static_cast<int>(s.size()));
  return 1;
}

// out's component is released before the read, whatever its result.
template <class Bag, class BufferValue>
int ReadBuf(Bag* bag, LPCWSTR name, BufferValue& out) {
  if (!bag) return 0;
  return SUCCEEDED(bag->GetBuf(name, &out)) ? 1 : 0;
}

template <class Bag, class T>
int EqualValue(Bag* bag, LPCWSTR name, HRESULT (Bag::*get)(LPCWSTR, T*), T value) {
  if (!bag) return 0;
  T v{};
  return SUCCEEDED((bag->*get)(name, &v)) && v == value ? 1 : 0;
}

template <class Bag>
int EqualText(Bag* bag, LPCWSTR name, const CZTStringW& value) {
  if (!bag) return 0;
  ScopedBstr s;
  if (FAILED(bag->GetStr(name, &s))) return 0;
  return s.SameText(value.GetString(), static_cast<UINT>(value.GetLength())) ? 1 : 0;
}

// The value class comparison: a value without a component never matches.
template <class Bag, class BufferValue>
int EqualBytes(Bag* bag, LPCWSTR name, const BufferValue& value) {
  BufferValue v;
  return ReadBuf(bag, name, v) && v == value ? 1 : 0;
}

// Identity of the base interface. value may be any interface of the
// object; one that answers no base interface is compared as given.
template <class Bag>
int EqualObject(Bag* bag, LPCWSTR name, IUnknown* value) {
  if (!bag) return 0;
  ComPtr<IUnknown> stored;
  if (FAILED(bag->GetInterface(name, IID_IUnknown, &stored))) return 0;
  ComPtr<IUnknown> identity;
  if (value && SUCCEEDED(value->QueryInterface(IID_IUnknown, identity.AsOut())) && identity) value = identity.Get();
  return stored.Get() == value ? 1 : 0;
}

// A nested bag or array against other, by the child's Equal.
template <class Bag, class Child, class Other>
int EqualChild(Bag* bag, LPCWSTR name, HRESULT (Bag::*get)(LPCWSTR, Child**), Other* other) {
  if (!bag) return 0;
  ComPtr<Child> child;
  return SUCCEEDED((bag->*get)(name, &child)) && child && child->Equal(other) == S_OK ? 1 : 0;
}

}  // namespace nimbic::data
