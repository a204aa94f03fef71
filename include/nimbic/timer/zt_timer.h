// Deferred calls on the owner thread's message loop: one-shot and repeating
// timers, idle calls and asynchronous calls, through the ZTTimer functions or
// the CZTTimerMgr component (IZTTimerMgr). Timers below 180 ms (except
// exactly 100 ms) get a platform timer of their own; all others share a
// 100 ms and a 5000 ms tick. Single-threaded: register, erase and receive on
// the thread that runs the loop; only SetAsyncCallback (function, context)
// may be called from any thread once the manager's window exists.
#pragma once

#include <nimbic/platform/sink_object.h>

#include <nimbic/export.h>
#include <nimbic/platform/guid_literal.h>
#include <nimbic/platform/types.h>
#include <nimbic/platform/unknown.h>

// The cookie is chosen by the caller and handed back with every call. In a
// set call 0 claims the callback object exclusively; in an erase call 0
// matches every registration of the object. Results are ignored.
struct IZTTimerCallback : IUnknown {
  virtual HRESULT OnTimer(DWORD cookie) = 0;

 protected:
  ~IZTTimerCallback() = default;
};

struct IZTIdleCallback : IUnknown {
  virtual HRESULT OnIdle(DWORD cookie) = 0;

 protected:
  ~IZTIdleCallback() = default;
};

struct IZTAsyncCallback : IUnknown {
  virtual HRESULT OnAsyncCall(DWORD cookie) = 0;

 protected:
  ~IZTAsyncCallback() = default;
};

inline constexpr IID IID_IZTTimerCallback =
    nimbic::platform::MakeGuid("{0AB2C872-5004-4948-83F6-B1D965D446F4}");
inline constexpr IID IID_IZTIdleCallback =
    nimbic::platform::MakeGuid("{5C1F7A3E-8B52-4D0C-9E61-3A2D7F04B9C8}");
inline constexpr IID IID_IZTAsyncCallback =
    nimbic::platform::MakeGuid("{A7E40B19-2C6D-4F83-B15E-9D0C62F8E437}");

// Component form (CLSID_ZTTimerMgr): every method calls the ZTTimer function
// of the same name; S_OK when it returned 1, E_FAIL otherwise. NotifyIdle
// always answers S_OK. All instances share the one manager.
struct IZTTimerMgr : IUnknown {
  virtual HRESULT SetInterval(DWORD periodMs, IZTTimerCallback* callback, DWORD cookie) = 0;
  virtual HRESULT SetTimeout(DWORD periodMs, IZTTimerCallback* callback, DWORD cookie) = 0;
  virtual HRESULT EraseTimerCallback(IZTTimerCallback* callback, DWORD cookie) = 0;
  virtual HRESULT SetIdleCallback(IZTIdleCallback* callback, DWORD cookie) = 0;
  virtual HRESULT EraseIdleCallback(IZTIdleCallback* callback, DWORD cookie) = 0;
  virtual HRESULT NotifyIdle() = 0;
  virtual HRESULT SetAsyncCallback(IZTAsyncCallback* callback, DWORD cookie) = 0;
  virtual HRESULT EraseAsyncCallback(IZTAsyncCallback* callback, DWORD cookie) = 0;

 protected:
  ~IZTTimerMgr() = default;
};

namespace ZTTimer {
using AsyncFunction = void (*)(void* context);

// Arms a one-shot (SetTimeout) or repeating (SetInterval) timer; a period of
// 0 means 100 ms. Periods of 180 ms and more are rounded up to a multiple of
// 100 ms and counted on the shared ticks, which start when the loop first
// handles the manager's start message. 1, or 0 for a null callback or a
// rejected duplicate (same object with cookie 0 on either side, or the same
// cookie).
NIMBIC_API int SetTimeout(DWORD periodMs, IZTTimerCallback* callback, DWORD cookie);
NIMBIC_API int SetInterval(DWORD periodMs, IZTTimerCallback* callback, DWORD cookie);
// Removes the object's timers (cookie 0: all of them) and skips their calls
// already due. 1 if an armed timer was removed.
NIMBIC_API int EraseTimerCallback(IZTTimerCallback* callback, DWORD cookie);

// An idle registration fires once, at the next NotifyIdle, and is gone.
NIMBIC_API int SetIdleCallback(IZTIdleCallback* callback, DWORD cookie);
NIMBIC_API int EraseIdleCallback(IZTIdleCallback* callback, DWORD cookie);
// Calls the registered idle callbacks; does nothing when called from one.
NIMBIC_API void NotifyIdle();

// An async registration fires once, when the loop gets to the message
// posted for it.
NIMBIC_API int SetAsyncCallback(IZTAsyncCallback* callback, DWORD cookie);
// Posts fn(context) to the manager's thread. 0 for a null fn or while the
// manager's window does not exist yet (no timer, async registration or
// shared-tick use has created it).
NIMBIC_API int SetAsyncCallback(AsyncFunction fn, void* context);
// Removes the object's registrations not yet dispatched. 1 if any was removed.
NIMBIC_API int EraseAsyncCallback(IZTAsyncCallback* callback, DWORD cookie);
}  // namespace ZTTimer

// Adapter delivering timer calls to a member function of T:
//
//   class Sender {
//     CZTTimerCallback<Sender>* tick_ = new CZTTimerCallback<Sender>(this, &Sender::OnTick);
//     // ctor: tick_->AddRef(); dtor: ZTTimer::EraseTimerCallback(tick_, 0); tick_->Clear(); tick_->Release();
//     HRESULT OnTick(DWORD cookie);
//   };
//
// The count starts at 0 and the object deletes itself at the last Release;
// it does not keep the library loaded. OnTimer returns 0 once Clear() was
// called (or when owner or method is null).
template <class T>
class CZTTimerCallback final
    : public nimbic::platform::SinkObject<CZTTimerCallback<T>, IZTTimerCallback, IID_IZTTimerCallback> {
 public:
  using Method = HRESULT (T::*)(DWORD cookie);

  CZTTimerCallback() = default;
  CZTTimerCallback(T* owner, Method method) : owner_(owner), method_(method) {}

  void Set(T* owner, Method method) {
    owner_ = owner;
    method_ = method;
  }
  void Clear() { Set(nullptr, nullptr); }
  T* owner() const { return owner_; }

  HRESULT OnTimer(DWORD cookie) override {
    return owner_ && method_ ? (owner_->*method_)(cookie) : 0;
  }

 private:
  friend nimbic::platform::SinkObject<CZTTimerCallback<T>, IZTTimerCallback, IID_IZTTimerCallback>;
  ~CZTTimerCallback() = default;

  T* owner_ = nullptr;
  Method method_ = nullptr;
};
