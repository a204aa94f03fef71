#include <nimbic/timer/thread_model.h>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_limit.h"
#include "timer/thread_run.h"

namespace {

constexpr DWORD kLong = 60000;  // bounds waits that are expected to succeed

// What the threads of a test did; outlives the model, so abandoned threads
// may still report their exit into it.
struct Journal {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> entries;
  int exits = 0;

  void Add(std::string entry) {
    std::lock_guard lock(mu);
    entries.push_back(std::move(entry));
    cv.notify_all();
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(mu);
    return entries;
  }
  // True once n worker threads have fully exited.
  bool WaitExits(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(kLong), [&] { return exits >= n; });
  }
};

// Counts the calling thread's exit into a journal, after the start routine
// has returned (thread-local destructors run last).
struct ExitReporter {
  std::shared_ptr<Journal> journal;
  ~ExitReporter() {
    if (!journal) return;
    std::lock_guard lock(journal->mu);
    ++journal->exits;
    journal->cv.notify_all();
  }
};
thread_local ExitReporter t_exit_reporter;

HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// An event that closes itself.
struct Event {
  HANDLE h = NewEvent();
  ~Event() { CloseHandle(h); }
  void Set() const { SetEvent(h); }
  bool Wait() const { return WaitForSingleObject(h, kLong) == WAIT_OBJECT_0; }
};

class TestModel : public CZTThreadModel {
 public:
  using Body = std::function<DWORD(TestModel&)>;
  explicit TestModel(std::shared_ptr<Journal> journal, Body body = {})
      : journal_(std::move(journal)), body_(std::move(body)) {}

  // Owner side, with no thread running.
  void SetBody(Body body) { body_ = std::move(body); }
  // Runs in OnThreadEnd, after its journal entry.
  void SetEnd(std::function<void()> end) { end_ = std::move(end); }

  using CZTThreadModel::AddEvent;
  using CZTThreadModel::EnableLowCpuPriority;
  using CZTThreadModel::IsThreadRunning;
  using CZTThreadModel::QueryEvent;
  using CZTThreadModel::QueryExitEvent;

 protected:
  void OnThreadBegin() override { journal_->Add("begin"); }
  void OnThreadEnd() override {
    journal_->Add("end");
    if (end_) end_();
  }
  DWORD Run() override {
    t_exit_reporter.journal = journal_;
    // Copies: an abandoned body may outlive the model.
    std::shared_ptr<Journal> journal = journal_;
    Body body = body_;
    journal->Add("run");
    return body ? body(*this) : 0;
  }

 private:
  std::shared_ptr<Journal> journal_;
  Body body_;
  std::function<void()> end_;
};

