/*
 * Tests windows that belong to a thread: class registration, creation and destruction, posted and
 * sent messages, and tasks posted to a thread. Windows with behaviour come from
 * CreateHandlerWindow, which stores a heap slot with a shared handler in the window's user data;
 * HandlerProc forwards messages to it and frees the slot on WM_DESTROY. CreateRecorder adds a log
 * on top. Posted messages wait until the owner thread turns its loop, so tests drain it or run it
 * until a condition holds, while WindowThread supplies a second thread with a running loop.
 */
#include "platform/window.h"

#include <gtest/gtest.h>
#include <nimbic/platform/msgloop.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace nimbic::platform::test {

using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

namespace {

// The handler lives in the window's user data; each call holds a reference,
// so a handler that destroys its own window finishes safely.
LRESULT HandlerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* slot = static_cast<std::shared_ptr<Handler>*>(GetWindowUserData(hwnd));
  // The slot is null once WM_DESTROY has been handled, so a later message gets default handling
  // instead of a freed handler.
  if (!slot) return DefWindowProc(hwnd, msg, wParam, lParam);
  // If the handler calls DestroyWindow on its own window, a nested call of this procedure handles
  // WM_DESTROY and deletes the slot. This copy keeps the function object alive until the outer
  // call returns.
  std::shared_ptr<Handler> handler = *slot;
  LRESULT result = (*handler)(hwnd, msg, wParam, lParam);
  // The slot is released after the handler has run, so the handler still sees WM_DESTROY. The user
  // data is cleared before the delete so that it never points at freed memory.
  if (msg == WM_DESTROY) {
    SetWindowUserData(hwnd, nullptr);
    delete slot;
  }
  return result;
}

}  // namespace

// A window on the calling thread whose procedure is `handler`. Shared with
// the other platform suites.
HWND CreateHandlerWindow(Handler handler) {
  // A function-local static is initialized once even when several threads arrive together, as they
  // do when owner threads create their windows at the same time.
  static const bool registered = RegisterWindowClass(u"TestHandlerWindow", HandlerProc);
  (void)registered;
  auto* slot = new std::shared_ptr<Handler>(std::make_shared<Handler>(std::move(handler)));
  return CreateMessageWindow(u"TestHandlerWindow", u"test", slot);  // WM_DESTROY frees slot
}

namespace {

struct Msg {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  // Lets a test compare a whole log entry with an expected message in one check.
  bool operator==(const Msg&) const = default;
};

// Records every message; `onMessage` may add behaviour and a result.
HWND CreateRecorder(std::vector<Msg>* log, Handler onMessage = {}) {
  // The log is held by pointer and WM_DESTROY is recorded too, so the vector must outlive the
  // window.
  return CreateHandlerWindow([log, onMessage](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    // Recording comes before the handler call, so a message that triggers others stands ahead of
    // them in the log.
    log->push_back({msg, w, l});
    // Without a handler the result is 0, which also lets WM_CREATE succeed.
    return onMessage ? onMessage(hwnd, msg, w, l) : 0;
  });
}

void DrainLoop() {
  // There is no condition to wait for here, so this suits messages that were queued before the
  // call.
  for (int i = 0; i < 10; ++i) Util::MsgLoop::Dispatch();
}

LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) { return DefWindowProc(hwnd, msg, w, l); }

TEST(WindowClass, RegisterOnceByName) {
  static int run = 0;  // classes stay registered: a new name for each repetition
  std::string number = std::to_string(run++);
  std::u16string name = u"WindowClass.Register." + std::u16string(number.begin(), number.end());
  EXPECT_FALSE(IsWindowClassRegistered(name.c_str()));
  EXPECT_TRUE(RegisterWindowClass(name.c_str(), PlainProc));
  EXPECT_TRUE(IsWindowClassRegistered(name.c_str()));
  // A name can be taken only once, even with the same procedure.
  EXPECT_FALSE(RegisterWindowClass(name.c_str(), PlainProc));
  EXPECT_FALSE(RegisterWindowClass(nullptr, PlainProc));
  EXPECT_FALSE(RegisterWindowClass(u"WindowClass.NoProc", nullptr));
  EXPECT_FALSE(IsWindowClassRegistered(nullptr));
}

