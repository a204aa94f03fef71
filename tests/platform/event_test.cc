/*
 * Exercises manual-reset events and the waits on them: creation, setting and resetting, time-outs,
 * waits on several handles, stale and closed handles, the limit on open events, and racing
 * threads. Handles come from NewEvent, either directly or through Events, which closes them when
 * it goes out of scope. Where a wait should already be blocked, a helper thread sleeps briefly
 * before it acts, usually after the waiting side has raised a flag.
 */
#include <nimbic/platform/event.h>

#include <gtest/gtest.h>

#include "platform/event_limit.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Passes manual reset, no attributes and no name, the combination that CreateEventW accepts;
// CreateRefusesWhatIsNotProvided covers the refused ones.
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
  // Each case departs from the accepted arguments in one place only, so a null result can be tied
  // to that argument.
  for (const Case& c : {Case{&attr, TRUE, nullptr}, Case{nullptr, FALSE, nullptr},
                        Case{nullptr, TRUE, u"name"}})
    EXPECT_EQ(CreateEventW(c.attributes, c.manual, FALSE, c.name), nullptr);
}

TEST(Event, InitialStateSetResetAndWaitsDoNotReset) {
  for (BOOL initial : {FALSE, TRUE}) {
    HANDLE e = NewEvent(initial);
    ASSERT_NE(e, nullptr);
    // A time-out of 0 polls the state without blocking, which makes this a direct read of whether
    // the event is set.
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
  // The bound is one millisecond below the 30 requested, so rounding in the wait does not fail the
  // test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
  // The same handle may appear twice in one wait: the result is a time-out, not WAIT_FAILED.
  HANDLE two[] = {ev.h[0], ev.h[0]};
  EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 20), WAIT_TIMEOUT);
}