// Polls for the stop request the way the resolver does, within a bound.
int PollForStop(TestModel& m) {
  for (int i = 0; i < 60000; ++i) {
    if (m.QueryExitEvent()) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

TEST(ThreadModel, HooksRunInOrderAndTheThreadEnds) {
  auto journal = std::make_shared<Journal>();
  TestModel m(journal, [](TestModel& self) -> DWORD { return PollForStop(self) ? 5 : 6; });
  m.EnableLowCpuPriority(0);
  EXPECT_FALSE(m.IsThreadRunning());
  ASSERT_EQ(m.StartThread(), 1);
  EXPECT_TRUE(m.IsThreadRunning());
  EXPECT_EQ(m.StartThread(), 0);  // one thread at a time
  m.StopThread(kLong);
  EXPECT_FALSE(m.IsThreadRunning());
  ASSERT_TRUE(journal->WaitExits(1));
  EXPECT_EQ(journal->Entries(), (std::vector<std::string>{"begin", "run", "end"}));

  // And again after the stop.
  ASSERT_EQ(m.StartThread(), 1);
  m.StopThread(kLong);
  ASSERT_TRUE(journal->WaitExits(2));
  EXPECT_EQ(journal->Entries().size(), 6u);
}

TEST(ThreadModel, BodyThatReturnsAtOnce) {
  auto journal = std::make_shared<Journal>();
  TestModel m(journal);
  m.EnableLowCpuPriority(0);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(m.StartThread(), 1);
    m.WaitThread(kLong);  // 1, or 0 when it had finished already
    EXPECT_FALSE(m.IsThreadRunning());
  }
  ASSERT_TRUE(journal->WaitExits(3));
  EXPECT_EQ(journal->Entries().size(), 9u);
  EXPECT_EQ(journal->Entries().back(), "end");
}

TEST(ThreadModel, StartRightAfterAFinish) {
  // The finished thread's last steps must not leak into the next run.
  auto journal = std::make_shared<Journal>();
  TestModel m(journal);
  m.EnableLowCpuPriority(0);
  for (int round = 0; round < 50; ++round) {
    while (m.StartThread() == 0) std::this_thread::yield();  // 0 while the previous one runs
  }
  m.WaitThread(kLong);
  EXPECT_TRUE(journal->WaitExits(50));
}

// A run leaves its stop request and its finished event signalled; the next
// StartThread resets both, so the next body sees no stale stop and the next
// StopThread really waits for it (a stale finished event would make it
// abandon the thread, and OnThreadEnd would be missing).
TEST(ThreadModel, StartResetsTheEventsOfThePreviousRun) {
  auto journal = std::make_shared<Journal>();
  Event go;
  TestModel m(journal, [&go](TestModel&) -> DWORD {
    go.Wait();  // ignores the stop request
    return 0;
  });
  m.EnableLowCpuPriority(0);
  ASSERT_EQ(m.StartThread(), 1);
  std::thread releaser([&go] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    go.Set();
  });
  m.StopThread(kLong);  // the exit event stays signalled
  releaser.join();
  ASSERT_EQ(journal->Entries().size(), 3u);

  // Returns at once; WaitThread leaves the finished event signalled.
  m.SetBody([&journal](TestModel& self) -> DWORD {
    journal->Add("stale " + std::to_string(self.QueryExitEvent()));
    return 0;
  });
  ASSERT_EQ(m.StartThread(), 1);
  m.WaitThread(kLong);

  Event checked;
  m.SetBody([&journal, &checked](TestModel& self) -> DWORD {
    journal->Add("stale " + std::to_string(self.QueryExitEvent()));
    checked.Set();
    journal->Add("stop " + std::to_string(PollForStop(self)));
    return 0;
  });
  ASSERT_EQ(m.StartThread(), 1);
  ASSERT_TRUE(checked.Wait());
  m.StopThread(kLong);
  ASSERT_TRUE(journal->WaitExits(3));
  auto e = journal->Entries();
  EXPECT_EQ(std::count(e.begin(), e.end(), "stale 0"), 2);
  EXPECT_EQ(std::count(e.begin(), e.end(), "stop 1"), 1);
  EXPECT_EQ(std::count(e.begin(), e.end(), "end"), 3) << "a stopped run is not abandoned";
}

TEST(ThreadModel, CallsWithoutAThread) {
  auto journal = std::make_shared<Journal>();
  TestModel m(journal);
  EXPECT_EQ(m.WaitThread(0), 0);
  EXPECT_EQ(m.WaitThread(10), 0);
  m.StopThread(0);
  m.StopThread(kLong);  // returns at once
  EXPECT_FALSE(m.IsThreadRunning());
  EXPECT_EQ(m.QueryExitEvent(), 0);  // no thread: nothing signalled the stop
  EXPECT_EQ(m.QueryEvent(nullptr, 1), 0);
  EXPECT_TRUE(journal->Entries().empty());
}

TEST(ThreadModel, QueryExitEventConsumesTheStop) {
  auto journal = std::make_shared<Journal>();
  TestModel m(journal, [&journal](TestModel& self) -> DWORD {
    int first = PollForStop(self);
    int second = self.QueryExitEvent();
    journal->Add("first=" + std::to_string(first) + " second=" + std::to_string(second));
    return 0;
  });
  m.EnableLowCpuPriority(0);
  ASSERT_EQ(m.StartThread(), 1);
  m.StopThread(kLong);
  ASSERT_TRUE(journal->WaitExits(1));
  EXPECT_EQ(journal->Entries()[2], "first=1 second=0");
}