TEST(Window, CreateSendsCreateWithUserData) {
  std::vector<Msg> log;
  HWND hwnd = CreateRecorder(&log);
  ASSERT_NE(hwnd, 0u);
  // WM_CREATE is delivered during creation, so it is in the log although no loop has run.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].msg, WM_CREATE);
  // The user data is already passed in the lParam of WM_CREATE, so a procedure can reach its state
  // from the first message on.
  EXPECT_EQ(reinterpret_cast<void*>(log[0].lParam), GetWindowUserData(hwnd));
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(GetWindowThreadId(hwnd), GetCurrentThreadId());
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(log.back().msg, WM_DESTROY);
}

TEST(Window, UnknownClassOrRefusedCreateGivesNoWindow) {
  EXPECT_EQ(CreateMessageWindow(u"Window.NoSuchClass", u"", nullptr), 0u);
  EXPECT_EQ(CreateMessageWindow(nullptr, u"", nullptr), 0u);

  std::vector<Msg> log;
  HWND refused = CreateRecorder(&log, [](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    // Returning -1 from WM_CREATE refuses the window.
    return msg == WM_CREATE ? -1 : 0;
  });
  EXPECT_EQ(refused, 0u);
  ASSERT_EQ(log.size(), 2u);
  // A refused window still receives WM_DESTROY, and HandlerProc relies on that to free the handler
  // slot.
  EXPECT_EQ(log[1].msg, WM_DESTROY);
}

