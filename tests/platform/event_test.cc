#include <nimbic/platform/event.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

HANDLE NewEvent(BOOL signalled = FALSE) { return CreateEventW(nullptr, TRUE, signalled, nullptr); }

// Closes the events of a test, whatever its outcome.
struct Events {
  std::vector<HANDLE> h;
  explicit Events(int n) {
    for (int i = 0; i < n; ++i) h.push_back(NewEvent());
  }
  ~Events() {
    for (HANDLE e : h) CloseHandle(e);
  }
};

TEST(Event, CreateRefusesWhatIsNotProvided) {
  struct Case {
    void* attributes;
    BOOL manual;
    LPCWSTR name;
  };
  int attr = 0;
  for (const Case& c : {Case{&attr, TRUE, nullptr}, Case{nullptr, FALSE, nullptr},
                        Case{nullptr, TRUE, u"name"}})
    EXPECT_EQ(CreateEventW(c.attributes, c.manual, FALSE, c.name), nullptr);
}

TEST(Event, InitialStateSetResetAndWaitsDoNotReset) {
  for (BOOL initial : {FALSE, TRUE}) {
    HANDLE e = NewEvent(initial);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), initial ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_TRUE(SetEvent(e));  // setting a set event is fine
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 10), WAIT_OBJECT_0);  // manual reset: still set
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST(Event, FiniteWaitTimesOut) {
  Events ev(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(ev.h[0], 30), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
  HANDLE two[] = {ev.h[0], ev.h[0]};
  EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 20), WAIT_TIMEOUT);
}

TEST(Event, WaitsWokenFromAnotherThread) {
  for (DWORD timeout : {DWORD{60000}, INFINITE}) {
    Events ev(1);
    std::atomic<bool> waiting{false};
    std::thread setter([&] {
      while (!waiting.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // likely blocked by now
      SetEvent(ev.h[0]);
    });
    waiting = true;
    EXPECT_EQ(WaitForSingleObject(ev.h[0], timeout), WAIT_OBJECT_0);
    setter.join();
  }
}

TEST(Event, MultipleWaitReportsLowestSignalledIndex) {
  Events ev(5);
  SetEvent(ev.h[3]);
  SetEvent(ev.h[1]);
  EXPECT_EQ(WaitForMultipleObjects(5, ev.h.data(), FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(ev.h[1]);
  EXPECT_EQ(WaitForMultipleObjects(5, ev.h.data(), FALSE, INFINITE), WAIT_OBJECT_0 + 3);
  ResetEvent(ev.h[3]);
  EXPECT_EQ(WaitForMultipleObjects(5, ev.h.data(), FALSE, 0), WAIT_TIMEOUT);

  // Woken by the last one while blocked on all five.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(ev.h[4]);
  });
  EXPECT_EQ(WaitForMultipleObjects(5, ev.h.data(), FALSE, INFINITE), WAIT_OBJECT_0 + 4);
  setter.join();
}

TEST(Event, BadHandlesFail) {
  HANDLE closed = NewEvent(TRUE);
  ASSERT_TRUE(CloseHandle(closed));
  int local = 0;
  const HANDLE bad[] = {nullptr, closed, reinterpret_cast<HANDLE>(~std::uintptr_t{0}),
                        reinterpret_cast<HANDLE>(std::uintptr_t{1}), &local,
                        reinterpret_cast<HANDLE>(std::uintptr_t{0x7fffffff})};
  for (HANDLE h : bad) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(h));
    EXPECT_FALSE(SetEvent(h));
    EXPECT_FALSE(ResetEvent(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(h, 10), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(h));
    Events ev(1);
    SetEvent(ev.h[0]);
    HANDLE mixed[] = {ev.h[0], h};
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
  }
}

TEST(Event, StaleHandleDoesNotReachTheEventReusingItsSlot) {
  HANDLE old = NewEvent();
  CloseHandle(old);
  Events fresh(4);  // one of these is likely to reuse the slot
  EXPECT_FALSE(SetEvent(old));
  for (HANDLE e : fresh.h) {
    EXPECT_NE(e, old);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  }
}

TEST(Event, MultipleWaitArgumentLimits) {
  Events ev(MAXIMUM_WAIT_OBJECTS + 1);
  SetEvent(ev.h[MAXIMUM_WAIT_OBJECTS - 1]);
  struct Case {
    DWORD count;
    const HANDLE* events;
    BOOL waitAll;
    DWORD expected;
  };
  const Case cases[] = {
      {0, ev.h.data(), FALSE, WAIT_FAILED},
      {1, nullptr, FALSE, WAIT_FAILED},
      {MAXIMUM_WAIT_OBJECTS + 1, ev.h.data(), FALSE, WAIT_FAILED},
      {MAXIMUM_WAIT_OBJECTS, ev.h.data(), TRUE, WAIT_FAILED},
      {MAXIMUM_WAIT_OBJECTS, ev.h.data(), FALSE, WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1},
      {MAXIMUM_WAIT_OBJECTS - 1, ev.h.data(), FALSE, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.events, c.waitAll, 0), c.expected);
  }
}

TEST(Event, CloseDuringWaitKeepsTheWaitSafe) {
  HANDLE e = NewEvent();
  Events other(1);
  std::atomic<bool> waiting{false};
  std::thread closer([&] {
    while (!waiting.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(CloseHandle(e));
    EXPECT_FALSE(SetEvent(e));  // gone for everyone else
    Events reuse(4);            // reusing the slot must not wake the wait
    for (HANDLE r : reuse.h) SetEvent(r);
  });
  waiting = true;
  EXPECT_EQ(WaitForSingleObject(e, 200), WAIT_TIMEOUT);
  closer.join();

  // Closed while a multiple wait blocks on it; another event still wakes it.
  HANDLE e2 = NewEvent();
  HANDLE both[] = {e2, other.h[0]};
  std::thread closer2([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CloseHandle(e2);
    SetEvent(other.h[0]);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 60000), WAIT_OBJECT_0 + 1);
  closer2.join();
  EXPECT_EQ(WaitForSingleObject(e2, 0), WAIT_FAILED);
}

TEST(Event, ManyWaitersAllWake) {
  Events ev(2);
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i)
    waiters.emplace_back([&, i] {
      HANDLE pair[] = {ev.h[i % 2], ev.h[1 - i % 2]};
      if (WaitForMultipleObjects(2, pair, FALSE, 60000) != WAIT_TIMEOUT) ++woke;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SetEvent(ev.h[1]);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 8);
}

// Set and reset racing with waiters: no wake-up is lost.
TEST(Event, PingPongLosesNoWakeUp) {
  Events ev(2);
  constexpr int kRounds = 2000;
  std::thread peer([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(WaitForSingleObject(ev.h[0], 60000), WAIT_OBJECT_0);
      ResetEvent(ev.h[0]);
      SetEvent(ev.h[1]);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    SetEvent(ev.h[0]);
    ASSERT_EQ(WaitForSingleObject(ev.h[1], 60000), WAIT_OBJECT_0);
    ResetEvent(ev.h[1]);
  }
  peer.join();
}

}  // namespace
