// Idle calls (once per NotifyIdle) and asynchronous calls (once per posted
// message, function form from any thread).
#include <atomic>
#include <thread>

#include "platform/clock.h"

#include "timer/timer_test_helpers.h"

namespace nimbic::timer::testing {
namespace {

using TimerIdleTest = TimerTest;
using TimerAsyncTest = TimerTest;

// Each accepted registration is used up by one NotifyIdle, which calls in registration order and
// drops its reference, so the second notify finds nothing to call.
TEST_F(TimerIdleTest, FiresOnceAtTheNextNotify) {
  IdleRecorder a, b;
  ASSERT_EQ(ZTTimer::SetIdleCallback(&a, 1), 1);
  ASSERT_EQ(ZTTimer::SetIdleCallback(&a, 2), 1);
  ASSERT_EQ(ZTTimer::SetIdleCallback(&b, 0), 1);
  // A repeated object and cookie pair is refused. Object b is refused for another reason: it holds
  // cookie 0, which claims the whole object, so even the unused cookie 9 fails.
  EXPECT_EQ(ZTTimer::SetIdleCallback(&a, 2), 0);
  EXPECT_EQ(ZTTimer::SetIdleCallback(&b, 9), 0);
  EXPECT_EQ(ZTTimer::SetIdleCallback(nullptr, 1), 0);
  EXPECT_FALSE(Mgr().window()) << "idle registrations need no window";
  ZTTimer::NotifyIdle();
  EXPECT_EQ(a.calls, (std::vector<DWORD>{1, 2}));
  EXPECT_EQ(b.calls, (std::vector<DWORD>{0}));
  EXPECT_EQ(a.refs + b.refs, 0u);
  ZTTimer::NotifyIdle();
  EXPECT_EQ(a.calls.size(), 2u);
}

// The callback registers a second object and then calls NotifyIdle from inside the running pass.
// The inner call must return without calling anything, and the pass in progress must not pick up
// the new registration either, so it is first called by the next outer notify.
TEST_F(TimerIdleTest, NestedNotifyDoesNothingAndNewRegistrationsWait) {
  IdleRecorder a, later;
  a.onCall = [&](DWORD) {
    EXPECT_EQ(ZTTimer::SetIdleCallback(&later, 1), 1);
    ZTTimer::NotifyIdle();
  };
  ASSERT_EQ(ZTTimer::SetIdleCallback(&a, 1), 1);
  ZTTimer::NotifyIdle();
  EXPECT_EQ(a.calls.size(), 1u);
  EXPECT_TRUE(later.calls.empty());
  ZTTimer::NotifyIdle();
  EXPECT_EQ(later.calls.size(), 1u);
  EXPECT_EQ(a.calls.size(), 1u);
}

// Covers the ways a registration ends without a call: erased by cookie, erased with cookie 0, or
// its object replaced by another type before the notify. In the last case OtherIdle must not be
// called through the old registration.
TEST_F(TimerIdleTest, EraseAndDeadCallbacks) {
  IdleRecorder a;
  Changeling<IdleRecorder> dead;
  OtherIdle::calls = 0;
  for (DWORD cookie : {1u, 2u, 3u}) ASSERT_EQ(ZTTimer::SetIdleCallback(&a, cookie), 1);
  ASSERT_EQ(ZTTimer::SetIdleCallback(dead.object(), 1), 1);
  EXPECT_EQ(ZTTimer::EraseIdleCallback(&a, 2), 1);
  EXPECT_EQ(ZTTimer::EraseIdleCallback(&a, 2), 0);
  dead.ChangeTo<OtherIdle>();
  ZTTimer::NotifyIdle();
  EXPECT_EQ(a.calls, (std::vector<DWORD>{1, 3}));
  EXPECT_EQ(OtherIdle::calls, 0);
  EXPECT_EQ(dead.object()->refs, 0u);
  // Cookies 1 and 2 are accepted again because the first was used up by the notify and the second
  // was erased. Erasing with cookie 0 then removes both at once, so the last notify leaves the
  // call count at 2.
  for (DWORD cookie : {1u, 2u}) ASSERT_EQ(ZTTimer::SetIdleCallback(&a, cookie), 1);
  EXPECT_EQ(ZTTimer::EraseIdleCallback(&a, 0), 1);
  EXPECT_EQ(a.refs, 0u);
  ZTTimer::NotifyIdle();
  EXPECT_EQ(a.calls.size(), 2u);
}

// Registration only posts a message; the calls come once the loop runs. Refused registrations
// follow the same cookie rules as idle ones: a repeated pair fails, and so does cookie 0 beside
// cookie 1.
TEST_F(TimerAsyncTest, FiresOnceFromTheLoop) {
  AsyncRecorder a, b, erased;
  ASSERT_EQ(ZTTimer::SetAsyncCallback(&a, 1), 1);
  ASSERT_EQ(ZTTimer::SetAsyncCallback(&b, 2), 1);
  ASSERT_EQ(ZTTimer::SetAsyncCallback(&erased, 3), 1);
  EXPECT_EQ(ZTTimer::SetAsyncCallback(&a, 1), 0);
  EXPECT_EQ(ZTTimer::SetAsyncCallback(&a, 0), 0);
  // The cast picks the interface overload, since a bare nullptr would fit the function form as
  // well.
  EXPECT_EQ(ZTTimer::SetAsyncCallback(static_cast<IZTAsyncCallback*>(nullptr), 1), 0);
  EXPECT_EQ(ZTTimer::EraseAsyncCallback(&erased, 0), 1);
  EXPECT_EQ(ZTTimer::EraseAsyncCallback(&erased, 0), 0);
  EXPECT_TRUE(a.calls.empty()) << "never called from the registration";
  std::string order;
  a.onCall = [&](DWORD) { order += 'a'; };
  b.onCall = [&](DWORD) { order += 'b'; };
  // Three messages were posted; the first serves both registrations.
  Util::MsgLoop::RunUntil([&] { return order.size() >= 2; }, 5000);
  // Runs the loop on after both calls, so that messages with nothing left to serve are handled too
  // and a repeated call would show up in the order string.
  Util::MsgLoop::RunFor(50);
  EXPECT_EQ(order, "ab");
  EXPECT_TRUE(erased.calls.empty());
  EXPECT_EQ(a.refs + b.refs + erased.refs, 0u);
}

// Cookie 2 is registered while the call for cookie 1 is running, and must still be delivered by a
// later turn of the loop. The changed object is swapped before the loop starts, so its pending
// registration must end without a call to OtherAsync.
TEST_F(TimerAsyncTest, RegistrationInsideACallGetsItsOwnMessage) {
  AsyncRecorder a, dead;
  Changeling<AsyncRecorder> changing;
  OtherAsync::calls = 0;
  a.onCall = [&](DWORD cookie) {
    if (cookie == 1) {
      EXPECT_EQ(ZTTimer::SetAsyncCallback(&a, 2), 1);
    }
  };
  ASSERT_EQ(ZTTimer::SetAsyncCallback(&a, 1), 1);
  ASSERT_EQ(ZTTimer::SetAsyncCallback(changing.object(), 1), 1);
  changing.ChangeTo<OtherAsync>();
  EXPECT_TRUE(Util::MsgLoop::RunUntil([&] { return a.calls.size() == 2; }, 5000));
  EXPECT_EQ(a.calls, (std::vector<DWORD>{1, 2}));
  EXPECT_EQ(OtherAsync::calls, 0);
  EXPECT_EQ(changing.object()->refs, 0u);
}

std::atomic<int> g_functionCalls{0};
std::atomic<std::uint32_t> g_functionThread{0};
// Adds the int behind context, which must therefore stay alive until the loop has made the call,
// and notes the thread it ran on.
void CountCall(void* context) {
  g_functionCalls += *static_cast<int*>(context);
  g_functionThread = platform::GetCurrentThreadId();
}

// The function form does not create the window itself and returns 0 until an interface
// registration has made it. After that a post from another thread is accepted too, but the call
// still runs on the loop's thread.
TEST_F(TimerAsyncTest, FunctionFormNeedsTheWindowThenWorksFromAnyThread) {
  g_functionCalls = 0;
  int weight = 5;
  EXPECT_EQ(ZTTimer::SetAsyncCallback(&CountCall, &weight), 0);
  EXPECT_EQ(ZTTimer::SetAsyncCallback(static_cast<ZTTimer::AsyncFunction>(nullptr), &weight), 0);
  AsyncRecorder a;
  ASSERT_EQ(ZTTimer::SetAsyncCallback(&a, 1), 1);  // creates the window
  EXPECT_EQ(ZTTimer::SetAsyncCallback(&CountCall, &weight), 1);
  int fromThread = -1;
  std::thread([&] { fromThread = ZTTimer::SetAsyncCallback(&CountCall, &weight); }).join();
  EXPECT_EQ(fromThread, 1);
  // Two accepted posts of weight 5 give 10; the refused ones before the window existed must add
  // nothing.
  EXPECT_TRUE(Util::MsgLoop::RunUntil([] { return g_functionCalls == 10; }, 5000));
  EXPECT_EQ(g_functionThread, platform::GetCurrentThreadId());
  EXPECT_EQ(a.calls.size(), 1u);
}

struct Post {
  int thread;
  int seq;
};
std::vector<Post> g_posts;  // written on the loop's thread only
// Owns the heap-allocated Post of an accepted call: it copies the record out, then frees it.
void RecordPost(void* context) {
  g_posts.push_back(*static_cast<Post*>(context));
  delete static_cast<Post*>(context);
}

// Four workers post 200 records each, and all are joined before the loop runs, so 800 posts wait
// in the queue together.
TEST_F(TimerAsyncTest, FunctionFormFromManyThreadsKeepsEachThreadsOrder) {
  constexpr int kThreads = 4, kPosts = 200;
  g_posts.clear();
  AsyncRecorder a;
  ASSERT_EQ(ZTTimer::SetAsyncCallback(&a, 1), 1);
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &accepted] {
      for (int i = 0; i < kPosts; ++i) accepted += ZTTimer::SetAsyncCallback(&RecordPost, new Post{t, i});
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(accepted, kThreads * kPosts);
  EXPECT_TRUE(Util::MsgLoop::RunUntil([] { return g_posts.size() == kThreads * kPosts; }, 5000));
  // Holds the sequence number expected next from each thread. Threads may interleave freely, but
  // the posts of one thread must arrive as 0, 1, 2 and so on up to 199.
  std::vector<int> next(kThreads, 0);
  for (const Post& p : g_posts) EXPECT_EQ(p.seq, next[p.thread]++) << "thread " << p.thread;
  EXPECT_EQ(a.calls.size(), 1u);
}

TEST_F(TimerAsyncTest, FunctionFormFromAnotherThreadWhileTheManagerIsReplaced) {
  // The owner destroys and remakes the manager while a worker posts: the
  // posts use only the window, never a manager being destroyed.
  static std::atomic<int> calls{0};
  // The counter is static because a lambda without captures is needed to convert to the plain
  // function pointer, so it is set back to zero here.
  calls = 0;
  std::atomic<bool> done{false};
  std::thread poster([&done] {
    while (!done.load()) ZTTimer::SetAsyncCallback([](void*) { ++calls; }, nullptr);
  });
  for (int round = 0; round < 200; ++round) {
    AsyncRecorder a;
    ASSERT_EQ(ZTTimer::SetAsyncCallback(&a, 1), 1);  // makes the window
    // Waiting for the count to pass this value shows that a post was delivered in this round,
    // before the manager is reset under the running worker.
    const int before = calls.load();
    ASSERT_TRUE(Util::MsgLoop::RunUntil([&] { return calls.load() > before; }, 5000));
    ResetTimerManagerForTesting();
    EXPECT_EQ(a.refs, 0u);
  }
  // The worker is stopped and joined first, so the last check runs alone against a state with no
  // window.
  done = true;
  poster.join();
  EXPECT_EQ(ZTTimer::SetAsyncCallback([](void*) { ++calls; }, nullptr), 0) << "no window after the reset";
}

// The reset comes first so that the manager is asked for anew by the threads. All eight must get
// the same pointer, and the main thread must see that one as well.
TEST_F(TimerAsyncTest, ManagerIsCreatedOnceUnderConcurrentFirstUse) {
  ResetTimerManagerForTesting();
  constexpr int kThreads = 8;
  std::vector<CTimerDetail*> seen(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen, &ready] {
      // A start gate: each thread spins until all eight have arrived, so that their calls to
      // TimerManager() overlap as closely as possible.
      ++ready;
      while (ready < kThreads) {
      }
      seen[t] = TimerManager();
      // No window yet: the function form fails on every thread.
      EXPECT_EQ(ZTTimer::SetAsyncCallback(&CountCall, nullptr), 0);
    });
  }
  for (std::thread& t : threads) t.join();
  for (CTimerDetail* m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(seen[0], TimerManager());
}

}  // namespace
}  // namespace nimbic::timer::testing