TEST(Window, UserDataAndStaleHandles) {
  // When the test is repeated in one process the class is already registered, and the second half
  // of the condition accepts that.
  ASSERT_TRUE(RegisterWindowClass(u"Window.UserData", PlainProc) || IsWindowClassRegistered(u"Window.UserData"));
  int a = 0, b = 0;
  HWND first = CreateMessageWindow(u"Window.UserData", u"t", &a);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(GetWindowUserData(first), &a);
  SetWindowUserData(first, &b);
  EXPECT_EQ(GetWindowUserData(first), &b);
  ASSERT_TRUE(DestroyWindow(first));

  HWND second = CreateMessageWindow(u"Window.UserData", u"t", nullptr);
  EXPECT_GT(second, first);  // handles are never reused
  // Three kinds of dead handle: one whose window was destroyed, zero, and a value with all bits
  // set. Every call must report failure for them, and a send must return 0 rather than wait.
  for (HWND stale : {first, HWND{0}, ~HWND{0}}) {
    EXPECT_FALSE(IsWindow(stale));
    EXPECT_EQ(GetWindowUserData(stale), nullptr);
    EXPECT_EQ(GetWindowThreadId(stale), 0u);
    EXPECT_FALSE(PostMessage(stale, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(stale, WM_USER, 0, 0), 0);
    EXPECT_FALSE(DestroyWindow(stale));
    EXPECT_EQ(SetTimer(stale, 1, 10), 0u);
    EXPECT_FALSE(KillTimer(stale, 1));
  }
  SetWindowUserData(first, &a);  // ignored
  EXPECT_TRUE(DestroyWindow(second));
}

TEST(Window, SameThreadSendIsDirectCall) {
  std::vector<Msg> log;
  HWND hwnd = CreateRecorder(&log, [](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    return msg == WM_USER ? static_cast<LRESULT>(w) * 10 + l : 0;
  });
  // The handler computes 4 * 10 + 2 = 42, and the result comes back without the loop being run.
  EXPECT_EQ(SendMessage(hwnd, WM_USER, 4, 2), 42);
  EXPECT_EQ(log.back(), (Msg{WM_USER, 4, 2}));
  DestroyWindow(hwnd);
}

TEST(Window, PostedMessagesArriveInOrder) {
  std::vector<Msg> log;
  HWND hwnd = CreateRecorder(&log);
  // Drops the WM_CREATE entry so that log index i lines up with post number i.
  log.clear();
  // Three message numbers take turns, so the order has to hold across different messages and not
  // just within one.
  for (WPARAM i = 0; i < 50; ++i) ASSERT_TRUE(PostMessage(hwnd, WM_USER + (i % 3), i, -static_cast<LPARAM>(i)));
  EXPECT_TRUE(log.empty());  // nothing runs before the loop does
  DrainLoop();
  ASSERT_EQ(log.size(), 50u);
  for (WPARAM i = 0; i < 50; ++i) EXPECT_EQ(log[i], (Msg{WM_USER + UINT(i % 3), i, -static_cast<LPARAM>(i)}));
  DestroyWindow(hwnd);
}

TEST(Window, PostsFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4, kPerThread = 500;
  std::vector<Msg> log;
  HWND hwnd = CreateRecorder(&log);
  log.clear();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([=] {
      for (int i = 0; i < kPerThread; ++i) PostMessage(hwnd, WM_USER, t, i);
    });
  for (auto& p : posters) p.join();
  // The procedure runs on this thread, so the log needs no lock although four threads posted to
  // the window. All 2000 messages must arrive within ten seconds.
  EXPECT_TRUE(Util::MsgLoop::RunUntil([&] { return log.size() == kThreads * kPerThread; }, 10000));
  std::vector<LPARAM> next(kThreads, 0);
  // wParam names the posting thread and lParam its running number. Threads may interleave, but
  // each one's numbers must come as 0, 1, 2 and so on.
  for (const Msg& m : log) EXPECT_EQ(m.lParam, next[m.wParam]++);
  DestroyWindow(hwnd);
}

TEST(Window, DestroyDropsQueuedMessages) {
  std::vector<Msg> log;
  HWND hwnd = CreateRecorder(&log);
  for (int i = 0; i < 3; ++i) PostMessage(hwnd, WM_USER, i, 0);
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_FALSE(PostMessage(hwnd, WM_USER, 9, 0));
  DrainLoop();
  ASSERT_EQ(log.size(), 2u);  // WM_CREATE, WM_DESTROY
  EXPECT_EQ(log[1].msg, WM_DESTROY);
}

TEST(Window, DestroyFromInsideOwnProcedure) {
  std::vector<Msg> log;
  bool destroyed = false, again = true;
  // DestroyWindow is called again during WM_DESTROY; that nested call has to fail, or the
  // destruction would start over.
  HWND hwnd = CreateRecorder(&log, [&](HWND self, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER) destroyed = DestroyWindow(self);
    if (msg == WM_DESTROY) again = DestroyWindow(self);  // already being destroyed
    return 0;
  });
  PostMessage(hwnd, WM_USER, 0, 0);
  PostMessage(hwnd, WM_USER + 1, 0, 0);  // dropped: the window is gone by then
  DrainLoop();
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(again);
  EXPECT_FALSE(IsWindow(hwnd));
  // The log holds WM_CREATE, WM_USER and WM_DESTROY. WM_USER precedes the destruction it caused
  // because the recorder logs before it calls the handler.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].msg, WM_USER);
  EXPECT_EQ(log[2].msg, WM_DESTROY);
}

// A thread with a window that runs its loop until told to stop.
class WindowThread {
 public:
  // Returns only once the window exists, so hwnd() and tid() can be used right away.
  explicit WindowThread(Handler handler) {
    thread_ = std::thread([this, handler = std::move(handler)] {
      hwnd_ = CreateHandlerWindow(handler);
      tid_ = GetCurrentThreadId();
      // Must be set last: the constructor waits for this atomic, and its store is what makes the
      // plain hwnd_ and tid_ visible to the creating thread.
      ready_ = true;
      Util::MsgLoop::Run();
    });
    while (!ready_) Sleep(1);
  }
  ~WindowThread() {
    // Quit has to run on the thread whose loop should end, so it is posted there as a task instead
    // of being called here.
    PostTask(tid_, [] { Util::MsgLoop::Quit(); });
    // After the join no handler can run any more, so objects that the handler captured by
    // reference must be declared before the WindowThread.
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }
  std::uint32_t tid() const { return tid_; }

