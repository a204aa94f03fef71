// SinkObject: the IUnknown part of the small adapter objects through which an
// owner class hears notifications in member functions of its own (timer
// calls, lookup answers, socket and channel events). Such an object is made
// with new, counts from 0, answers IUnknown and its one interface, and
// deletes itself at the last Release; it does not keep the library loaded.
//
//   template <class T>
//   class CZTTimerCallback final : public SinkObject<CZTTimerCallback<T>, IZTTimerCallback, IID_IZTTimerCallback> {
//     friend SinkObject<CZTTimerCallback<T>, IZTTimerCallback, IID_IZTTimerCallback>;  // for the destructor
//     ~CZTTimerCallback() = default;
//     ...
//   };
//
// Single-threaded: used on the thread of its owner only (both kinds).
#pragma once

#include <nimbic/platform/unknown.h>

namespace nimbic::platform {

template <class Derived, class Itf, const IID& kIid>
class SinkObject : public Itf {
 public:
  SinkObject(const SinkObject&) = delete;
  SinkObject& operator=(const SinkObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == kIid) {
      *ppv = static_cast<Itf*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  SinkObject() = default;
  ~SinkObject() = default;

 private:
  ULONG refs_ = 0;
};

// OwnedSink: the IUnknown part of an object that its owner keeps (on the
// stack or as a member) and lets go only after every caller is done with it:
// it counts references but never deletes itself.
template <class Itf, const IID& kIid>
class OwnedSink : public Itf {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = riid == IID_IUnknown || riid == kIid ? static_cast<Itf*>(this) : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }

 protected:
  OwnedSink() = default;
  ~OwnedSink() = default;

 private:
  ULONG refs_ = 1;
};

}  // namespace nimbic::platform