TEST(ThreadModel, QueryEventPrefersTheExitEvent) {
  auto journal = std::make_shared<Journal>();
  Event other, go;
  TestModel m(journal, [&](TestModel& self) -> DWORD {
    go.Wait();
    HANDLE a = nullptr, b = nullptr, c = nullptr;
    int ra = self.QueryEvent(&a, 2);  // only 1 resets
    int rb = self.QueryEvent(&b, 1);
    int rc = self.QueryEvent(&c, 1);
    journal->Add(std::to_string(ra) + std::to_string(rb) + std::to_string(rc));
    journal->Add(a == b ? "same" : "differ");
    journal->Add(c == other.h ? "other" : "not other");
    return 0;
  });
  m.EnableLowCpuPriority(0);
  m.AddEvent(other.h);
  ASSERT_EQ(m.StartThread(), 1);
  std::thread stopper([&] { m.StopThread(kLong); });
  // The owner's side sees the stop arrive, without consuming it.
  HANDLE seen = nullptr;
  EXPECT_EQ(m.QueryEvent(&seen, 0), 1);
  other.Set();
  go.Set();
  stopper.join();
  ASSERT_TRUE(journal->WaitExits(1));
  auto e = journal->Entries();
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[2], "110");
  EXPECT_EQ(e[3], "same");
  EXPECT_EQ(e[4], "other");
  EXPECT_EQ(WaitForSingleObject(other.h, 0), WAIT_TIMEOUT);  // reset by the body
}

TEST(ThreadModel, AddEventAddsOnce) {
  auto journal = std::make_shared<Journal>();
  TestModel m(journal);
  Event other;
  // Added more often than a wait can take: still one entry, so the wait works.
  for (DWORD i = 0; i < 2 * MAXIMUM_WAIT_OBJECTS; ++i) m.AddEvent(other.h);
  other.Set();
  HANDLE h = nullptr;
  EXPECT_EQ(m.QueryEvent(&h, 0), 0);
  EXPECT_EQ(h, other.h);
}

TEST(ThreadModel, QueryEventFailsWithABadWaitEvent) {
  auto journal = std::make_shared<Journal>();
  TestModel m(journal);
  HANDLE closed = NewEvent();
  CloseHandle(closed);
  m.AddEvent(closed);
  HANDLE h = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(m.QueryEvent(&h, 1), 0);
  EXPECT_EQ(h, nullptr);
}

struct Priority {
  int policy;
  int nice;
};

Priority ThreadPriority() {
  errno = 0;
  return {sched_getscheduler(0), getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))};
}

int RefuseIdleScheduling() { return EPERM; }

TEST(ThreadModel, LowCpuFlagSetsIdlePriority) {
  const Priority owner = ThreadPriority();
  struct Case {
    int low;       // -1: the default
    bool refused;  // idle scheduling refused: the fallback to nice 19
  };
  for (Case c : {Case{-1, false}, Case{1, false}, Case{0, false}, Case{1, true}, Case{0, true}}) {
    const int low = c.low;
    SCOPED_TRACE(::testing::Message() << "low " << low << " refused " << c.refused);
    if (c.refused) nimbic::timer::internal::SetIdleSchedulingForTesting(RefuseIdleScheduling);
    auto journal = std::make_shared<Journal>();
    Priority seen{};
    TestModel m(journal, [&seen](TestModel&) -> DWORD {
      seen = ThreadPriority();
      return 0;
    });
    if (low >= 0) m.EnableLowCpuPriority(low);
    ASSERT_EQ(m.StartThread(), 1);
    m.WaitThread(kLong);
    nimbic::timer::internal::SetIdleSchedulingForTesting(nullptr);
    ASSERT_TRUE(journal->WaitExits(1));
    if (low && c.refused) {
      EXPECT_EQ(seen.policy, owner.policy);
      EXPECT_EQ(seen.nice, 19);
    } else if (low) {
      EXPECT_TRUE(seen.policy == SCHED_IDLE || seen.nice == 19)
          << "policy " << seen.policy << " nice " << seen.nice;
    } else {
      EXPECT_EQ(seen.policy, owner.policy);
      EXPECT_EQ(seen.nice, owner.nice);
    }
  }
}

