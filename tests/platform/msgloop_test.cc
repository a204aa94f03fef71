#include <nimbic/platform/msgloop.h>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/fd_watch.h"
#include "platform/window.h"

namespace nimbic::platform::test {

using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
HWND CreateHandlerWindow(Handler handler);  // window_test.cc

namespace {

namespace loop = Util::MsgLoop;

bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

// Leaves the calling thread's loop with nothing ready.
void Settle() {
  for (int i = 0; i < 100 && Readable(loop::GetFd(), 0); ++i) loop::Dispatch();
}

// A window that appends a letter per WM_USER message (wParam = letter).
struct Tape {
  std::string text;
  HWND hwnd = 0;
  explicit Tape(Handler extra = {}) {
    hwnd = CreateHandlerWindow([this, extra](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg == WM_USER) text += static_cast<char>(w);
      if (msg == WM_TIMER) text += 'T';
      return extra ? extra(h, msg, w, l) : 0;
    });
  }
  ~Tape() { DestroyWindow(hwnd); }
  void Post(char c) const { PostMessage(hwnd, WM_USER, c, 0); }
};

TEST(MsgLoop, PostFromAnotherThreadWakesRun) {
  Tape tape([](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER && w == 'q') loop::Quit();
    return 0;
  });
  std::thread poster([&] {
    Sleep(20);
    tape.Post('a');
    tape.Post('q');
  });
  loop::Run();
  poster.join();
  EXPECT_EQ(tape.text, "aq");
}

TEST(MsgLoop, PassTakesOnlyMessagesQueuedBeforeIt) {
  Tape tape([](HWND h, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER && w == 'r') PostMessage(h, WM_USER, 'r', 0);  // reposts itself forever
    return 0;
  });
  Settle();
  tape.Post('a');
  tape.Post('r');
  loop::Dispatch();
  EXPECT_EQ(tape.text, "ar");
  loop::Dispatch();
  EXPECT_EQ(tape.text, "arr");
  // The self-posting message does not starve timers.
  ASSERT_EQ(SetTimer(tape.hwnd, 1, 10), 1u);
  EXPECT_TRUE(loop::RunUntil([&] { return tape.text.find('T') != std::string::npos; }, 5000));
}

TEST(MsgLoop, TimersComeAfterPostedMessages) {
  Tape tape;
  Settle();
  ASSERT_EQ(SetTimer(tape.hwnd, 1, 10), 1u);
  Sleep(30);  // the timer is due
  tape.Post('a');
  tape.Post('b');
  loop::Dispatch();
  EXPECT_EQ(tape.text, "abT");
  KillTimer(tape.hwnd, 1);
}

TEST(MsgLoop, TasksAndMessagesShareOneQueue) {
  Tape tape;
  std::uint32_t me = GetCurrentThreadId();
  tape.Post('a');
  ASSERT_TRUE(PostTask(me, [&] { tape.text += 't'; }));
  tape.Post('b');
  EXPECT_TRUE(loop::RunUntil([&] { return tape.text.size() == 3; }, 5000));
  EXPECT_EQ(tape.text, "atb");
}

TEST(MsgLoop, RunUntilChecksPredicateBeforeWaiting) {
  Tape tape;
  tape.Post('a');
  EXPECT_TRUE(loop::RunUntil([] { return true; }, 0xFFFFFFFF));
  EXPECT_EQ(tape.text, "");  // returned without a pass
  EXPECT_FALSE(loop::RunUntil([] { return false; }, 30));
  EXPECT_EQ(tape.text, "a");
  EXPECT_FALSE(loop::RunUntil(nullptr, 0));
}

TEST(MsgLoop, RunForZeroRunsOnePass) {
  Tape tape;
  tape.Post('a');
  loop::RunFor(0);
  EXPECT_EQ(tape.text, "a");
  loop::RunFor(20);  // returns by itself
}

TEST(MsgLoop, NestedRunUntilInsideProcedure) {
  // 'n' runs a nested loop that waits for 'c', which was posted after 'n'
  // together with 'b': the nested loop delivers both in order.
  bool nested = false, signalled = false;
  Tape* self = nullptr;
  Tape tape([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER && w == 'n') {
      signalled = Readable(loop::GetFd(), 0);  // queued work must not look idle
      nested = loop::RunUntil([&] { return self->text.find('c') != std::string::npos; }, 5000);
    }
    return 0;
  });
  self = &tape;
  tape.Post('a');
  tape.Post('n');
  tape.Post('b');
  tape.Post('c');
  tape.Post('d');
  EXPECT_TRUE(loop::RunUntil([&] { return tape.text.size() == 5; }, 5000));
  EXPECT_TRUE(signalled);
  EXPECT_TRUE(nested);
  EXPECT_EQ(tape.text, "anbcd");
}

