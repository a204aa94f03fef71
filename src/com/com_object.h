// The base every component class is built on. An implementation class
// derives from ComRoot and its interfaces and lists what it answers in
// QueryImpl; ComObject<Impl> supplies the reference counting (single-
// threaded), one module lock for the object's life, and aggregation.
//
//   class CZTBufferImpl : public nimbic::com::ComRoot, public DispatchNotImpl<IZTBuffer> {
//    public:
//     void* QueryImpl(REFIID riid) {  // no AddRef; nullptr = not answered
//       if (riid == IID_IZTBuffer || riid == IID_IDispatch) return static_cast<IZTBuffer*>(this);
//       return nullptr;
//     }
//     HRESULT FinalConstruct();  // optional: runs after construction; failure destroys the object
//     void FinalRelease();       // optional: runs at the last Release, before destruction
//     ...IZTBuffer methods...
//   };
//   CreateComInstance<CZTBufferImpl>      -- the class-table creator
//   MakeComObject<CZTBufferImpl>(args...) -- a plain instance for the library's own use
#pragma once

#include <concepts>
#include <new>
#include <type_traits>
#include <utility>

#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/unknown.h>

#include "com/module_object.h"

namespace nimbic::com {

// State every component shares with its ComObject wrapper.
class ComRoot {
 public:
  // The outer object when aggregated, else the object's own identity. Not
  // set yet while Impl's constructor runs (use FinalConstruct for that).
  IUnknown* ControllingUnknown() const { return controlling_; }
  bool IsAggregated() const { return aggregated_; }

 protected:
  ComRoot() = default;
  ~ComRoot() = default;
  ComRoot(const ComRoot&) = delete;
  ComRoot& operator=(const ComRoot&) = delete;

 private:
  template <class>
  friend class ComObject;
  IUnknown* controlling_ = nullptr;
  bool aggregated_ = false;
};

template <class Impl>
concept HasFinalConstruct = requires(Impl& impl) {
  { impl.FinalConstruct() } -> std::same_as<HRESULT>;
};

template <class Impl>
concept HasFinalRelease = requires(Impl& impl) { impl.FinalRelease(); };

// The most derived class of every component object. Its IUnknown methods
// override those of all of Impl's interfaces at once: they delegate to the
// outer object when aggregated and use the object's own count otherwise.
template <class Impl>
class ComObject final : private ModuleLockHolder, public Impl {
  static_assert(std::is_base_of_v<ComRoot, Impl>, "component classes derive from ComRoot");

 public:
  template <class... Args>
  explicit ComObject(IUnknown* outer, Args&&... args)
      : Impl(std::forward<Args>(args)...), outer_(outer), inner_(*this) {
    this->controlling_ = outer ? outer : &inner_;
    this->aggregated_ = outer != nullptr;
  }

  // Builds an object owning one reference on its own count (released
  // through NonDelegatingUnknown()). Out of memory → E_OUTOFMEMORY; a
  // failed FinalConstruct destroys the object and returns its code.
  template <class... Args>
  static HRESULT Create(IUnknown* outer, ComObject** out, Args&&... args) {
    *out = nullptr;
    ComObject* obj = nullptr;
    try {
      obj = new ComObject(outer, std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
    obj->refs_ = 1;
    if constexpr (HasFinalConstruct<Impl>) {
      HRESULT hr = obj->FinalConstruct();
      if (FAILED(hr)) {
        obj->InnerRelease();
        return hr;
      }
    }
    *out = obj;
    return S_OK;
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return outer_ ? outer_->QueryInterface(riid, ppv) : InnerQuery(riid, ppv);
  }
  ULONG AddRef() override { return outer_ ? outer_->AddRef() : ++refs_; }
  ULONG Release() override { return outer_ ? outer_->Release() : InnerRelease(); }

  // The object's own IUnknown: counts and queries this object alone. This is
  // what an outer object holds and what IID_IUnknown yields.
  IUnknown* NonDelegatingUnknown() { return &inner_; }

 private:
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(ComObject& owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_.InnerQuery(riid, ppv); }
    ULONG AddRef() override { return ++owner_.refs_; }
    ULONG Release() override { return owner_.InnerRelease(); }

   private:
    ComObject& owner_;
  };

  HRESULT InnerQuery(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
      ++refs_;
      *ppv = &inner_;
      return S_OK;
    }
    void* itf = this->Impl::QueryImpl(riid);
    *ppv = itf;
    if (!itf) return E_NOINTERFACE;
    AddRef();  // through the interface, so an aggregate's outer object counts it
    return S_OK;
  }

  ULONG InnerRelease() {
    ULONG n = --refs_;
    if (n == 0) {
      // Held at one while FinalRelease runs, so references it takes and
      // drops on the object (unregistering from a sink, say) cannot destroy
      // it again. The destructor must not touch the object's references.
      refs_ = 1;
      if constexpr (HasFinalRelease<Impl>) this->FinalRelease();
      delete this;
    }
    return n;
  }

  IUnknown* const outer_;
  InnerUnknown inner_;
  ULONG refs_ = 0;
};

// Class-table creator (signature of ClassCreator): builds an Impl, as the
// inner object of outer's aggregate when outer is set (then riid must be
// IID_IUnknown), and queries it for riid. The object is destroyed when the
// query fails.
template <class Impl>
HRESULT CreateComInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && !(riid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  ComObject<Impl>* obj = nullptr;
  HRESULT hr = ComObject<Impl>::Create(outer, &obj);
  if (FAILED(hr)) return hr;
  IUnknown* inner = obj->NonDelegatingUnknown();
  hr = inner->QueryInterface(riid, ppv);
  inner->Release();
  return hr;
}

// A plain instance for the library's own use, holding one reference; empty
// on failure. Members of Impl are reached through the pointer.
template <class Impl, class... Args>
ComPtr<ComObject<Impl>> MakeComObject(Args&&... args) {
  ComObject<Impl>* obj = nullptr;
  if (FAILED(ComObject<Impl>::Create(nullptr, &obj, std::forward<Args>(args)...))) return {};
  return ComPtr<ComObject<Impl>>::Adopt(obj);
}

}  // namespace nimbic::com