TEST(Event, WaitsWokenFromAnotherThread) {
  // Covers both the bounded and the unbounded wait. The bound is far above the setter's 20 ms, so
  // a lost wake-up shows as WAIT_TIMEOUT in the first round.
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
  // Event 3 was set before event 1, so a result of 1 shows that position in the array decides, not
  // the order of signalling.
  EXPECT_EQ(WaitForMultipleObjects(5, ev.h.data(), FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(ev.h[1]);
  // Event 3 is still set, so even an unlimited wait returns at once.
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
  // Mixes null, a handle that was once valid, arbitrary bit patterns and the address of an
  // ordinary variable; each must be refused without being treated as an event.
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
    // The set event at index 0 would satisfy the wait by itself, so WAIT_FAILED shows that the bad
    // handle behind it is still noticed.
    HANDLE mixed[] = {ev.h[0], h};
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
  }
}

TEST(Event, StaleHandleDoesNotReachTheEventReusingItsSlot) {
  HANDLE old = NewEvent();
  CloseHandle(old);
  Events fresh(4);  // one of these is likely to reuse the slot
  // If the slot was reused, a handle that named only the slot would now set one of the fresh
  // events; the loop below checks that all four are distinct from it and still unset.
  EXPECT_FALSE(SetEvent(old));
  for (HANDLE e : fresh.h) {
    EXPECT_NE(e, old);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  }
}

TEST(Event, MultipleWaitArgumentLimits) {
  // One event more than a wait may take, so the over-long count is still backed by real handles.
  // Only the last index within the limit is set: a full-length wait reports it, while a wait one
  // shorter leaves it out and times out. The waitAll case has a permitted count and is refused for
  // the flag alone.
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

// Closing an event that a blocked wait holds ends that wait, even one
// without a time-out; reusing the slot afterwards must not reach it.
TEST(Event, CloseDuringWaitFailsTheWait) {
  struct Case {
    const char* what;
    bool multiple;     // waits on the closed event and on another one
    bool set_other;    // the other one is signalled before the close
    DWORD timeout;
    DWORD expected;
  };
  const Case cases[] = {
      {"single, no limit", false, false, INFINITE, WAIT_FAILED},
      {"single, finite", false, false, 60000, WAIT_FAILED},
      {"multiple, no limit", true, false, INFINITE, WAIT_FAILED},
      {"multiple, other signalled first", true, true, INFINITE, WAIT_OBJECT_0 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept outside an Events object because the closer thread closes it; `other` remains owned by
    // this thread.
    HANDLE e = NewEvent();
    Events other(1);
    std::atomic<bool> waiting{false};
    std::thread closer([&] {
      while (!waiting.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // likely blocked by now
      // Must come before the close: the wait is then expected to report index 1 instead of failing
      // because of the closed handle at index 0.
      if (c.set_other) SetEvent(other.h[0]);
      EXPECT_TRUE(CloseHandle(e));
      EXPECT_FALSE(CloseHandle(e));  // closing twice fails
      EXPECT_FALSE(SetEvent(e));     // gone for everyone else
      Events reuse(4);               // reusing the slot must not reach the wait
      // Were the blocked wait tied to the slot and not to the closed event, one of these sets
      // could end it with WAIT_OBJECT_0.
      for (HANDLE r : reuse.h) SetEvent(r);
    });
    waiting = true;
    HANDLE both[] = {e, other.h[0]};
    // Single cases pass a count of 1, which hides the second handle in the array.
    EXPECT_EQ(WaitForMultipleObjects(c.multiple ? 2 : 1, both, FALSE, c.timeout), c.expected);
    closer.join();
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  }
}

// At the limit CreateEventW returns null; a closed event's slot is reused.
TEST(Event, ExhaustedTableRefusesNewEvents) {
  namespace np = nimbic::platform;
  // Holds every event this test has open, so that the last loop can close each one exactly once.
  std::vector<HANDLE> open;
  // Takes every free slot: the next creations grow the table.
  for (const std::uint32_t used = np::EventSlotsUsedForTesting(); np::EventSlotsUsedForTesting() == used;)
    open.push_back(NewEvent());
  // No slot is free at this point, so a limit of three above the current use admits exactly three
  // more events. The call returns the previous limit, which is put back at the end.
  const std::uint32_t old = np::SetEventLimitForTesting(np::EventSlotsUsedForTesting() + 3);
  for (int i = 0; i < 3; ++i) {
    open.push_back(NewEvent());
    EXPECT_NE(open.back(), nullptr);
  }
  EXPECT_EQ(NewEvent(), nullptr);
  EXPECT_EQ(NewEvent(TRUE), nullptr);
  HANDLE first = open.front();
  CloseHandle(first);
  // Created set, unlike the closed event, so the two waits below tell the new handle from the
  // stale one even if they share a slot. It uses up the one place the close made, hence the
  // refusal that follows.
  HANDLE again = NewEvent(TRUE);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
  EXPECT_EQ(NewEvent(), nullptr);
  // Replaces the closed handle; otherwise the closing loop would fail on it and leak the new
  // event.
  open.front() = again;
  np::SetEventLimitForTesting(old);
  for (HANDLE e : open) EXPECT_TRUE(CloseHandle(e));
}

TEST(Event, ManyWaitersAllWake) {
  Events ev(2);
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i)
    waiters.emplace_back([&, i] {
      // Half of the waiters list the events in reverse. Event 1 is at index 1 for i = 0 and at
      // index 0 for i = 1, so the waiters get different indices from the same signal.
      HANDLE pair[] = {ev.h[i % 2], ev.h[1 - i % 2]};
      if (WaitForMultipleObjects(2, pair, FALSE, 60000) != WAIT_TIMEOUT) ++woke;
    });
  // Gives the waiters time to block. One that arrives late still returns, because the event stays
  // set.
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
      // The long limit turns a lost wake-up into a failure instead of a hang.
      ASSERT_EQ(WaitForSingleObject(ev.h[0], 60000), WAIT_OBJECT_0);
      // The reset must come before the answering SetEvent. Once answered, the main thread may set
      // event 0 for the next round, and a later reset would erase that signal. The main loop keeps
      // the same order for event 1.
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