TEST(MsgLoop, QuitEndsOnlyTheInnermostRun) {
  int innerRuns = 0;
  Tape tape([&](HWND h, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg != WM_USER) return 0;
    if (w == 'n') {
      PostMessage(h, WM_USER, 'q', 0);
      loop::Run();  // ended by the 'q' below
      ++innerRuns;
      PostMessage(h, WM_USER, 'Q', 0);
    }
    if (w == 'q' || w == 'Q') loop::Quit();
    return 0;
  });
  tape.Post('n');
  loop::Run();  // ended by 'Q' only
  EXPECT_EQ(innerRuns, 1);
  EXPECT_EQ(tape.text, "nqQ");
  loop::Quit();  // no loop running: nothing to end, and nothing remembered
  loop::RunFor(0);
}

TEST(MsgLoop, EmbeddedFdSignalsPostsAndTimers) {
  int fd = loop::GetFd();
  ASSERT_GE(fd, 0);
  Tape tape;
  Settle();
  EXPECT_FALSE(Readable(fd, 0));

  std::thread([&] { tape.Post('a'); }).join();
  ASSERT_TRUE(Readable(fd, 5000));
  loop::Dispatch();
  EXPECT_EQ(tape.text, "a");
  EXPECT_FALSE(Readable(fd, 0));

  ASSERT_EQ(SetTimer(tape.hwnd, 7, 600000), 1u);
  EXPECT_FALSE(Readable(fd, 0));  // armed, not due
  ASSERT_EQ(SetTimer(tape.hwnd, 7, 20), 1u);
  ASSERT_TRUE(Readable(fd, 5000));
  loop::Dispatch();
  EXPECT_EQ(tape.text, "aT");
  KillTimer(tape.hwnd, 7);
  Settle();
  EXPECT_FALSE(Readable(fd, 0));
}

TEST(MsgLoop, EachThreadHasItsOwnLoop) {
  int mine = loop::GetFd();
  int theirs = -1;
  std::thread([&] {
    theirs = loop::GetFd();
    EXPECT_EQ(loop::GetFd(), theirs);
  }).join();
  EXPECT_GE(theirs, 0);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(loop::GetFd(), mine);
}

// --- idle handlers ---

// An idle handler that counts its calls; `onIdle` may add behaviour.
struct IdleCounter {
  int calls = 0;
  std::function<void()> onIdle;
  std::uint64_t id = 0;
  IdleCounter() {
    id = loop::AddIdleHandler([this] {
      ++calls;
      if (onIdle) onIdle();
    });
    Settle();
    loop::RunFor(0);  // absorbs the walk owed to work delivered before this test
    calls = 0;
  }
  ~IdleCounter() { loop::RemoveIdleHandler(id); }
};

TEST(IdleHandler, RunsOnceWhenABurstOfWorkEnds) {
  Tape tape;
  IdleCounter idle;
  ASSERT_NE(idle.id, 0u);
  loop::RunFor(30);
  EXPECT_EQ(idle.calls, 0);  // staying idle does not call it again

  tape.Post('a');
  tape.Post('b');
  loop::Dispatch();  // embedded hosts get it too
  EXPECT_EQ(tape.text, "ab");
  EXPECT_EQ(idle.calls, 1);
  loop::Dispatch();
  EXPECT_EQ(idle.calls, 1);
}

TEST(IdleHandler, NotWhileWorkIsStillQueued) {
  int reposts = 0;
  Tape tape([&](HWND h, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER && w == 'r' && ++reposts < 5) PostMessage(h, WM_USER, 'r', 0);
    return 0;
  });
  IdleCounter idle;
  std::string seen;
  idle.onIdle = [&] { seen = tape.text; };
  tape.Post('r');
  EXPECT_TRUE(loop::RunUntil([&] { return idle.calls > 0; }, 5000));
  EXPECT_EQ(seen, "rrrrr");  // one pass per repost, and no idle walk in between
  EXPECT_EQ(idle.calls, 1);
}