 private:
  std::atomic<bool> ready_{false};
  HWND hwnd_ = 0;
  std::uint32_t tid_ = 0;
  std::thread thread_;
};

TEST(Window, CrossThreadSendReturnsProcedureResult) {
  // Written on the other thread and read here, hence atomic. It is declared before the window
  // thread and so outlives it, even if the last post is handled during shutdown.
  std::atomic<std::uint32_t> ranOn{0};
  WindowThread other([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg != WM_USER) return 0;
    ranOn = GetCurrentThreadId();
    return static_cast<LRESULT>(w) + l;
  });
  for (LPARAM i = 0; i < 20; ++i) EXPECT_EQ(SendMessage(other.hwnd(), WM_USER, 100, i), 100 + i);
  EXPECT_EQ(ranOn.load(), other.tid());
  EXPECT_TRUE(PostMessage(other.hwnd(), WM_USER, 0, 0));
}

TEST(Window, MutualSendsDoNotDeadlock) {
  // Main sends to the other thread, whose procedure sends back to main while
  // main is still waiting; main serves that send from inside its wait.
  std::vector<Msg> log;
  HWND mine = CreateRecorder(&log, [](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    return msg == WM_USER + 1 ? static_cast<LRESULT>(w) * 2 : 0;
  });
  WindowThread other([mine](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    return msg == WM_USER ? SendMessage(mine, WM_USER + 1, w, 0) + 1 : 0;
  });
  // The other thread's procedure sends 20 back to this thread, gets 40, adds 1 and returns 41. If
  // the wait did not serve incoming sends, both threads would block forever.
  EXPECT_EQ(SendMessage(other.hwnd(), WM_USER, 20, 0), 41);
  EXPECT_EQ(log.back(), (Msg{WM_USER + 1, 20, 0}));
  DestroyWindow(mine);
}

TEST(Window, NoLoopSenderWaitsForReply) {
  WindowThread other([](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT { return msg == WM_USER ? 7 : 0; });
  LRESULT result = 0;
  std::thread([&] { result = SendMessage(other.hwnd(), WM_USER, 0, 0); }).join();  // thread without a loop
  EXPECT_EQ(result, 7);
}

TEST(Window, ThreadExitDestroysWindowsAndFailsPendingSends) {
  std::atomic<HWND> hwnd{0};
  std::atomic<bool> gotDestroy{false}, release{false};
  std::thread owner([&] {
    // The procedure would return 5 for WM_USER, so the 0 expected below shows that the send failed
    // and was not answered.
    hwnd = CreateHandlerWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_DESTROY) gotDestroy = true;
      return msg == WM_USER ? 5 : 0;
    });
    while (!release) Sleep(1);  // never runs its loop
  });
  while (!hwnd) Sleep(1);
  std::uint32_t ownerTid = GetWindowThreadId(hwnd);
  // Starts at a value that neither an answer nor a failed send gives, so the check proves that
  // SendMessage returned.
  LRESULT result = -1;
  std::thread sender([&] { result = SendMessage(hwnd, WM_USER, 0, 0); });
  Sleep(20);  // lets the send queue up; the result is the same if it comes late
  release = true;
  // The owner's exit destroys its window, which sets gotDestroy, and releases the sender that is
  // still waiting; only then can the sender be joined.
  owner.join();
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(gotDestroy);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostTask(ownerTid, [] {}));
}

TEST(Window, PostTaskRunsOnTargetThread) {
  std::uint32_t me = GetCurrentThreadId();
  Util::MsgLoop::GetFd();  // make sure this thread has a loop
  std::atomic<std::uint32_t> ranOn{0};
  std::thread([&] { EXPECT_TRUE(PostTask(me, [&] { ranOn = GetCurrentThreadId(); })); }).join();
  EXPECT_TRUE(Util::MsgLoop::RunUntil([&] { return ranOn != 0; }, 5000));
  EXPECT_EQ(ranOn.load(), me);
  // An empty task is refused when it is posted, even for a thread that has a loop.
  EXPECT_FALSE(PostTask(me, {}));
  EXPECT_FALSE(PostTask(0, [] {}));
}

