/*
 * Runs timers, idle callbacks and a worker thread side by side on one message loop, then judges
 * them together, and separately checks a few system facts. Schedule arms a heartbeat and a
 * deadline, starts the worker and pumps the loop until the deadline handler sets done_. The worker
 * computes off the loop thread and posts its result back, so the loop has to be running for the
 * delivery to arrive. Counters are read only after the loop has ended and the worker was told to
 * stop.
 */
#include "scheduling.h"

#include <nimbic/nimbic.h>

#include <atomic>
#include <vector>

namespace {

// Checksums a block on a worker thread at idle priority whenever the owner
// signals its work event, and hands the result back to the loop thread.
class Checksummer : public CZTThreadModel {
 public:
  Checksummer() : work_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), block_(1 << 20) {
    // The cast keeps the low byte, so i = 9 gives 279 - 256 = 23. The block is filled before the
    // thread can start and not written afterwards, so the worker reads it without a lock.
    for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<BYTE>(i * 31);
    AddEvent(work_);
  }
  ~Checksummer() override {
    // The thread has to end before the handle it waits on is closed and before block_ is
    // destroyed, so the stop belongs here and not in the base class alone.
    StopThread(5000);
    CloseHandle(work_);
  }
  void Request() { SetEvent(work_); }
  DWORD result() const { return result_; }
  bool delivered() const { return delivered_; }

 protected:
  DWORD Run() override {
    HANDLE event = nullptr;
    while (QueryEvent(&event, 1) == 0) {  // 1: the stop request
      result_ = Util::Encode::CRC32(0, block_.data(), static_cast<UINT>(block_.size()));
      // result_ is stored before the callback is queued, so Deliver finds the finished checksum.
      ZTTimer::SetAsyncCallback(&Checksummer::Deliver, this);  // runs on the loop thread
    }
    return 0;
  }

 private:
  static void Deliver(void* self) {
    auto* me = static_cast<Checksummer*>(self);
    me->delivered_ = true;
    ZTLOG(3, u"Demo", u"worker checksum of 1 MiB delivered on the loop thread: %08x", me->result_.load());
  }

  HANDLE work_;
  std::vector<BYTE> block_;
  // Atomic because the worker writes it and the loop thread reads it; delivered_ is touched on the
  // loop thread alone and can stay a plain bool.
  std::atomic<DWORD> result_{0};
  bool delivered_ = false;
};

// Counts the loop's idle moments, as told by Util::Window::NotifyIdle.
class IdleCounter : public VZTMsgLoopIdleCallback {
 public:
  void OnMsgLoopIdle() override { ++count; }
  int count = 0;
};

// A component-style idle call: fires once, at the next ZTTimer::NotifyIdle.
class FirstIdle final : public IZTIdleCallback {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = riid == IID_IUnknown || riid == IID_IZTIdleCallback ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }  // lives on the stack
  ULONG Release() override { return 1; }
  HRESULT OnIdle(DWORD) override {
    ++calls;
    return S_OK;
  }
  int calls = 0;
};

class Schedule {
 public:
  Schedule()
      : heartbeat_(new CZTTimerCallback<Schedule>(this, &Schedule::OnHeartbeat)),
        deadline_(new CZTTimerCallback<Schedule>(this, &Schedule::OnDeadline)) {
    // Holds one reference per callback for this object's lifetime; the destructor gives it back
    // after the timers are erased and Clear has run.
    heartbeat_->AddRef();
    deadline_->AddRef();
  }
  ~Schedule() {
    ZTTimer::EraseTimerCallback(heartbeat_, 0);
    ZTTimer::EraseTimerCallback(deadline_, 0);
    heartbeat_->Clear();
    deadline_->Clear();
    heartbeat_->Release();
    deadline_->Release();
  }

  bool Run() {
    // A 300 ms heartbeat shares the 100 ms tick; the one-shot deadline ends the run.
    if (!ZTTimer::SetInterval(300, heartbeat_, 1) || !ZTTimer::SetTimeout(1600, deadline_, 2)) return false;
    const bool duplicate = ZTTimer::SetInterval(300, heartbeat_, 1);  // same cookie: refused

    IdleCounter idle;
    FirstIdle first;
    Util::Window::AddIdleCallback(&idle);
    ZTTimer::SetIdleCallback(&first, 7);
    // One loop handler feeds both idle mechanisms, so each call counts in idle, while first should
    // fire a single time.
    const std::uint64_t hook = Util::MsgLoop::AddIdleHandler([] {
      Util::Window::NotifyIdle();
      ZTTimer::NotifyIdle();
    });

    Checksummer worker;
    const bool started = worker.StartThread() == 1;
    worker.Request();
    Util::MsgLoop::RunUntil([this] { return done_; }, 5000);
    worker.StopThread(5000);

    // The hook and the registered pointer to idle, a local variable, must be gone before this
    // function returns.
    Util::MsgLoop::RemoveIdleHandler(hook);
    Util::Window::DelIdleCallback(&idle);
    ZTLOG(3, u"Demo", u"timers: %d heartbeats of 300 ms before the 1600 ms deadline, duplicate %s; "
          u"idle: %d loop notifications, the one-shot idle call ran %d time(s)",
          beats_, duplicate ? u"accepted" : u"refused", idle.count, first.calls);
    // Heartbeats fall due at 300, 600, 900, 1200 and 1500 ms, five before the deadline; asking for
    // three leaves room for a slow loop.
    return started && worker.delivered() && !duplicate && beats_ >= 3 && first.calls == 1 && idle.count > 0;
  }

 private:
  HRESULT OnHeartbeat(DWORD) {
    ++beats_;
    return S_OK;
  }
  HRESULT OnDeadline(DWORD) {
    done_ = true;
    return S_OK;
  }

  CZTTimerCallback<Schedule>* heartbeat_;
  CZTTimerCallback<Schedule>* deadline_;
  int beats_ = 0;
  bool done_ = false;
};

}  // namespace

// The temporary lives until the full expression ends, so its destructor erases the timers after
// Run has produced the result.
bool RunScheduledWork() { return Schedule().Run(); }

bool LogSystemFacts() {
  DWORD resident = 0, virt = 0;
  const bool memory = Util::Sys::GetMemoryUsage(&resident, &virt) == 1;
  ZTLOG(3, u"Demo", u"library in %s, writable data in %s, memory: %u KiB resident, %u KiB virtual",
        Util::Dir::GetBinDir().GetString(), Util::Dir::GetSSOWritableDir().GetString(), resident, virt);

  // The server said 1700000000 at login; the clock runs on from there.
  Util::Time::SetServerTime(1700000000, 1, GetTickCount());
  ULONGLONG now = 0;
  const bool regulated = Util::Time::GetRegulatedTime(&now);
  const int uin = Util::Extend::CheckUinValid(u" 10001 ");
  ZTLOG(3, u"Demo", u"regulated time %llu (server: %s), uin check %d, random %d", now,
        regulated ? u"yes" : u"no", uin, Util::Sys::Random());
  // The bound is the server time set above, which the clock may still equal when read at once. The
  // random number is only logged.
  return memory && regulated && now >= 1700000000 && uin == 0;
}