TEST(IdleHandler, QuitFromIdleEndsRunAfterWorkFromAnotherThread) {
  Tape tape;
  IdleCounter idle;
  idle.onIdle = [&] {
    if (!tape.text.empty()) loop::Quit();
  };
  std::thread([&] { tape.Post('a'); }).join();
  loop::Run();
  EXPECT_EQ(tape.text, "a");
  EXPECT_EQ(idle.calls, 1);
}

TEST(IdleHandler, WalkIsASnapshotInOrder) {
  // A removes B and adds D: this walk calls A and C, the next one A, C, D.
  Tape tape;
  std::string order;
  std::uint64_t b = 0, d = 0;
  IdleCounter first;  // settles the loop before the handlers below exist
  std::uint64_t a = loop::AddIdleHandler([&] {
    order += 'A';
    if (!b) return;
    loop::RemoveIdleHandler(std::exchange(b, 0));
    d = loop::AddIdleHandler([&] { order += 'D'; });
  });
  b = loop::AddIdleHandler([&] { order += 'B'; });
  std::uint64_t c = loop::AddIdleHandler([&] { order += 'C'; });
  tape.Post('x');
  loop::Dispatch();
  EXPECT_EQ(order, "AC");
  tape.Post('y');
  loop::Dispatch();
  EXPECT_EQ(order, "ACACD");
  for (std::uint64_t id : {a, c, d}) EXPECT_TRUE(loop::RemoveIdleHandler(id));
}

TEST(IdleHandler, NestedLoopInsideHandlerDoesNotWalkAgain) {
  Tape tape;
  IdleCounter idle;
  idle.onIdle = [&] {
    if (idle.calls > 1) return;
    tape.Post('n');
    loop::RunFor(0);  // delivers 'n' and runs out of work again
  };
  tape.Post('a');
  loop::Dispatch();
  EXPECT_EQ(tape.text, "an");
  EXPECT_EQ(idle.calls, 1);
  loop::Dispatch();
  EXPECT_EQ(idle.calls, 2);  // 'n' counts as work for the next walk
}

TEST(IdleHandler, HandlerCapturesMayRemoveOtherHandlers) {
  // Dropping a handler destroys its captures, which here remove the next one.
  struct Chain {
    explicit Chain(std::uint64_t* n) : next(n) {}
    ~Chain() { loop::RemoveIdleHandler(*next); }
    std::uint64_t* next;
  };
  std::uint64_t ids[4] = {};
  for (int i = 0; i < 4; ++i) {
    auto link = std::make_shared<Chain>(&ids[(i + 1) % 4]);
    ids[i] = loop::AddIdleHandler([link] {});
  }
  EXPECT_TRUE(loop::RemoveIdleHandler(ids[0]));
  for (std::uint64_t id : ids) EXPECT_FALSE(loop::RemoveIdleHandler(id));
}

TEST(IdleHandler, InvalidUses) {
  EXPECT_EQ(loop::AddIdleHandler({}), 0u);
  EXPECT_FALSE(loop::RemoveIdleHandler(0));
  std::uint64_t id = loop::AddIdleHandler([] {});
  ASSERT_NE(id, 0u);
  std::thread([id] {
    std::uint64_t theirs = loop::AddIdleHandler([] {});  // a handler of their own does not make it known
    EXPECT_FALSE(loop::RemoveIdleHandler(id));
    EXPECT_TRUE(loop::RemoveIdleHandler(theirs));
  }).join();
  EXPECT_TRUE(loop::RemoveIdleHandler(id));
  EXPECT_FALSE(loop::RemoveIdleHandler(id));
}

// --- fairness ---

// A source that keeps the loop busy on every pass.
struct BusyCase {
  const char* name;
  // Starts the source on the calling thread's loop; the result stops it.
  std::function<void()> (*start)();
};

class MsgLoopBusySource : public ::testing::TestWithParam<BusyCase> {};

TEST_P(MsgLoopBusySource, DoesNotStarvePostsFdsOrTimers) {
  std::function<void()> stop = GetParam().start();
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
  bool noticed = false;
  WatchId watch = AddFdWatch(pipeFds[0], EPOLLIN, [&](std::uint32_t) { noticed = true; });
  Tape tape;
  ASSERT_EQ(SetTimer(tape.hwnd, 1, 10), 1u);
  std::thread([&] {
    tape.Post('a');
    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  }).join();
  EXPECT_TRUE(loop::RunUntil([&] { return noticed && tape.text.find('a') != std::string::npos &&
                                          tape.text.find('T') != std::string::npos; },
                             10000));
  RemoveFdWatch(watch);
  close(pipeFds[0]);
  close(pipeFds[1]);
  stop();
}