// With the event table full, the model starts no thread and fails; once
// events can be created again it starts, with the events added before.
TEST(ThreadModel, StartFailsCleanlyWithoutEvents) {
  namespace np = nimbic::platform;
  auto journal = std::make_shared<Journal>();
  Event other;
  std::vector<HANDLE> taken;  // every free slot, so that the limit bites
  for (const std::uint32_t used = np::EventSlotsUsedForTesting(); np::EventSlotsUsedForTesting() == used;)
    taken.push_back(NewEvent());
  const std::uint32_t old = np::SetEventLimitForTesting(np::EventSlotsUsedForTesting());
  auto m = std::make_unique<TestModel>(journal, [&journal](TestModel& self) -> DWORD {
    HANDLE h = nullptr;
    journal->Add("query " + std::to_string(self.QueryEvent(&h, 1)));
    return 0;
  });
  m->EnableLowCpuPriority(0);
  m->AddEvent(other.h);
  EXPECT_EQ(m->StartThread(), 0);
  EXPECT_EQ(m->StartThread(), 0);
  EXPECT_FALSE(m->IsThreadRunning());
  np::SetEventLimitForTesting(old);
  for (HANDLE e : taken) CloseHandle(e);
  EXPECT_TRUE(journal->Entries().empty());  // no hook ran

  other.Set();
  ASSERT_EQ(m->StartThread(), 1);
  m->WaitThread(kLong);  // 0 when it had finished already
  ASSERT_TRUE(journal->WaitExits(1));
  EXPECT_EQ(journal->Entries(), (std::vector<std::string>{"begin", "run", "query 0", "end"}));
  m.reset();
}

// A thread whose Run has returned is waited for, not abandoned, even when
// the time-out expires while it is in OnThreadEnd: the hook completes
// before StopThread or WaitThread returns.
TEST(ThreadModel, TimeOutDuringOnThreadEndWaitsForIt) {
  enum How { kStop, kWait };
  for (How how : {kStop, kWait}) {
    SCOPED_TRACE(how);
    auto journal = std::make_shared<Journal>();
    Event in_end;
    TestModel m(journal);
    m.EnableLowCpuPriority(0);
    m.SetEnd([&] {
      in_end.Set();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      journal->Add("end done");
    });
    ASSERT_EQ(m.StartThread(), 1);
    ASSERT_TRUE(in_end.Wait());
    if (how == kStop)
      m.StopThread(1);
    else
      m.WaitThread(1);  // 0 unless the machine stalled past the hook
    EXPECT_FALSE(m.IsThreadRunning());
    EXPECT_EQ(journal->Entries().back(), "end done");
    ASSERT_TRUE(journal->WaitExits(1));
  }
}

// A body that ignores the stop until released.
TestModel::Body Stubborn(Event& inside, Event& release) {
  return [&inside, &release](TestModel&) -> DWORD {
    inside.Set();
    release.Wait();
    return 0;
  };
}

TEST(ThreadModel, MissedTimeOutAbandonsTheThread) {
  enum How { kStop, kWait };
  for (How how : {kStop, kWait}) {
    SCOPED_TRACE(how);
    auto journal = std::make_shared<Journal>();
    Event inside, release;
    TestModel m(journal, Stubborn(inside, release));
    m.EnableLowCpuPriority(0);
    ASSERT_EQ(m.StartThread(), 1);
    ASSERT_TRUE(inside.Wait());
    if (how == kStop)
      m.StopThread(20);
    else
      EXPECT_EQ(m.WaitThread(20), 0);
    EXPECT_FALSE(m.IsThreadRunning());
    EXPECT_EQ(m.WaitThread(0), 0);

    // A new thread starts while the old one still runs.
    Event inside2, release2;
    m.SetBody(Stubborn(inside2, release2));
    ASSERT_EQ(m.StartThread(), 1);
    ASSERT_TRUE(inside2.Wait());
    release2.Set();
    m.StopThread(kLong);
    release.Set();
    ASSERT_TRUE(journal->WaitExits(2));
    // The abandoned run got no OnThreadEnd.
    auto e = journal->Entries();
    EXPECT_EQ(std::count(e.begin(), e.end(), "begin"), 2);
    EXPECT_EQ(std::count(e.begin(), e.end(), "end"), 1);
  }
}

