// Small components for exercising the component base, the class factories
// and the service slots: a dual interface plus a plain one, a component
// whose FinalConstruct fails, and an outer object that aggregates a widget.
#pragma once

#include <string>
#include <vector>

#include <nimbic/platform/guid_literal.h>
#include <nimbic/platform/unknown.h>

#include "com/com_object.h"

namespace nimbic::com::testing {

inline constexpr IID IID_ITestWidget = platform::MakeGuid("{7B0E55A1-3C1D-4F7A-9E2B-1A2B3C4D5E01}");
inline constexpr IID IID_ITestOther = platform::MakeGuid("{7B0E55A1-3C1D-4F7A-9E2B-1A2B3C4D5E02}");

struct ITestWidget : IDispatch {
  virtual int GetValue() = 0;
  virtual void SetValue(int value) = 0;

 protected:
  ~ITestWidget() = default;
};

struct ITestOther : IUnknown {
  virtual int Twice() = 0;

 protected:
  ~ITestOther() = default;
};

// Answers IUnknown (by the base), IDispatch, ITestWidget and ITestOther.
class CTestWidget : public ComRoot, public DispatchNotImpl<ITestWidget>, public ITestOther {
 public:
  static inline int live = 0;

  CTestWidget() { ++live; }
  explicit CTestWidget(int value) : value_(value) { ++live; }
  ~CTestWidget() { --live; }

  void* QueryImpl(REFIID riid) {
    if (riid == IID_ITestWidget || riid == IID_IDispatch) return static_cast<ITestWidget*>(this);
    if (riid == IID_ITestOther) return static_cast<ITestOther*>(this);
    return nullptr;
  }

  int GetValue() override { return value_; }
  void SetValue(int value) override { value_ = value; }
  int Twice() override { return 2 * value_; }

 private:
  int value_ = 7;
};

// FinalConstruct answers result; nothing may survive a failure.
class CTestFailing : public ComRoot, public DispatchNotImpl<ITestWidget> {
 public:
  static inline int live = 0;
  static inline HRESULT result = E_OUTOFMEMORY;

  CTestFailing() { ++live; }
  ~CTestFailing() { --live; }
  HRESULT FinalConstruct() { return result; }
  void* QueryImpl(REFIID riid) { return riid == IID_ITestWidget ? static_cast<ITestWidget*>(this) : nullptr; }
  int GetValue() override { return 0; }
  void SetValue(int) override {}
};

// Takes and drops a reference to itself in its last Release, as an object
// unregistering from a sink that holds it would.
class CTestSelfReleasing : public ComRoot, public DispatchNotImpl<ITestWidget> {
 public:
  static inline int destroyed = 0;

  void FinalRelease() {
    ControllingUnknown()->AddRef();
    ControllingUnknown()->Release();
  }
  ~CTestSelfReleasing() { ++destroyed; }
  void* QueryImpl(REFIID riid) { return riid == IID_ITestWidget ? static_cast<ITestWidget*>(this) : nullptr; }
  int GetValue() override { return 0; }
  void SetValue(int) override {}
};

// An outer object that aggregates a CTestWidget and exposes its interfaces
// as its own. Counts its references so delegation can be observed.
class TestOuter final : public IUnknown {
 public:
  HRESULT Init() { return CreateComInstance<CTestWidget>(this, IID_IUnknown, reinterpret_cast<void**>(&inner_)); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (!inner_) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return inner_->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  IUnknown* inner() const { return inner_; }
  ULONG refs() const { return refs_; }

 private:
  ~TestOuter() {
    if (inner_) inner_->Release();
  }

  IUnknown* inner_ = nullptr;
  ULONG refs_ = 1;
};

}  // namespace nimbic::com::testing
