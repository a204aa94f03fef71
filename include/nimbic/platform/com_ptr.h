// ComPtr<T>: owning holder of one counted reference to a component.
// Copy adds a reference, destruction releases it; Detach hands it out and
// operator& gives an out-parameter slot (releasing what was held).
#pragma once

#include <memory>
#include <utility>

#include <nimbic/platform/unknown.h>

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to p.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& o) {
    if (o.p_) o.p_->AddRef();
    Reset();
    p_ = o.p_;
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != std::addressof(o)) {
      Reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }

  // Adopts a reference the caller already owns.
  static ComPtr Adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Out-parameter slot: releases the current reference first.
  T** operator&() {
    Reset();
    return &p_;
  }
  void** AsOut() {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }

  // Queries for iid into an out slot (pass &otherComPtr).
  template <class U>
  HRESULT As(REFIID iid, U** out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, reinterpret_cast<void**>(out));
  }

 private:
  T* p_ = nullptr;
};
