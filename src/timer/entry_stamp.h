// Liveness check of registered callback objects. A registration records the
// object's notification entry; a call is made only while the object still
// presents the same entry.
#pragma once

namespace nimbic::timer {

using EntryStamp = const void*;

// The entry of the object's notification method (OnTimer, OnIdle or
// OnAsyncCall). Under the Itanium C++ ABI an object's first word points at
// its virtual table's first function slot; the callback interfaces derive
// from IUnknown alone, whose three methods take slots 0-2 and whose
// destructor is not virtual, so the notification method is slot 3. An object
// whose dynamic class changes (its destructor has begun tearing it down, say)
// presents a different virtual table and so, normally, a different entry.
template <class Callback>
EntryStamp ReadEntryStamp(Callback* callback) {
  auto* const* table = *reinterpret_cast<EntryStamp* const*>(callback);
  return table[3];
}

template <class Callback>
bool IsCallbackAlive(Callback* callback, EntryStamp stamp) {
  return ReadEntryStamp(callback) == stamp;
}

}  // namespace nimbic::timer