TEST(ThreadModel, AbandonedBodySeesOnlyItsOwnStop) {
  auto journal = std::make_shared<Journal>();
  Event inside1, proceed1, done1, saw2, proceed2;
  TestModel m(journal, [&](TestModel& self) -> DWORD {
    inside1.Set();
    proceed1.Wait();
    int a = self.QueryExitEvent();
    int b = self.QueryExitEvent();
    journal->Add("old " + std::to_string(a) + std::to_string(b));
    done1.Set();
    return 0;
  });
  m.EnableLowCpuPriority(0);
  ASSERT_EQ(m.StartThread(), 1);
  ASSERT_TRUE(inside1.Wait());
  m.StopThread(20);  // abandoned, its stop signalled

  m.SetBody([&](TestModel& self) -> DWORD {
    HANDLE h = nullptr;
    int r = self.QueryEvent(&h, 0);  // the new stop, left signalled
    journal->Add("new wait " + std::to_string(r));
    saw2.Set();
    proceed2.Wait();
    journal->Add("new query " + std::to_string(self.QueryExitEvent()));
    return 0;
  });
  ASSERT_EQ(m.StartThread(), 1);
  std::thread stopper([&] { m.StopThread(kLong); });
  ASSERT_TRUE(saw2.Wait());
  proceed1.Set();  // the old body queries while the new stop is pending
  ASSERT_TRUE(done1.Wait());
  proceed2.Set();
  stopper.join();
  ASSERT_TRUE(journal->WaitExits(2));
  auto e = journal->Entries();
  EXPECT_EQ(std::count(e.begin(), e.end(), "old 10"), 1);
  EXPECT_EQ(std::count(e.begin(), e.end(), "new wait 1"), 1);
  EXPECT_EQ(std::count(e.begin(), e.end(), "new query 1"), 1);
}

TEST(ThreadModel, DestroyedWhileAnAbandonedThreadRuns) {
  enum How { kStop, kWait, kDestroy };
  for (How how : {kStop, kWait, kDestroy}) {
    SCOPED_TRACE(how);
    auto journal = std::make_shared<Journal>();
    auto inside = std::make_shared<Event>();
    auto release = std::make_shared<Event>();
    auto* m = new TestModel(journal, [inside, release](TestModel&) -> DWORD {
      inside->Set();
      release->Wait();
      return 0;
    });
    m->EnableLowCpuPriority(0);
    ASSERT_EQ(m->StartThread(), 1);
    ASSERT_TRUE(inside->Wait());
    if (how == kStop) m->StopThread(10);
    if (how == kWait) m->WaitThread(10);
    delete m;
    // The thread's last steps run after the model is gone.
    release->Set();
    ASSERT_TRUE(journal->WaitExits(1));
    auto e = journal->Entries();
    EXPECT_EQ(std::count(e.begin(), e.end(), "end"), 0);
  }
}

// Threads of the process, from /proc.
int ThreadCount() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

class CountingModel : public CZTThreadModel {
 public:
  explicit CountingModel(std::atomic<int>* runs) : runs_(runs) {}
  using CZTThreadModel::EnableLowCpuPriority;
  using CZTThreadModel::IsThreadRunning;

 protected:
  DWORD Run() override {
    ++*runs_;
    return 0;
  }

 private:
  std::atomic<int>* runs_;
};

TEST(ThreadModel, AbandonRacesWithStartAndFinish) {
  // Time-outs of 0 and 1 ms race with threads that start and end at once:
  // each outcome must leave the model consistent and usable, and every
  // thread must end by itself.
  std::thread([] {}).join();  // a sanitizer's helper thread comes with the first thread started
  const int baseline = ThreadCount();
  std::atomic<int> runs{0};
  std::vector<std::unique_ptr<CountingModel>> models;
  int started = 0;
  for (int round = 0; round < 100; ++round) {
    auto& m = *models.emplace_back(std::make_unique<CountingModel>(&runs));
    m.EnableLowCpuPriority(0);
    ASSERT_EQ(m.StartThread(), 1);
    ++started;
    if (round % 2)
      m.StopThread(round % 4 == 1 ? 0 : 1);
    else
      m.WaitThread(round % 4 == 0 ? 0 : 1);
    EXPECT_FALSE(m.IsThreadRunning());
    ASSERT_EQ(m.StartThread(), 1);  // a forgotten thread never blocks the next
    ++started;
    m.StopThread(kLong);
    EXPECT_FALSE(m.IsThreadRunning());
  }
  // The models stay alive until their threads are gone: a thread enters its
  // body through the object right after StartThread returns.
  for (int i = 0; i < 6000 && ThreadCount() > baseline; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(ThreadCount(), baseline);
  EXPECT_LE(runs.load(), started);
  EXPECT_GE(runs.load(), started / 2);  // every second start was stopped with a long time-out
  models.clear();
}

}  // namespace