TEST(Window, OwnerOnlyCallsFromAnotherThread) {
  std::vector<Msg> log;
  HWND hwnd = CreateRecorder(&log);
  auto offThread = [hwnd] {
    std::thread([hwnd] {
      EXPECT_EQ(SetTimer(hwnd, 1, 10), 0u);
      EXPECT_FALSE(KillTimer(hwnd, 1));
      EXPECT_FALSE(DestroyWindow(hwnd));
    }).join();
  };
#ifdef NDEBUG
  // With NDEBUG the calls return failure and the window stays alive.
  offThread();
  EXPECT_TRUE(IsWindow(hwnd));
#else
  // The threadsafe style runs the death test in a freshly started process, which matters because
  // forking a process with several threads can hang.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Without NDEBUG a call from the wrong thread ends the process with a message naming the owner
  // thread. That happens in the child, so the window here is still there to be destroyed below.
  EXPECT_DEATH(offThread(), "owner thread");
#endif
  DestroyWindow(hwnd);
}

TEST(Window, ThreadsExitWhilePostsAndSendsArrive) {
  // Owner threads leave after a share of the traffic while clients keep
  // posting and sending to them, and owners send to each other meanwhile.
  // A send gets the procedure's result, or 0 once the window or its thread
  // is gone; nothing hangs and nothing outlives its owner.
  constexpr int kOwners = 4, kClients = 3, kOpsPerClient = 600, kOwnerShare = 150;
  // Atomics cannot be moved, so the vectors get their final size at once and never grow.
  std::vector<std::atomic<HWND>> hwnds(kOwners);
  std::vector<std::atomic<std::uint32_t>> tids(kOwners);
  std::atomic<bool> stop{false};
  std::atomic<int> badResults{0};
  std::vector<std::thread> owners;
  for (int i = 0; i < kOwners; ++i)
    owners.emplace_back([&, i] {
      // A plain int is enough: the procedure and the RunUntil condition both run on the owner
      // thread.
      int handled = 0;
      hwnds[i] = CreateHandlerWindow([&, i](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
        if (msg < WM_USER) return 0;
        ++handled;
        if (msg == WM_USER + 1) {  // relay a send to the next owner
          // The relayed message is a plain WM_USER, which is not relayed again, so a chain ends
          // after one hop even though the owners form a ring.
          LRESULT r = SendMessage(hwnds[(i + 1) % kOwners], WM_USER, 0, 0);
          if (r != 0 && r != 1) ++badResults;
        }
        return 1;
      });
      tids[i] = GetCurrentThreadId();
      // The clients make 1800 calls, 450 for each of the four owners, so an owner that leaves
      // after 150 does so while traffic is still coming in.
      Util::MsgLoop::RunUntil([&] { return handled >= kOwnerShare || stop; }, 20000);
    });
  // Every handle must be published before the clients start, since an owner may relay to the next
  // one on its first message.
  for (auto& h : hwnds)
    while (!h) Sleep(1);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      if (c == 0) CreateHandlerWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });  // sends with a loop
      for (int op = 0; op < kOpsPerClient; ++op) {
        HWND target = hwnds[(op + c) % kOwners];
        // The operations rotate by op modulo 3: 0 posts, 1 sends, and 2 sends a message that the
        // owner relays.
        if (op % 3 == 0) {
          PostMessage(target, WM_USER, 0, 0);
        } else {
          LRESULT r = SendMessage(target, op % 3 == 1 ? WM_USER : WM_USER + 1, 0, 0);
          if (r != 0 && r != 1) ++badResults;
        }
      }
    });
  for (auto& c : clients) c.join();
  // Set before the wake-up tasks, so that an owner woken by one finds stop already true when it
  // checks its condition again.
  stop = true;
  for (auto& t : tids) PostTask(t, [] {});  // wakes owners still waiting
  for (auto& o : owners) o.join();
  EXPECT_EQ(badResults.load(), 0);
  // No owner destroys its window itself, so this checks that thread exit did.
  for (auto& h : hwnds) EXPECT_FALSE(IsWindow(h));
}

}  // namespace
}  // namespace nimbic::platform::test