// A window whose every message posts the next one.
std::function<void()> StartReposter() {
  auto alive = std::make_shared<bool>(true);
  HWND hwnd = CreateHandlerWindow([alive](HWND h, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER && *alive) PostMessage(h, WM_USER, 0, 0);
    return 0;
  });
  PostMessage(hwnd, WM_USER, 0, 0);
  return [hwnd, alive] {
    *alive = false;
    DestroyWindow(hwnd);
  };
}

// A watch on a pipe that always has data, re-armed after every notice.
std::function<void()> StartReadyFd() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0 || write(fds[1], "x", 1) != 1) return [] {};
  auto id = std::make_shared<WatchId>(0);
  *id = AddFdWatch(fds[0], EPOLLIN, [id](std::uint32_t) { ModifyFdWatch(*id, EPOLLIN); });
  return [id, fds] {
    RemoveFdWatch(*id);
    close(fds[0]);
    close(fds[1]);
  };
}

// More due timers than a pass can serve within one period.
std::function<void()> StartTimerStorm() {
  HWND hwnd = CreateHandlerWindow([](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_TIMER) Sleep(1);
    return 0;
  });
  for (UINT_PTR id = 0; id < 40; ++id) SetTimer(hwnd, id, 10);
  return [hwnd] { DestroyWindow(hwnd); };
}

INSTANTIATE_TEST_SUITE_P(MsgLoop, MsgLoopBusySource,
                         ::testing::Values(BusyCase{"SelfRepostingMessage", StartReposter},
                                           BusyCase{"AlwaysReadyFd", StartReadyFd},
                                           BusyCase{"TimerStorm", StartTimerStorm}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- thread and process exit ---

int OpenFdCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

TEST(LoopLifetime, ThreadExitClosesDescriptorsAndDropsCallbacks) {
  // Each thread leaves everything behind: a window with a timer, an armed
  // watch, an idle handler and a queued task.
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
  int before = OpenFdCount();
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> probe = token;
  int during = 0;
  for (int i = 0; i < 8; ++i) {
    std::thread([&, token] {
      HWND hwnd = CreateHandlerWindow([token](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
      SetTimer(hwnd, 1, 10);
      AddFdWatch(pipeFds[0], EPOLLIN, [token](std::uint32_t) {});
      loop::AddIdleHandler([token] {});
      PostTask(GetCurrentThreadId(), [token] {});
      loop::RunFor(0);
      PostTask(GetCurrentThreadId(), [token] {});
      during = OpenFdCount();
    }).join();
  }
  token.reset();
  EXPECT_GE(during, before + 3);  // the count sees the loop's descriptors
  EXPECT_EQ(OpenFdCount(), before);
  EXPECT_TRUE(probe.expired());
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// Runs `body` in a child process that must exit 0 within 10 s, with stderr
// matching `output`, so that a deadlock fails the test instead of hanging
// the suite.
void ExpectFinishes(const std::function<void()>& body, const char* output = "") {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(10);
        body();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), output);
}

TEST(LoopLifetime, DestroyAtThreadExitMaySendToALoopThatSendsBack) {
  // The exiting thread's window sends to another thread from WM_DESTROY;
  // that thread's procedure sends back to the dying window, which must not
  // wait for a thread that no longer serves its loop.
  ExpectFinishes([] {
    std::atomic<HWND> dying{0};
    LRESULT backResult = -1, forthResult = -1;
    HWND peer = CreateHandlerWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_USER) backResult = SendMessage(dying, WM_USER + 1, 0, 0);
      return msg == WM_USER ? 7 : 0;
    });
    std::thread owner([&] {
      dying = CreateHandlerWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_DESTROY) forthResult = SendMessage(peer, WM_USER, 0, 0);
        return msg == WM_USER + 1 ? 5 : 0;
      });
    });
    loop::RunUntil([&] { return backResult != -1; }, 0xFFFFFFFF);
    owner.join();
    if (backResult != 0 || forthResult != 7) std::exit(1);
  });
}

