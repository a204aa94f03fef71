// The exported ZTTimer functions and the process-wide manager behind them.
#include <nimbic/com/dead_queue.h>
#include <nimbic/timer/zt_timer.h>

#include <mutex>
#include <new>

#include "timer/timer_detail.h"

namespace nimbic::timer {
namespace {

// Stored with release after construction and loaded with acquire, so a thread that sees the
// pointer also sees the finished object.
std::atomic<CTimerDetail*> g_manager{nullptr};
std::mutex g_createMutex;
// Outlives any single manager, so one created after a test reset does not queue
// ShutDownTimerManager a second time.
bool g_queued = false;  // under g_createMutex
// Set at the dead queue: from then on no manager is created again, so the
// releases of the destruction (and later shutdown steps) find none.
std::atomic<bool> g_shutDown{false};

}  // namespace

void ShutDownTimerManager() {
  // Set before the pointer is taken out, so calls made during Destroy get null instead of a new
  // manager. The exchange hands the manager to one caller; a repeated shutdown finds null.
  g_shutDown.store(true, std::memory_order_release);
  if (CTimerDetail* mgr = g_manager.exchange(nullptr, std::memory_order_acq_rel)) mgr->Destroy();
}

// Returns the manager, creating it on first use. Null means shutdown has begun or memory ran out,
// and callers must check for it.
CTimerDetail* TimerManager() {
  if (CTimerDetail* mgr = g_manager.load(std::memory_order_acquire)) return mgr;
  std::lock_guard<std::mutex> lock(g_createMutex);
  // Another thread may have created the manager while this one waited for the lock.
  if (CTimerDetail* mgr = g_manager.load(std::memory_order_acquire)) return mgr;
  if (g_shutDown.load(std::memory_order_acquire)) return nullptr;
  auto* mgr = new (std::nothrow) CTimerDetail();
  if (!mgr) return nullptr;
  if (!g_queued) {
    Util::Misc::AddToDeadQueue(1, &ShutDownTimerManager);
    g_queued = true;
  }
  g_manager.store(mgr, std::memory_order_release);
  return mgr;
}

// Also lifts the shutdown flag, so the next TimerManager call may create a manager again.
void ResetTimerManagerForTesting() {
  g_shutDown.store(false, std::memory_order_release);
  CTimerDetail* mgr = g_manager.exchange(nullptr, std::memory_order_acq_rel);
  if (!mgr) return;
  // Read before Destroy, after which mgr is no longer touched.
  const platform::HWND window = mgr->window();
  mgr->Destroy();
  if (window) platform::DestroyWindow(window);
}

}  // namespace nimbic::timer

namespace ZTTimer {
using nimbic::timer::TimerManager;

int SetTimeout(DWORD periodMs, IZTTimerCallback* callback, DWORD cookie) {
  auto* mgr = TimerManager();
  // The last argument is the only difference from SetInterval, which passes false.
  return mgr ? mgr->AddTimer(periodMs, callback, cookie, true) : 0;
}

int SetInterval(DWORD periodMs, IZTTimerCallback* callback, DWORD cookie) {
  auto* mgr = TimerManager();
  return mgr ? mgr->AddTimer(periodMs, callback, cookie, false) : 0;
}

int EraseTimerCallback(IZTTimerCallback* callback, DWORD cookie) {
  // Erasing also goes through TimerManager, so it creates the manager if none exists yet.
  auto* mgr = TimerManager();
  return mgr ? mgr->EraseTimer(callback, cookie) : 0;
}

int SetIdleCallback(IZTIdleCallback* callback, DWORD cookie) {
  auto* mgr = TimerManager();
  return mgr ? mgr->SetIdle(callback, cookie) : 0;
}

int EraseIdleCallback(IZTIdleCallback* callback, DWORD cookie) {
  auto* mgr = TimerManager();
  return mgr ? mgr->EraseIdle(callback, cookie) : 0;
}

void NotifyIdle() {
  if (auto* mgr = TimerManager()) mgr->NotifyIdle();
}

int SetAsyncCallback(IZTAsyncCallback* callback, DWORD cookie) {
  auto* mgr = TimerManager();
  return mgr ? mgr->SetAsync(callback, cookie) : 0;
}

int SetAsyncCallback(AsyncFunction fn, void* context) {
  // Calls a static member, so unlike the other functions here it does not fetch the manager
  // itself.
  return nimbic::timer::CTimerDetail::PostAsync(fn, context);
}

int EraseAsyncCallback(IZTAsyncCallback* callback, DWORD cookie) {
  auto* mgr = TimerManager();
  return mgr ? mgr->EraseAsync(callback, cookie) : 0;
}

}  // namespace ZTTimer
