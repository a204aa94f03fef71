// Shared pieces of the timer manager tests: recording callbacks, a callback
// whose class changes under the manager, a test clock, and a fixture that
// gives every test a fresh manager.
#pragma once

#include <gtest/gtest.h>
#include <nimbic/platform/msgloop.h>
#include <nimbic/timer/zt_timer.h>

#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "timer/timer_detail.h"

namespace nimbic::timer::testing {

// Counts references without deleting itself (it lives on the test's stack)
// and records every call's cookie.
template <class Itf>
class Recorder : public Itf {
 public:
  std::function<void(DWORD)> onCall;
  std::vector<DWORD> calls;
  ULONG refs = 0;

  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

 protected:
  HRESULT Record(DWORD cookie) {
    calls.push_back(cookie);
    if (onCall) onCall(cookie);
    return S_OK;
  }
};

struct TimerRecorder : Recorder<IZTTimerCallback> {
  HRESULT OnTimer(DWORD cookie) override { return Record(cookie); }
};
struct IdleRecorder : Recorder<IZTIdleCallback> {
  HRESULT OnIdle(DWORD cookie) override { return Record(cookie); }
};
struct AsyncRecorder : Recorder<IZTAsyncCallback> {
  HRESULT OnAsyncCall(DWORD cookie) override { return Record(cookie); }
};

// A callback that can be turned, in place, into an object of another class
// with the same layout, as an object being torn down changes its class.
template <class Live>
class Changeling {
 public:
  Changeling() { new (storage_) Live(); }
  ~Changeling() { object()->~Live(); }
  Live* object() { return std::launder(reinterpret_cast<Live*>(storage_)); }

  // Rebuilds the object as a class with another notification method,
  // keeping its reference count.
  template <class Other>
  void ChangeTo() {
    const ULONG refs = object()->refs;
    object()->~Live();
    Live* other = new (storage_) Other();
    other->refs = refs;
  }

 private:
  alignas(Live) unsigned char storage_[sizeof(Live)];
};

struct OtherTimer : TimerRecorder {
  static inline int calls = 0;
  HRESULT OnTimer(DWORD) override { return ++calls, S_OK; }
};
struct OtherIdle : IdleRecorder {
  static inline int calls = 0;
  HRESULT OnIdle(DWORD) override { return ++calls, S_OK; }
};
struct OtherAsync : AsyncRecorder {
  static inline int calls = 0;
  HRESULT OnAsyncCall(DWORD) override { return ++calls, S_OK; }
};

inline std::uint32_t g_testNow = 0;
inline std::uint32_t TestTick() { return g_testNow; }

// A fresh manager for every test, torn down (with its window) afterwards.
// With the test clock, shared-group timers are due only when the test moves
// g_testNow and delivers a tick itself.
// A timer as the model tests track it: the manager's rule applied by hand.
struct ModelRecord {
  DWORD cookie;
  Group group;
  DWORD period;
  std::uint32_t start;
  bool oneShot;
};

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTimerManagerForTesting();
    g_testNow = 0x7FFFFF00;
    if (UseTestClock()) SetTickSourceForTesting(&TestTick);
  }
  void TearDown() override {
    ResetTimerManagerForTesting();
    SetTickSourceForTesting(nullptr);
    Util::MsgLoop::RunFor(0);  // drop what the old window still had queued
  }
  virtual bool UseTestClock() const { return true; }

  static CTimerDetail& Mgr() { return *TimerManager(); }
  // Runs the loop until the start message has been handled.
  static void Start() {
    ASSERT_TRUE(Util::MsgLoop::RunUntil([] { return (Mgr().flags() & kFlagStarted) != 0; }, 5000));
  }
};

}  // namespace nimbic::timer::testing