TEST(LoopLifetime, ProcessExitWithLoopsAlive) {
  // exit() while the main thread has windows, timers, watches and queued
  // work, another thread runs its loop and a third waits in a send to main.
  ExpectFinishes([] {
    HWND mine = CreateHandlerWindow([](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_DESTROY) std::fputs("main window destroyed\n", stderr);
      return 0;
    });
    SetTimer(mine, 1, 10);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::exit(2);
    AddFdWatch(fds[0], EPOLLIN, [](std::uint32_t) {});
    PostTask(GetCurrentThreadId(), [] {});
    std::atomic<HWND> theirs{0};
    std::thread([&] {
      theirs = CreateHandlerWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
      loop::Run();
    }).detach();
    std::thread([mine] { SendMessage(mine, WM_USER, 0, 0); }).detach();
    while (!theirs) Sleep(1);
    PostMessage(theirs, WM_USER, 0, 0);
  }, "main window destroyed");
}

// --- posting: order, wake-ups and windows that go away ---

// Runs fn on a thread of its own and waits for it: what it did happens
// before whatever the caller does next.
void OnOtherThread(const std::function<void()>& fn) { std::thread(fn).join(); }

struct OrderCase {
  const char* name;
  bool insidePass;  // the owner's post comes from a procedure during a pass
};

class PostOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PostOrder, PostFromAnotherThreadThatCameFirstStaysFirst) {
  // Another thread posts 'r' and finishes before this thread posts 'l', so
  // 'r' must be delivered first, whether or not a pass is running.
  Tape* self = nullptr;
  Tape tape([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER && w == 's') {
      OnOtherThread([&] { self->Post('r'); });
      self->Post('l');
    }
    return 0;
  });
  self = &tape;
  Settle();
  if (GetParam().insidePass) {
    tape.Post('s');
  } else {
    OnOtherThread([&] { tape.Post('r'); });
    tape.Post('l');
  }
  EXPECT_TRUE(loop::RunUntil([&] { return tape.text.find('l') != std::string::npos; }, 5000));
  EXPECT_EQ(tape.text, GetParam().insidePass ? "srl" : "rl");
}

INSTANTIATE_TEST_SUITE_P(Owner, PostOrder,
                         ::testing::Values(OrderCase{"OutsideAPass", false}, OrderCase{"InsideAPass", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MsgLoop, OwnPostsSignalTheFdWhileQueued) {
  int fd = loop::GetFd();
  Tape* self = nullptr;
  Tape tape([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER && w == 'p') self->Post('q');
    return 0;
  });
  self = &tape;
  Settle();
  ASSERT_FALSE(Readable(fd, 0));
  for (int round = 0; round < 3; ++round) {  // each time after the wake-up was cleared
    tape.Post('a');
    tape.Post('b');
    EXPECT_TRUE(Readable(fd, 0));
    loop::Dispatch();
    EXPECT_FALSE(Readable(fd, 0));
  }
  // A post made during a pass is for the next pass: the host sees it once
  // the pass is over.
  tape.Post('p');
  loop::Dispatch();
  EXPECT_TRUE(Readable(fd, 0));
  loop::Dispatch();
  EXPECT_FALSE(Readable(fd, 0));
  EXPECT_EQ(tape.text, "abababpq");
}

// Where an own post of the thread comes from during a host's Dispatch. Each
// source posts 'x' to `tape` once and returns what undoes its setup.
struct OwnPostSource {
  const char* name;
  std::function<void()> (*start)(Tape& tape);
};

class OwnPostFrom : public ::testing::TestWithParam<OwnPostSource> {};

TEST_P(OwnPostFrom, SignalsTheFdUntilDelivered) {
  // The post skips the wake-up inside the pass; the host polling the fd must
  // still see it once Dispatch returns, and nothing once it is delivered.
  int fd = loop::GetFd();
  Tape tape;
  Settle();
  std::function<void()> stop = GetParam().start(tape);
  EXPECT_TRUE(Readable(fd, 2000));
  loop::Dispatch();
  ASSERT_EQ(tape.text.find('x'), std::string::npos);  // made in the pass, delivered in the next
  EXPECT_TRUE(Readable(fd, 0));
  loop::Dispatch();
  EXPECT_EQ(tape.text, "x");
  EXPECT_FALSE(Readable(fd, 0));
  stop();
}

std::function<void()> PostFromTask(Tape& tape) {
  PostTask(GetCurrentThreadId(), [&tape] { tape.Post('x'); });
  return [] {};
}

std::function<void()> PostFromFdCallback(Tape& tape) {
  auto fds = std::make_shared<std::array<int, 2>>();
  if (pipe2(fds->data(), O_NONBLOCK | O_CLOEXEC) != 0 || write((*fds)[1], "x", 1) != 1) return [] {};
  WatchId id = AddFdWatch((*fds)[0], EPOLLIN, [&tape](std::uint32_t) { tape.Post('x'); });
  return [id, fds] {
    RemoveFdWatch(id);
    close((*fds)[0]);
    close((*fds)[1]);
  };
}

std::function<void()> PostFromTimer(Tape& tape) {
  HWND hwnd = CreateHandlerWindow([&tape](HWND h, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_TIMER) {
      KillTimer(h, 1);
      tape.Post('x');
    }
    return 0;
  });
  SetTimer(hwnd, 1, 10);
  return [hwnd] { DestroyWindow(hwnd); };
}

