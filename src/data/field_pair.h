// Field-to-field comparison and copy between two bags of one family (see
// util_traits.h), dispatched on the type of the first bag's field. Both
// answer 1 on success and 0 otherwise; neither logs.
#pragma once

#include <nimbic/platform/com_ptr.h>

#include "data/field_helpers.h"
#include "data/util_traits.h"

namespace nimbic::data {

// Both answer the same base interface.
template <class A, class B>
bool SameObject(A* a, B* b) {
  // COM lets an object hand out different pointers for its other interfaces, but asking it for
  // IUnknown must give the same pointer each time. So a read interface and a write interface of
  // one bag compare equal here, although A and B differ. Both references are dropped on return.
  ComPtr<IUnknown> ua;
  ComPtr<IUnknown> ub;
  return SUCCEEDED(a->QueryInterface(IID_IUnknown, ua.AsOut())) &&
         SUCCEEDED(b->QueryInterface(IID_IUnknown, ub.AsOut())) && ua && ua.Get() == ub.Get();
}

// The field's type code; 0 when it is absent or the lookup fails.
template <class Bag>
BYTE TypeOf(Bag* bag, LPCWSTR name) {
  BYTE type = 0;
  return SUCCEEDED(bag->FieldType(name, &type)) ? type : 0;
}

// The getter passed in fixes T through its out parameter, so one body serves each plain kind. Only
// the first bag's type was looked up: b is read with the same getter, and a field of another kind
// there matches only if that getter accepts it. A failed read on either side counts as different.
template <class Bag, class T>
bool SameValue(Bag* a, Bag* b, LPCWSTR na, LPCWSTR nb, HRESULT (Bag::*get)(LPCWSTR, T*)) {
  T va{};
  T vb{};
  return SUCCEEDED((a->*get)(na, &va)) && SUCCEEDED((b->*get)(nb, &vb)) && va == vb;
}

template <class Bag, class Child>
bool SameChild(Bag* a, Bag* b, LPCWSTR na, LPCWSTR nb, HRESULT (Bag::*get)(LPCWSTR, Child**)) {
  // The children are compared by their own Equal, not by address. The test is for S_OK itself
  // because S_FALSE is a success code too, and SUCCEEDED would take it for a match. A null first
  // child is never equal.
  ComPtr<Child> ca;
  ComPtr<Child> cb;
  return SUCCEEDED((a->*get)(na, &ca)) && SUCCEEDED((b->*get)(nb, &cb)) && ca && ca->Equal(cb.Get()) == S_OK;
}

template <class F>
int EqualFields(typename F::DataRead* a, typename F::DataRead* b, LPCWSTR na, LPCWSTR nb) {
  using R = typename F::DataRead;
  // Two pointers to one object answer 0 whatever the names are, while CopyField accepts one object
  // under two names. A 0 therefore means refused or unreadable as well as different, and callers
  // can't tell these apart.
  if (!a || !b || SameObject(a, b)) return 0;
  bool same = false;
  switch (TypeOf(a, na)) {
    case ZT_DATA_TYPE_BOOL: same = SameValue(a, b, na, nb, &R::GetBool); break;
    case ZT_DATA_TYPE_BYTE: same = SameValue(a, b, na, nb, &R::GetByte); break;
    case ZT_DATA_TYPE_CHAR: same = SameValue(a, b, na, nb, &R::GetChar); break;
    case ZT_DATA_TYPE_WORD: same = SameValue(a, b, na, nb, &R::GetWord); break;
    case ZT_DATA_TYPE_SHORT: same = SameValue(a, b, na, nb, &R::GetShort); break;
    case ZT_DATA_TYPE_DWORD: same = SameValue(a, b, na, nb, &R::GetDWord); break;
    case ZT_DATA_TYPE_INT: same = SameValue(a, b, na, nb, &R::GetInt); break;
    case ZT_DATA_TYPE_GUID: same = SameValue(a, b, na, nb, &R::GetGuid); break;
    case ZT_DATA_TYPE_INT64: same = SameValue(a, b, na, nb, &R::GetInt64); break;
    case ZT_DATA_TYPE_STR: {
      ScopedBstr sa;
      ScopedBstr sb;
      same = SUCCEEDED(a->GetStr(na, &sa)) && SUCCEEDED(b->GetStr(nb, &sb)) && sa.SameText(sb.get(), sb.size());
      break;
    }
    case ZT_DATA_TYPE_BUF: {
      typename F::BufferValue va;
      typename F::BufferValue vb;
      same = SUCCEEDED(a->GetBuf(na, &va)) && SUCCEEDED(b->GetBuf(nb, &vb)) && va == vb;
      break;
    }
    // Both sides ask for IID_IUnknown, so comparing the pointers compares object identity, not
    // content. Unlike in SameObject, two reads that succeed with null count as equal.
    case ZT_DATA_TYPE_INTERFACE: {
      ComPtr<IUnknown> ua;
      ComPtr<IUnknown> ub;
      same = SUCCEEDED(a->GetInterface(na, IID_IUnknown, &ua)) && SUCCEEDED(b->GetInterface(nb, IID_IUnknown, &ub)) &&
             ua.Get() == ub.Get();
      break;
    }
    case ZT_DATA_TYPE_DATA: same = SameChild(a, b, na, nb, &R::GetDataRead); break;
    case ZT_DATA_TYPE_ARRAY: same = SameChild(a, b, na, nb, &R::GetArrayRead); break;
    case ZT_DATA_TYPE_DOUBLE:
      // For a family without the wide kinds this branch is discarded at compile time, so its read
      // interface needs no GetDouble. Such a field then keeps `same` false. A plain `if` would not
      // compile there.
      if constexpr (F::kWideKinds) same = SameValue(a, b, na, nb, &R::GetDouble);
      break;
    case ZT_DATA_TYPE_BUFTYPED:
      if constexpr (F::kWideKinds) {
        typename F::BufferValue va;
        typename F::BufferValue vb;
        UINT ta = 0;
        UINT tb = 0;
        // The subtypes must agree as well as the bytes: equal bytes stored under subtypes 1 and 2
        // are different values.
        same = SUCCEEDED(a->GetBufTyped(na, &va, &ta)) && SUCCEEDED(b->GetBufTyped(nb, &vb, &tb)) && ta == tb &&
               va == vb;
      }
      break;
    default:
      break;
  }
  return same ? 1 : 0;
}

// Arg is deduced apart from T because a setter may take its value in another form than the getter
// writes it, for example by const reference. The target is touched only after the read has
// succeeded.
template <class Read, class Write, class T, class Arg>
bool CopyValue(Read* s, Write* t, LPCWSTR sn, LPCWSTR tn, HRESULT (Read::*get)(LPCWSTR, T*),
               HRESULT (Write::*set)(LPCWSTR, Arg)) {
  T v{};
  return SUCCEEDED((s->*get)(sn, &v)) && SUCCEEDED((t->*set)(tn, v));
}

// A new object of the child's family, filled by the child's CopyTo and
// stored under tn. A failed CopyTo stores nothing.
template <class Read, class Write, class ChildRead, class Child>
bool CopyChild(Read* s, Write* t, LPCWSTR sn, LPCWSTR tn, HRESULT (Read::*get)(LPCWSTR, ChildRead**),
               Child* (*make)(), HRESULT (Write::*set)(LPCWSTR, Child*)) {
  ComPtr<ChildRead> child;
  // A getter that succeeds but yields null is a failure too, since there is nothing to call CopyTo
  // on.
  if (FAILED((s->*get)(sn, &child)) || !child) return false;
  // Adopt takes over the reference that make returns without adding one. When `copy` goes out of
  // scope that reference is released, whether or not the store succeeded, so no path needs a
  // release of its own.
  ComPtr<Child> copy = ComPtr<Child>::Adopt(make());
  return copy && SUCCEEDED(child->CopyTo(copy.Get())) && SUCCEEDED((t->*set)(tn, copy.Get()));
}

template <class F>
int CopyField(typename F::DataRead* s, typename F::Data* t, LPCWSTR sn, LPCWSTR tn) {
  using R = typename F::DataRead;
  using W = typename F::Data;
  // Copying within one bag is allowed from one name to another. The names are compared as
  // pointers, not as text, and SameObject with its two QueryInterface calls runs only when they
  // match.
  if (!s || !t || (sn == tn && SameObject(s, t))) return 0;
  bool done = false;
  switch (TypeOf(s, sn)) {
    case ZT_DATA_TYPE_BOOL: done = CopyValue(s, t, sn, tn, &R::GetBool, &W::SetBool); break;
    case ZT_DATA_TYPE_BYTE: done = CopyValue(s, t, sn, tn, &R::GetByte, &W::SetByte); break;
    case ZT_DATA_TYPE_CHAR: done = CopyValue(s, t, sn, tn, &R::GetChar, &W::SetChar); break;
    case ZT_DATA_TYPE_WORD: done = CopyValue(s, t, sn, tn, &R::GetWord, &W::SetWord); break;
    case ZT_DATA_TYPE_SHORT: done = CopyValue(s, t, sn, tn, &R::GetShort, &W::SetShort); break;
    case ZT_DATA_TYPE_DWORD: done = CopyValue(s, t, sn, tn, &R::GetDWord, &W::SetDWord); break;
    case ZT_DATA_TYPE_INT: done = CopyValue(s, t, sn, tn, &R::GetInt, &W::SetInt); break;
    case ZT_DATA_TYPE_GUID: done = CopyValue(s, t, sn, tn, &R::GetGuid, &W::SetGuid); break;
    case ZT_DATA_TYPE_INT64: done = CopyValue(s, t, sn, tn, &R::GetInt64, &W::SetInt64); break;
    case ZT_DATA_TYPE_STR: {
      ScopedBstr text;
      done = SUCCEEDED(s->GetStr(sn, &text)) && SUCCEEDED(t->SetStr(tn, text.get()));
      break;
    }
    case ZT_DATA_TYPE_BUF: {
      ComPtr<typename F::Buffer> buf;
      done = SUCCEEDED(s->GetBuf(sn, &buf)) && SUCCEEDED(t->SetBuf(tn, buf.Get()));
      break;
    }
    // Only the reference is passed on, so both fields then name the same object. Child bags and
    // arrays below are instead duplicated through CopyChild.
    case ZT_DATA_TYPE_INTERFACE: {
      ComPtr<IUnknown> object;
      done = SUCCEEDED(s->GetInterface(sn, IID_IUnknown, &object)) &&
             SUCCEEDED(t->SetInterface(tn, IID_IUnknown, object.Get()));
      break;
    }
    case ZT_DATA_TYPE_DATA: done = CopyChild(s, t, sn, tn, &R::GetDataRead, &F::NewDataObject, &W::SetData); break;
    case ZT_DATA_TYPE_ARRAY:
      done = CopyChild(s, t, sn, tn, &R::GetArrayRead, &F::NewArrayObject, &W::SetArray);
      break;
    case ZT_DATA_TYPE_DOUBLE:
      if constexpr (F::kWideKinds) done = CopyValue(s, t, sn, tn, &R::GetDouble, &W::SetDouble);
      break;
    case ZT_DATA_TYPE_BUFTYPED:
      if constexpr (F::kWideKinds) {
        ComPtr<typename F::Buffer> buf;
        UINT subtype = 0;
        // The subtype travels with the buffer, so that EqualFields, which compares both, can match
        // the copy with its source.
        done = SUCCEEDED(s->GetBufTyped(sn, &buf, &subtype)) && SUCCEEDED(t->SetBufTyped(tn, buf.Get(), subtype));
      }
      break;
    default:
      break;
  }
  return done ? 1 : 0;
}

}  // namespace nimbic::data