std::function<void()> PostFromNestedLoop(Tape& tape) {
  // The post is made inside a modal loop of a procedure, after that loop's last pass.
  HWND hwnd = CreateHandlerWindow([&tape](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER) {
      loop::RunFor(0);
      tape.Post('x');
    }
    return 0;
  });
  PostMessage(hwnd, WM_USER, 0, 0);
  return [hwnd] { DestroyWindow(hwnd); };
}

INSTANTIATE_TEST_SUITE_P(MsgLoop, OwnPostFrom,
                         ::testing::Values(OwnPostSource{"Task", PostFromTask},
                                           OwnPostSource{"FdCallback", PostFromFdCallback},
                                           OwnPostSource{"Timer", PostFromTimer},
                                           OwnPostSource{"NestedLoop", PostFromNestedLoop}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MsgLoop, PostsFromAnotherThreadFailOnceTheWindowIsGone) {
  // The poster keeps posting to the same window, so it works from what it
  // remembers of it; that must not outlive the window or its thread.
  int before = OpenFdCount();
  std::atomic<HWND> first{0}, second{0};
  std::atomic<int> step{0};
  std::atomic<bool> delivered{false};
  std::thread owner([&] {
    first = CreateHandlerWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_USER) delivered = true;
      return 0;
    });
    loop::RunUntil([&] { return delivered.load(); }, 5000);
    DestroyWindow(first);
    second = CreateHandlerWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    step = 1;
    while (step != 2) Sleep(1);
  });
  while (!first) Sleep(1);
  EXPECT_TRUE(PostMessage(first, WM_USER, 0, 0));
  while (step != 1) Sleep(1);
  EXPECT_FALSE(PostMessage(first, WM_USER, 0, 0));
  EXPECT_TRUE(PostMessage(second, WM_USER, 0, 0));  // same thread, another window
  step = 2;
  owner.join();
  EXPECT_FALSE(PostMessage(second, WM_USER, 0, 0));
  // This thread posted to the exited thread's windows: their loop's
  // descriptors are closed all the same.
  EXPECT_EQ(OpenFdCount(), before);
}

TEST(MsgLoop, PostsRacingDestructionAreDroppedOrDelivered) {
  // Posters keep posting to windows that their owner destroys and replaces.
  // A post either fails, or is delivered to the live window, or is dropped
  // with the window; once DestroyWindow has returned, posts to it fail.
  constexpr int kPosters = 3, kRounds = 40;
  std::atomic<HWND> current{0};
  std::atomic<HWND> destroyed{0};  // the latest handle known to be gone
  std::atomic<bool> stop{false};
  std::atomic<int> lateSuccesses{0};
  std::atomic<long> accepted{0};
  long received = 0;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&] {
      while (!stop) {
        HWND gone = destroyed.load();
        if (gone && PostMessage(gone, WM_USER, 0, 0)) ++lateSuccesses;
        HWND h = current.load();
        if (h && PostMessage(h, WM_USER, 0, 0)) ++accepted;
      }
    });
  for (int round = 0; round < kRounds; ++round) {
    HWND h = CreateHandlerWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_USER) ++received;
      return 0;
    });
    ASSERT_NE(h, 0u);
    current = h;
    loop::RunFor(1);
    current = 0;
    ASSERT_TRUE(DestroyWindow(h));
    destroyed = h;
    loop::RunFor(0);
  }
  stop = true;
  for (auto& t : posters) t.join();
  loop::RunFor(0);
  EXPECT_EQ(lateSuccesses.load(), 0);
  EXPECT_LE(received, accepted.load());
  EXPECT_GT(received, 0);
}

}  // namespace
}  // namespace nimbic::platform::test
